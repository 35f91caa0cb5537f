# The desktop object under Wine: threads, monitors, input into a window of the
# test, clipboard and the user's folders.
av_win_test(win_desktop_test ${CMAKE_CURRENT_SOURCE_DIR}/desktop_test.cpp)
target_link_libraries(win_desktop_test PRIVATE av_platform)

# The wallpaper while sessions run, and the file operations of transfers.
av_win_test(win_user_test ${CMAKE_CURRENT_SOURCE_DIR}/user_test.cpp)
target_link_libraries(win_user_test PRIVATE av_platform av_files advapi32)
