# The self-update under Wine (driven from the Linux side): waits for the
# service process to end and reports its exit code.
add_executable(win_service_exit_code ${CMAKE_CURRENT_SOURCE_DIR}/service_exit_code.cpp)
target_link_libraries(win_service_exit_code PRIVATE advapi32)
