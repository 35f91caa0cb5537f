# The Windows desktop object: desktop threads, monitors, DPI, input,
# clipboard and the user's context.
target_sources(av_platform PRIVATE
  win/desktop.cpp
  win/desktop_clipboard.cpp
  win/desktop_dpi.cpp
  win/desktop_monitors.cpp
  win/desktop_thread.cpp
  win/desktop_user.cpp
  win/input.cpp)
target_link_libraries(av_platform PUBLIC user32 gdi32 shell32 ole32 advapi32 wtsapi32)
set(AV_WIN_DESKTOP ON)
