# The Media Foundation H.264 encoder (Windows build; under Wine the encoder
# class is missing, which is what the test sees there).
if(WIN32)
  av_test(video_mft_test video_mft_test.cpp)
  target_link_libraries(video_mft_test PRIVATE av_platform)
endif()
