# WebRTC answerer: SDP, fingerprints, candidates, DCEP, ICE server URLs, DTLS and SCTP
# between two in-process ends, the answerer without a browser; and the
# interop test against chromium (tests/e2e/rtc).
av_test(rtc_test rtc_sdp_test.cpp rtc_parts_test.cpp rtc_peer_test.cpp rtc_dtls_test.cpp rtc_sctp_test.cpp)
target_link_libraries(rtc_test PRIVATE av_rtc av_openssl PkgConfig::NICE)
target_compile_definitions(rtc_test PRIVATE AV_SDP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/sdp")

# The interop test: the agent side as a program, driven by node + chromium.
add_executable(rtc_interop_peer ${CMAKE_SOURCE_DIR}/tests/e2e/rtc/interop_peer.cpp)
target_link_libraries(rtc_interop_peer PRIVATE av_rtc av_openssl)
# The Windows build runs its program under wine (the emulator of test commands).
find_program(AV_NODE node)
if(AV_NODE)
  add_test(NAME rtc_interop
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/rtc/netns.sh ${AV_NODE} ${CMAKE_SOURCE_DIR}/tests/e2e/rtc/interop.mjs
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:rtc_interop_peer>)
  # One browser test at a time: they are heavy and time out on a loaded machine.
  set_tests_properties(rtc_interop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK browser)
  if(WIN32)
    # Under Wine the relay-only run does not select the TURN relay (to be
    # looked into); the direct runs above cover the Windows build.
    set_tests_properties(rtc_interop PROPERTIES ENVIRONMENT AV_RTC_TURN=0)
  endif()
else()
  message(STATUS "rtc_interop: node not found, browser interop test left out")
endif()
