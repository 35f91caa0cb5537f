# Host access rules and tenant linking: the records everywhere, the requests
# against the dev server over HTTPS (Linux only, like the server).
av_test(hostaccess_records_test hostaccess_records_test.cpp)
target_link_libraries(hostaccess_records_test PRIVATE av_hostaccess)
if(NOT WIN32)
  av_test(hostaccess_test hostaccess_test.cpp)
  target_link_libraries(hostaccess_test PRIVATE av_hostaccess av_net av_devserver)
  target_compile_definitions(hostaccess_test PRIVATE CERTS_DIR="${CMAKE_SOURCE_DIR}/tests/certs")
endif()
