# The user interface under Wine: main window, UI thread, prompts. The test
# carries the product's resources (icon, manifest, fonts) like the executable.
av_win_test(win_ui_test ui_test.cpp ${CMAKE_SOURCE_DIR}/resources/app.rc)
target_link_libraries(win_ui_test PRIVATE av_platform av_fonts_rc)
