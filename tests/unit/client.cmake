# The connection tests talk to the dev server, which only the Linux build has.
if(NOT WIN32)
  av_test(client_test client_adaptive_test.cpp client_wsurl_test.cpp client_connection_test.cpp client_session_test.cpp)
  target_link_libraries(client_test PRIVATE av_client av_devserver av_platform)
endif()
