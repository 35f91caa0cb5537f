av_test(protocol_test
  protocol_json_test.cpp protocol_control_test.cpp protocol_msg_test.cpp protocol_frames_test.cpp)
target_link_libraries(protocol_test PRIVATE av_protocol)
# Its own program: it replaces operator new to count what decoding allocates.
av_test(protocol_memory_test protocol_memory_test.cpp)
target_link_libraries(protocol_memory_test PRIVATE av_protocol)
# The counting operator new takes its memory from malloc, and its operator
# delete gives it back with free; GCC cannot see that the two belong together.
set_source_files_properties(protocol_memory_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
