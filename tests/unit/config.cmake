# The stored registration and private file writes.
av_test(config_test config_test.cpp)
target_link_libraries(config_test PRIVATE av_config)
if(NOT WIN32)
  target_sources(config_test PRIVATE config_private_file_posix_test.cpp)
endif()
