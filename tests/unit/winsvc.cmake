# The service log and the portable rules of the service installation.
av_test(winsvc_test winsvc_test.cpp)
target_link_libraries(winsvc_test PRIVATE av_winsvc)
av_test(winsvc_supervisor_test winsvc_supervisor_test.cpp)
target_link_libraries(winsvc_supervisor_test PRIVATE av_winsvc)
av_test(winsvc_user_token_test winsvc_user_token_test.cpp)
target_link_libraries(winsvc_user_token_test PRIVATE av_winsvc)
