# Sessions whose viewer end is a WebRTC stack other than chromium: aiortc,
# pion and GStreamer's webrtcbin, against the Linux agent and (label "wine",
# run by tests/win/run-under-wine) the exe. Included from
# tools/devserver/CMakeLists.txt (Linux builds only). Exit code 77 means
# skipped (no peer installed, no network namespaces, no Wine display).
find_program(AV_NODE node)
find_program(AV_GO go)
set(av_pion_peer ${CMAKE_CURRENT_BINARY_DIR}/pion-peer)
if(AV_GO)
  # Offline, from Debian's Go packages; without Go the pion rows are skipped.
  add_custom_command(OUTPUT ${av_pion_peer}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/peers/build-pion.sh ${CMAKE_CURRENT_LIST_DIR}/peers/pion
            ${av_pion_peer} ${CMAKE_CURRENT_BINARY_DIR}/pion-work
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peers/pion/main.go ${CMAKE_CURRENT_LIST_DIR}/peers/build-pion.sh
    COMMENT "Building the pion peer")
  add_custom_target(pion_peer ALL DEPENDS ${av_pion_peer})
else()
  message(STATUS "peers: go not found, the pion peer is left out")
endif()
if(AV_NODE)
  set(av_peers_cmd ${CMAKE_CURRENT_LIST_DIR}/rtc/netns.sh ${AV_NODE} --experimental-websocket
      ${CMAKE_CURRENT_LIST_DIR}/peers/peers.mjs --devserver $<TARGET_FILE:devserver> --pion ${av_pion_peer})
  add_test(NAME peers_interop COMMAND ${av_peers_cmd} --agent $<TARGET_FILE:ambervolta-agent>)
  add_test(NAME peers_interop_wine COMMAND ${av_peers_cmd} --build wine)
  set_tests_properties(peers_interop peers_interop_wine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 RESOURCE_LOCK webrtc_peers)
  set_tests_properties(peers_interop_wine PROPERTIES LABELS wine)
else()
  message(STATUS "peers: node not found, interop with other WebRTC stacks left out")
endif()
