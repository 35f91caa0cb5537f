av_test(screen_encoder_test screen_encoder_test.cpp)
target_link_libraries(screen_encoder_test PRIVATE av_screen PkgConfig::SCREEN_TURBOJPEG PkgConfig::SCREEN_PNG)
target_compile_definitions(screen_encoder_test PRIVATE AV_FIXTURE_IMAGES="${CMAKE_SOURCE_DIR}/tests/fixtures/images")

av_test(screen_workers_test screen_workers_test.cpp)
target_link_libraries(screen_workers_test PRIVATE av_screen)
