# The connection tests talk to the dev server, which only the Linux build has.
if(NOT WIN32)
  av_test(client_test client_adaptive_test.cpp client_wsurl_test.cpp client_connection_test.cpp client_session_test.cpp)
  target_link_libraries(client_test PRIVATE av_client av_devserver av_platform)
endif()
# Maintenance reports; the scripting host is the stand-in of inventory.cmake.
if(NOT WIN32)
  av_test(client_reporting_test client_reporting_test.cpp)
  target_link_libraries(client_reporting_test PRIVATE av_client av_devserver)
  add_dependencies(client_reporting_test powershell_standin)
  target_compile_definitions(client_reporting_test PRIVATE
    AV_STANDIN="$<TARGET_FILE:powershell_standin>"
    AV_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/powershell")
endif()
# Network scans and deployments over the control connection.
if(NOT WIN32)
  av_test(client_netreport_test client_netreport_test.cpp)
  target_link_libraries(client_netreport_test PRIVATE av_client av_devserver)
endif()
