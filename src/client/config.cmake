# The stored registration and private file writes: a small library of its own,
# so the service, the installer and their tests need not link the whole client.
set(AV_DEFAULT_SERVER "https://portal.ambervolta.example" CACHE STRING "The vendor's server origin")
set(AV_LEGACY_SERVER "https://ambervolta.example" CACHE STRING "Legacy server origin (bare domain)")
set(AV_LEGACY_WWW_SERVER "https://www.ambervolta.example" CACHE STRING "Legacy server origin (www)")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/config_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/client/config_settings.h @ONLY)

add_library(av_config STATIC ${CMAKE_CURRENT_SOURCE_DIR}/config.cpp)
if(WIN32)
  target_sources(av_config PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/private_file_win.cpp)
  target_link_libraries(av_config PUBLIC av_platform)
else()
  target_sources(av_config PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/private_file_posix.cpp)
endif()
target_include_directories(av_config PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(av_config PUBLIC av_base av_protocol PRIVATE PkgConfig::SODIUM)
