# Looks at the installed host's settings window and banner from inside the
# prefix, for the Linux-side test of tests/win/hostface.cmake.
add_executable(win_hostface_probe ${CMAKE_CURRENT_SOURCE_DIR}/hostface_probe.cpp)
