# Unattended access to the installed host: the real exe under Wine, the
# viewer in chromium (label "wine", run by tests/win/run-under-wine).
find_program(AV_NODE node)
if(NOT WIN32 AND AV_NODE)
  add_executable(win_hostauth_test ${CMAKE_SOURCE_DIR}/tests/win/service_hostauth_test.cpp)
  target_include_directories(win_hostauth_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/win)
  target_link_libraries(win_hostauth_test PRIVATE av_wine_host av_devserver av_password GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(win_hostauth_test PRIVATE
    VIEWER_DIR="${CMAKE_SOURCE_DIR}/tools/viewer" NODE="${AV_NODE}"
    HOSTAUTH_SCRIPT="${CMAKE_SOURCE_DIR}/tests/e2e/viewer/hostauth_wine.mjs"
    SCREENSHOT_DIR="${CMAKE_SOURCE_DIR}/tests/e2e/viewer/screenshots")
  add_test(NAME win_hostauth_test COMMAND win_hostauth_test)
  set_tests_properties(win_hostauth_test PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77 RESOURCE_LOCK browser)
endif()
