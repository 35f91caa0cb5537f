# The host password and host access dialogs without windows: layout at each
# DPI, texts, enabled controls and the outcome of a load or change.
av_test(ui_host_dialogs_test ui_host_dialogs_test.cpp ${CMAKE_SOURCE_DIR}/src/platform/ui_layout.cpp
        ${CMAKE_SOURCE_DIR}/src/platform/host_dialogs.cpp)
target_include_directories(ui_host_dialogs_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ui_host_dialogs_test PRIVATE av_base)
