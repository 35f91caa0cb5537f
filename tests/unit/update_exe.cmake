# The self-update of the installed host: the test builds of the real exe under
# Wine (label "wine", run by tests/win/run-under-wine), against the dev server.
if(NOT WIN32)
  add_executable(win_update_exe_test ${CMAKE_SOURCE_DIR}/tests/win/update_exe_test.cpp)
  target_include_directories(win_update_exe_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/win)
  target_link_libraries(win_update_exe_test PRIVATE av_wine_host av_devserver av_net av_sign_release av_update GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(win_update_exe_test PRIVATE
                             UPDATE_KEY="${CMAKE_SOURCE_DIR}/tests/win/update-key.private")
  add_test(NAME win_update_exe_test COMMAND win_update_exe_test)
  set_tests_properties(win_update_exe_test PROPERTIES LABELS wine TIMEOUT 600)
endif()
