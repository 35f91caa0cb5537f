# The inventory records and parsers, and the script runner against the
# stand-in scripting host (tests/win/powershell_standin.cpp).
if(NOT WIN32)
  add_executable(powershell_standin ${CMAKE_SOURCE_DIR}/tests/win/powershell_standin.cpp)
  av_test(inventory_test inventory_parse_test.cpp inventory_winupdate_test.cpp inventory_host_test.cpp)
  target_link_libraries(inventory_test PRIVATE av_inventory)
  add_dependencies(inventory_test powershell_standin)
  target_compile_definitions(inventory_test PRIVATE
    AV_STANDIN="$<TARGET_FILE:powershell_standin>"
    AV_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/powershell")
endif()
# The installed host's maintenance under Wine, the Windows stand-in at the
# system folder's powershell.exe (built by tests/win/win_powershell_standin.cmake).
if(NOT WIN32)
  add_executable(win_powershell_standin_exe_test ${CMAKE_SOURCE_DIR}/tests/win/powershell_standin_exe_test.cpp)
  target_include_directories(win_powershell_standin_exe_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/win)
  target_link_libraries(win_powershell_standin_exe_test PRIVATE av_wine_host av_devserver av_inventory GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(win_powershell_standin_exe_test PRIVATE
    FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/powershell")
  add_test(NAME win_powershell_standin_exe_test COMMAND win_powershell_standin_exe_test)
  set_tests_properties(win_powershell_standin_exe_test PROPERTIES LABELS wine TIMEOUT 600)
endif()
