# The H.264 encoder: the Microsoft H.264 encoder transform through COM; the
# Media Foundation functions are looked up at run time.
target_sources(av_platform PRIVATE win/mft_calls.cpp win/mft_encoder.cpp)
target_link_libraries(av_platform PUBLIC ole32 advapi32 mfuuid strmiids uuid)
