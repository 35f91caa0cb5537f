# WebSocket client and dev server tests: real sockets on 127.0.0.1, against
# the in-process dev server (a Linux-only tool, hence Linux only).
if(NOT WIN32)
  av_test(net_websocket_test net_websocket_test.cpp)
  target_link_libraries(net_websocket_test PRIVATE av_net av_devserver)
  target_compile_definitions(net_websocket_test PRIVATE AV_TEST_CERTS="${CMAKE_SOURCE_DIR}/tests/certs")

  av_test(devserver_test devserver_test.cpp)
  target_link_libraries(devserver_test PRIVATE av_net av_devserver av_boost)

  # The HTTPS client against a small HTTPS server of its own.
  av_test(net_http_test net_http_test.cpp)
  target_link_libraries(net_http_test PRIVATE av_net av_boost)
  target_compile_definitions(net_http_test PRIVATE AV_TEST_CERTS="${CMAKE_SOURCE_DIR}/tests/certs")

  # The clients' socket reads (the test puts its own recv in front of the C
  # library's, so it has a program of its own).
  av_test(net_reads_test net_reads_test.cpp)
  target_link_libraries(net_reads_test PRIVATE av_net av_boost ${CMAKE_DL_LIBS})

  set_tests_properties(net_websocket_test devserver_test net_http_test net_reads_test PROPERTIES TIMEOUT 120)
endif()

# Keep-alive settings read back from a real socket; in the Windows build it
# runs under Wine and shows which options Wine passes through.
av_test(net_keepalive_test net_keepalive_test.cpp)
target_link_libraries(net_keepalive_test PRIVATE av_net)
