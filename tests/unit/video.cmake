# The video pipe, its crash guard and the session's switch between video and
# tiles, on the stand-in H.264 encoder (Linux only).
if(NOT WIN32)
  av_test(video_test video_test.cpp video_session_test.cpp)
  target_link_libraries(video_test PRIVATE av_client av_platform)
endif()
