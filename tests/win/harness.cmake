# Tests that drive the Windows executable under Wine from the Linux side.
add_executable(win_exe_test exe_test.cpp)
target_link_libraries(win_exe_test PRIVATE av_devserver GTest::gtest GTest::gtest_main GTest::gmock)
add_test(NAME win_exe_test COMMAND win_exe_test)
set_tests_properties(win_exe_test PROPERTIES LABELS wine)
