# Looks at the installed host's settings window and banner from inside the
# prefix, for the Linux-side test of tests/win/hostface.cmake.
add_executable(win_hostface_probe ${CMAKE_CURRENT_SOURCE_DIR}/hostface_probe.cpp)
# Reads back what reached Notepad, for the test of input on the installed host
# (tests/e2e/viewer/hostauth_wine.mjs runs it under Wine).
add_executable(win_notepad_probe ${CMAKE_CURRENT_SOURCE_DIR}/notepad_probe.cpp)
target_link_libraries(win_notepad_probe PRIVATE user32)
