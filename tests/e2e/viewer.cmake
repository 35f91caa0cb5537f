# The session relay of the dev server and the browser viewer, end to end.
# Included from tools/devserver/CMakeLists.txt (Linux builds only).

# The relay in-process, driven through the agent's WebSocket client.
add_executable(devserver_relay_test ${CMAKE_CURRENT_LIST_DIR}/viewer/relay_test.cpp)
target_link_libraries(devserver_relay_test PRIVATE av_devserver av_net av_boost GTest::gtest GTest::gtest_main)
add_test(NAME devserver_relay_test COMMAND devserver_relay_test)
set_tests_properties(devserver_relay_test PROPERTIES TIMEOUT 120)

# The viewer page in headless chromium against the dev server and the Linux
# agent. Exit code 77 means skipped (no playwright-core, chromium or network
# namespaces).
find_program(AV_NODE node)
if(AV_NODE)
  set(av_viewer_args $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  add_test(NAME viewer_session
    COMMAND ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/session.mjs ${av_viewer_args})
  # WebRTC needs a default route for chromium's candidates: inside a
  # namespace of its own, with everything the test talks to.
  add_test(NAME viewer_rtc
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/rtc/netns.sh ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/rtc.mjs ${av_viewer_args})
  # Unattended access: the host password typed in the viewer.
  add_test(NAME viewer_hostauth
    COMMAND ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/hostauth.mjs ${av_viewer_args})
  # What the technician reads for each refusal of a session.
  add_test(NAME viewer_refusals
    COMMAND ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/refusals.mjs ${av_viewer_args})
  set_tests_properties(viewer_refusals PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK browser)
  # H.264 from the stand-in encoder, decoded by WebCodecs in the viewer.
  add_test(NAME viewer_video
    COMMAND ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/video.mjs ${av_viewer_args})
  set_tests_properties(viewer_session viewer_rtc viewer_hostauth viewer_video PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 RESOURCE_LOCK browser)
  # The file panel: browse, upload, download, over each carrier.
  add_test(NAME viewer_files COMMAND ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/files.mjs ${av_viewer_args})
  add_test(NAME viewer_files_rtc
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/rtc/netns.sh ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/files.mjs ${av_viewer_args})
  set_tests_properties(viewer_files_rtc PROPERTIES ENVIRONMENT AV_CARRIER=rtc)
  set_tests_properties(viewer_files viewer_files_rtc PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 RESOURCE_LOCK browser)
  # Clipboard text and files both ways, and dragging files out.
  add_test(NAME viewer_clip COMMAND ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/clip.mjs ${av_viewer_args})
  set_tests_properties(viewer_clip PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 RESOURCE_LOCK browser)
  # The dev server's scan page: its status line and no preset network.
  add_test(NAME viewer_netscan_page COMMAND ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/netscan_page.mjs ${av_viewer_args})
  set_tests_properties(viewer_netscan_page PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK browser)
  # Figures only (offer to active, frames per second, latency); nothing timed is asserted.
  add_test(NAME viewer_figures
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/rtc/netns.sh ${AV_NODE} ${CMAKE_CURRENT_LIST_DIR}/viewer/figures.mjs ${av_viewer_args})
  set_tests_properties(viewer_figures PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS figures RESOURCE_LOCK browser)
else()
  message(STATUS "viewer tests: node not found, browser tests left out")
endif()
