# What the tests of the installed exe under Wine share (wine_host.h).
add_library(av_wine_host STATIC ${CMAKE_CURRENT_SOURCE_DIR}/wine_host.cpp)
target_include_directories(av_wine_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(av_wine_host PUBLIC av_devserver PRIVATE GTest::gtest)
target_compile_definitions(av_wine_host PRIVATE AV_TEST_CERTS="${CMAKE_SOURCE_DIR}/tests/certs"
                           AV_PRIVATE_FOLDERS="${CMAKE_CURRENT_SOURCE_DIR}/private-folders.sh")

# Tests that drive the Windows executable under Wine from the Linux side.
add_executable(win_exe_test exe_test.cpp)
find_package(X11 REQUIRED)  # asks a window to close as a window manager would
target_link_libraries(win_exe_test PRIVATE av_devserver GTest::gtest GTest::gtest_main GTest::gmock X11::X11)
target_compile_definitions(win_exe_test PRIVATE AV_TEST_CERTS="${CMAKE_SOURCE_DIR}/tests/certs")
add_test(NAME win_exe_test COMMAND win_exe_test)
set_tests_properties(win_exe_test PROPERTIES LABELS wine)

# The real exe seen through the viewer in chromium (needs node and playwright-core).
find_program(AV_NODE node)
if(AV_NODE)
  add_test(NAME viewer_wine
    COMMAND ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/wine.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  add_test(NAME viewer_wine_banner
    COMMAND ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/wine_banner.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  set_tests_properties(viewer_wine viewer_wine_banner PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 300)
  # Accepted consent prompts, one after another: none may stay in the picture.
  add_test(NAME viewer_wine_prompt
    COMMAND ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/wine_prompt.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  set_tests_properties(viewer_wine_prompt PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 300)
  # "codec" "h264" to the exe: Wine has no H.264 encoder, so tiles go on.
  add_test(NAME viewer_wine_video
    COMMAND ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/wine_video.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  set_tests_properties(viewer_wine_video PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 300)
  # Video through Media Foundation on the test encoder transform, decoded in
  # chromium, over the WebSocket and over the data channel.
  add_test(NAME viewer_wine_mft_video
    COMMAND ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/wine_mft_video.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  add_test(NAME viewer_wine_mft_video_rtc
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/rtc/netns.sh ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/wine_mft_video.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  set_tests_properties(viewer_wine_mft_video_rtc PROPERTIES ENVIRONMENT AV_CARRIER=rtc)
  set_tests_properties(viewer_wine_mft_video viewer_wine_mft_video_rtc PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 300)
  # 50 MB each way through the file panel, over the WebSocket and the data channel.
  add_test(NAME viewer_files_wine
    COMMAND ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/files.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  add_test(NAME viewer_files_wine_rtc
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/rtc/netns.sh ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/files.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  set_tests_properties(viewer_files_wine PROPERTIES ENVIRONMENT AV_FILE_MB=50)
  set_tests_properties(viewer_files_wine_rtc PROPERTIES ENVIRONMENT "AV_FILE_MB=50;AV_CARRIER=rtc")
  set_tests_properties(viewer_files_wine viewer_files_wine_rtc PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 600)
  # Clipboard text with Notepad and a pasted file on the Windows clipboard.
  add_test(NAME viewer_clip_wine
    COMMAND ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/viewer/wine_clip.mjs
            $<TARGET_FILE:devserver> $<TARGET_FILE:ambervolta-agent> ${CMAKE_SOURCE_DIR}/tools/viewer)
  set_tests_properties(viewer_clip_wine PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# Two monitors, one at negative coordinates, on an Xorg dummy display (needs
# the Windows build, which run-under-wine names in AV_WIN_BUILD).
add_test(NAME win_two_monitors COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/two-monitors.sh)
set_tests_properties(win_two_monitors PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 300)

# Dragging files out: an OLE drag source and the exe's collect-file-drag.
add_test(NAME win_drag_export COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/drag-export.sh)
set_tests_properties(win_drag_export PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 120)

# The tray icon in Wine's explorer desktop, which has a notification area.
add_test(NAME win_tray_shell COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tray-shell.sh)
set_tests_properties(win_tray_shell PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 240)

# The host settings commands and their two dialogs.
include(${CMAKE_CURRENT_SOURCE_DIR}/hostsettings.cmake)

# The installed host's tray icon, settings window and banner.
include(${CMAKE_CURRENT_SOURCE_DIR}/hostface.cmake)

# The video pipe on the test encoder transform, decoded by ffmpeg.
add_test(NAME win_mft_decode COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/mft-decode.sh)
set_tests_properties(win_mft_decode PROPERTIES LABELS wine SKIP_RETURN_CODE 77 TIMEOUT 300)
