# The provisioned installer's trailer and the initial host password hash.
av_test(provision_test provision_test.cpp)
target_link_libraries(provision_test PRIVATE av_provision av_password)
if(NOT WIN32)
  av_test(provision_tool_test provision_tool_test.cpp)
  target_link_libraries(provision_tool_test PRIVATE av_provision av_password)
  target_compile_definitions(provision_tool_test PRIVATE PROVISION_TOOL="$<TARGET_FILE:provision-installer>")
  add_dependencies(provision_tool_test provision-installer)
endif()
# Registration against the dev server (Linux only, like the server).
if(NOT WIN32)
  av_test(provision_register_test provision_register_test.cpp)
  target_link_libraries(provision_register_test PRIVATE av_provision av_net av_devserver)
  target_compile_definitions(provision_register_test PRIVATE CERTS_DIR="${CMAKE_SOURCE_DIR}/tests/certs")
endif()
# The installer's enrollment limit with the agent of the Linux build.
if(NOT WIN32)
  av_test(provision_install_test provision_install_test.cpp)
  target_include_directories(provision_install_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/win)
  target_link_libraries(provision_install_test PRIVATE av_devserver av_net)
  target_compile_definitions(provision_install_test PRIVATE CERTS_DIR="${CMAKE_SOURCE_DIR}/tests/certs"
                             AGENT_EXE="$<TARGET_FILE:ambervolta-agent>")
  add_dependencies(provision_install_test ambervolta-agent)
  set_tests_properties(provision_install_test PROPERTIES TIMEOUT 120)  # a longer limit would hang here
endif()
# A removed device: the dev server cuts its host off (Linux only, like the server).
if(NOT WIN32)
  av_test(provision_removal_test provision_removal_test.cpp)
  target_link_libraries(provision_removal_test PRIVATE av_provision av_client av_net av_devserver av_password av_platform)
  target_compile_definitions(provision_removal_test PRIVATE CERTS_DIR="${CMAKE_SOURCE_DIR}/tests/certs")
endif()
