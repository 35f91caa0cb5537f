# The failure-rate limiter.
av_test(ratelimit_test ratelimit_test.cpp)
target_link_libraries(ratelimit_test PRIVATE av_ratelimit)
