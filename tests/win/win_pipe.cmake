# The service pipe under Wine: the server loop with stand-in actions (the real
# SendSAS aborts a process under Wine) and the helper's client calls.
av_win_test(win_pipe_test ${CMAKE_CURRENT_SOURCE_DIR}/pipe_test.cpp)
target_link_libraries(win_pipe_test PRIVATE av_winsvc)
