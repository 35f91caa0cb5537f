# The Media Foundation encoder path under Wine, through a test encoder
# transform (mft_test_encoder/: lossless H.264, behaviour switchable by the
# test) registered as the Microsoft H.264 encoder's class.
add_library(mft_test_encoder MODULE
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_test_encoder/dll.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_test_encoder/transform.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_test_encoder/behaviour.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_test_encoder/h264_pcm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_test_encoder/mft_test_encoder.def)
set_target_properties(mft_test_encoder PROPERTIES PREFIX "" OUTPUT_NAME mft_test_encoder)
target_link_libraries(mft_test_encoder PRIVATE mfplat mfuuid ole32 oleaut32 uuid strmiids advapi32)
target_link_options(mft_test_encoder PRIVATE -static)

# The encoder and the sessions on it, the test encoder registered for the run.
av_win_test(win_mft_test
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_encoder_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_session_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mft_fixture.cpp)
target_include_directories(win_mft_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(win_mft_test PRIVATE av_client av_platform mfplat mfuuid)
target_compile_definitions(win_mft_test PRIVATE AV_MFT_DLL="$<TARGET_FILE_NAME:mft_test_encoder>")
add_dependencies(win_mft_test mft_test_encoder)
set_tests_properties(win_mft_test PROPERTIES TIMEOUT 600)

# A stream of moving pictures through the video pipe, for the decoder check
# on the Linux side (mft-decode.sh).
add_executable(mft_stream ${CMAKE_CURRENT_SOURCE_DIR}/mft_stream.cpp ${CMAKE_CURRENT_SOURCE_DIR}/mft_fixture.cpp)
target_link_libraries(mft_stream PRIVATE av_client av_platform)
target_compile_definitions(mft_stream PRIVATE AV_MFT_DLL="$<TARGET_FILE_NAME:mft_test_encoder>")
add_dependencies(mft_stream mft_test_encoder)
