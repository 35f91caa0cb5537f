# Screen capture under Wine: GDI pictures of a window of the test, the
# pointer overlay, the fallback from desktop duplication, last good pictures.
av_win_test(win_capture_test ${CMAKE_CURRENT_SOURCE_DIR}/capture_test.cpp)
target_link_libraries(win_capture_test PRIVATE av_platform)
