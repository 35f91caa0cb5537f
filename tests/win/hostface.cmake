# The installed host's face: the real exe's helper in Wine's explorer desktop,
# its tray icon, settings window and banner, driven with xdotool against the
# dev server on loopback.
add_executable(win_hostface_test hostface_exe_test.cpp)
target_link_libraries(win_hostface_test PRIVATE av_wine_host av_devserver av_net GTest::gtest GTest::gtest_main GTest::gmock)
target_compile_definitions(win_hostface_test PRIVATE AV_TEST_CERTS="${CMAKE_SOURCE_DIR}/tests/certs")
add_test(NAME win_hostface_test COMMAND win_hostface_test)
set_tests_properties(win_hostface_test PROPERTIES LABELS wine TIMEOUT 300)
