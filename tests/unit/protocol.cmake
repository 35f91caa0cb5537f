av_test(protocol_test
  protocol_json_test.cpp protocol_control_test.cpp protocol_msg_test.cpp protocol_frames_test.cpp)
target_link_libraries(protocol_test PRIVATE av_protocol)
# Its own program: it replaces operator new to count what decoding allocates.
av_test(protocol_memory_test protocol_memory_test.cpp)
target_link_libraries(protocol_memory_test PRIVATE av_protocol)
