# Host password checks and grants; the attack runs against the dev server,
# which only the Linux build has.
if(NOT WIN32)
  av_test(client_hostauth_test client_hostauth_test.cpp)
  target_link_libraries(client_hostauth_test PRIVATE av_client av_devserver av_platform av_password)
endif()
