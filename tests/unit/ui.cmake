# The window arithmetic and texts are free of Win32; both builds test them.
av_test(ui_layout_test ui_layout_test.cpp ${CMAKE_SOURCE_DIR}/src/platform/ui_layout.cpp)
target_include_directories(ui_layout_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
av_test(banner_layout_test banner_layout_test.cpp ${CMAKE_SOURCE_DIR}/src/platform/banner_layout.cpp
        ${CMAKE_SOURCE_DIR}/src/platform/ui_layout.cpp)
target_include_directories(banner_layout_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
av_test(host_ui_test host_ui_test.cpp ${CMAKE_SOURCE_DIR}/src/platform/host_ui.cpp
        ${CMAKE_SOURCE_DIR}/src/platform/ui_layout.cpp)
target_include_directories(host_ui_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(host_ui_test PRIVATE av_base)
