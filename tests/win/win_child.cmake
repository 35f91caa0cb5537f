# Children get exactly the handles they need: each launcher starts a probe
# that tries the parent's inheritable handles; and the agent's sockets are
# never inheritable.
add_executable(child_handle_probe ${CMAKE_CURRENT_SOURCE_DIR}/child_handle_probe.cpp)
av_win_test(win_child_handles_test ${CMAKE_CURRENT_SOURCE_DIR}/child_handles_test.cpp)
target_link_libraries(win_child_handles_test PRIVATE av_platform av_inventory av_netscan av_net av_winsvc ws2_32)
add_dependencies(win_child_handles_test child_handle_probe)
