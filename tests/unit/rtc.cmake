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
else()
  message(STATUS "rtc_interop: node not found, browser interop test left out")
endif()

# The session's offers and carriers over a real peer connection; the session
# is built on the stand-in platform, which only the Linux build has.
if(NOT WIN32)
  av_test(rtc_session_test rtc_session_test.cpp)
  target_link_libraries(rtc_session_test PRIVATE av_client av_platform av_rtc PkgConfig::NICE)
  target_compile_definitions(rtc_session_test PRIVATE AV_SDP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/sdp")
endif()

# TURN over TLS against coturn's TLS listener, in a namespace where only
# that port of the relay is reachable (tests/e2e/rtc/turns.sh).
# (The program alone has no relay, so it is no test of its own.)
add_executable(rtc_turns_test rtc_turns_test.cpp)
target_link_libraries(rtc_turns_test PRIVATE av_rtc av_net GTest::gtest GTest::gtest_main)
target_compile_definitions(rtc_turns_test PRIVATE AV_SDP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/sdp")
add_test(NAME rtc_turns_tls
  COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/rtc/netns.sh sh ${CMAKE_SOURCE_DIR}/tests/e2e/rtc/turns.sh
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:rtc_turns_test>)
set_tests_properties(rtc_turns_tls PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
