# The Windows desktop object: desktop threads, monitors, DPI, screen capture
# (GDI and desktop duplication), input, clipboard and the user's context.
target_sources(av_platform PRIVATE
  win/capture.cpp
  win/capture_com.cpp
  win/capture_cursor.cpp
  win/capture_dib.cpp
  win/capture_dxgi.cpp
  win/capture_gdi.cpp
  win/capture_state.cpp
  win/desktop.cpp
  win/desktop_calls.cpp
  win/desktop_clipboard.cpp
  win/desktop_dpi.cpp
  win/desktop_drag.cpp
  win/drag_collect.cpp
  win/desktop_monitors.cpp
  win/desktop_thread.cpp
  win/desktop_user.cpp
  win/input.cpp)
target_link_libraries(av_platform PUBLIC user32 gdi32 shell32 ole32 advapi32 wtsapi32 userenv d3d11 dxgi)
set(AV_WIN_DESKTOP ON)
