# The clipboard formats, and clipboard sync and drag export of a session
# against the stand-in desktop.
av_test(platform_clipboard_test platform_clipboard_test.cpp platform_file_drag_test.cpp)
target_link_libraries(platform_clipboard_test PRIVATE av_platform)
if(NOT WIN32)
  av_test(client_clip_test client_clip_test.cpp)
  target_link_libraries(client_clip_test PRIVATE av_client av_platform)
endif()
