# Host password hashes and their entry rules.
av_test(password_test password_test.cpp)
target_link_libraries(password_test PRIVATE av_password)
