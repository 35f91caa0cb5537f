# The texts of the host dialogs under Wine, with the embedded typeface: each
# one fits its control.
av_win_test(win_dialog_text_test dialog_text_test.cpp ${CMAKE_SOURCE_DIR}/resources/app.rc)
target_link_libraries(win_dialog_text_test PRIVATE av_platform av_fonts_rc)
