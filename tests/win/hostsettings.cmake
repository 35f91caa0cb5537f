# set-host-password and configure-host-access: the real exe under Wine, its
# dialogs driven with xdotool, against the dev server on loopback.
add_executable(win_hostsettings_test hostsettings_exe_test.cpp)
target_link_libraries(win_hostsettings_test PRIVATE av_wine_host av_devserver av_config GTest::gtest GTest::gtest_main GTest::gmock
                      PkgConfig::SODIUM)
add_test(NAME win_hostsettings_test COMMAND win_hostsettings_test)
set_tests_properties(win_hostsettings_test PROPERTIES LABELS wine TIMEOUT 300)
