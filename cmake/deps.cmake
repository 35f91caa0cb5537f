# Finds the libraries of both builds. The Linux build takes Debian's packages;
# the Windows build takes the static libraries that scripts/win-deps cross-builds
# (the toolchain file points pkg-config and CMake at that sysroot).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Boost is used header-only (Asio, Beast, JSON, URL).
find_path(BOOST_INCLUDE_DIR boost/version.hpp REQUIRED)
add_library(av_boost INTERFACE)
target_include_directories(av_boost SYSTEM INTERFACE ${BOOST_INCLUDE_DIR})
target_compile_definitions(av_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB BOOST_JSON_NO_LIB)
if(WIN32)
  target_link_libraries(av_boost INTERFACE ws2_32 mswsock)
endif()

find_package(OpenSSL REQUIRED)
add_library(av_openssl INTERFACE)
target_link_libraries(av_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
if(WIN32)
  target_link_libraries(av_openssl INTERFACE crypt32 ws2_32 bcrypt user32 advapi32)
endif()

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(WIN32)
  target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC=1)
endif()

find_package(GTest REQUIRED)
