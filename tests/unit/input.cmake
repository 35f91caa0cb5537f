av_test(input_test input_test.cpp)
target_link_libraries(input_test PRIVATE av_input)
