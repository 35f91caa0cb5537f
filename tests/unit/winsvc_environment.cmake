# The environment block the service gives its helper.
av_test(winsvc_environment_test winsvc_environment_test.cpp)
target_link_libraries(winsvc_environment_test PRIVATE av_winsvc)
