# The installed host: the real exe under Wine, driven from the Linux side
# against the dev server (label "wine", run by tests/win/run-under-wine).
if(NOT WIN32)
  add_executable(win_service_exe_test ${CMAKE_SOURCE_DIR}/tests/win/service_exe_test.cpp)
  target_include_directories(win_service_exe_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/win)
  target_link_libraries(win_service_exe_test PRIVATE av_wine_host av_devserver av_net av_provision GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(win_service_exe_test PRIVATE CERTS_DIR="${CMAKE_SOURCE_DIR}/tests/certs"
                             PROVISION_TOOL="$<TARGET_FILE:provision-installer>")
  add_dependencies(win_service_exe_test provision-installer)
  add_test(NAME win_service_exe_test COMMAND win_service_exe_test)
  set_tests_properties(win_service_exe_test PROPERTIES LABELS wine TIMEOUT 600)
endif()
