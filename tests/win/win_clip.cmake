# The clipboard as another program sees it, for the clipboard test of the exe
# (tests/e2e/viewer/wine_clip.mjs runs it under Wine).
add_executable(win_clip_probe ${CMAKE_CURRENT_SOURCE_DIR}/clip_probe.cpp)
target_link_libraries(win_clip_probe PRIVATE user32 shell32)

# An OLE drag source of files, as Explorer is one, for the drag export test
# of the exe (tests/win/drag-export.sh).
add_executable(win_drag_source_probe ${CMAKE_CURRENT_SOURCE_DIR}/drag_source_probe.cpp)
target_link_libraries(win_drag_source_probe PRIVATE ole32 shell32 user32 uuid)
target_link_options(win_drag_source_probe PRIVATE -municode)
