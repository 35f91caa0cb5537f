# The stand-in scripting host that the Linux-side maintenance test puts at
# the system folder's WindowsPowerShell\v1.0\powershell.exe.
add_executable(powershell_standin ${CMAKE_CURRENT_SOURCE_DIR}/powershell_standin.cpp)
# The script runner itself under Wine: job object, time limit, output cap.
av_win_test(win_powershell_runner_test ${CMAKE_CURRENT_SOURCE_DIR}/powershell_standin_runner_test.cpp)
target_link_libraries(win_powershell_runner_test PRIVATE av_inventory)
target_compile_definitions(win_powershell_runner_test PRIVATE FIXTURES_DIR="Z:${CMAKE_SOURCE_DIR}/tests/fixtures/powershell")
add_dependencies(win_powershell_runner_test powershell_standin)
