# Toolchain for the Windows build: 64-bit mingw-w64 (posix threads), fully
# static, against the sysroot that scripts/win-deps cross-builds.
#
#   cmake --preset windows                         (sysroot: .../win-deps/current)
#   cmake --preset windows -DAV_WIN_SYSROOT=DIR    (another sysroot)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${AV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${AV_MINGW_TRIPLE}-windres)
# The -posix compiler names hide the prefix from CMake's binutils lookup.
find_program(CMAKE_AR ${AV_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB ${AV_MINGW_TRIPLE}-ranlib)
find_program(CMAKE_NM ${AV_MINGW_TRIPLE}-nm)
find_program(CMAKE_OBJDUMP ${AV_MINGW_TRIPLE}-objdump)
find_program(CMAKE_STRIP ${AV_MINGW_TRIPLE}-strip)

set(AV_WIN_SYSROOT "/var/cache/ambervolta/win-deps/current" CACHE PATH
    "Sysroot with the cross-built static libraries (scripts/win-deps prints it)")
# try_compile projects read this file again; hand the choice on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AV_WIN_SYSROOT)

set(AV_MINGW_ROOT /usr/${AV_MINGW_TRIPLE})
# The .pc files name the keyed folder behind the "current" link; list it too so
# that CMake sees those paths as already inside a root and does not re-root them.
file(REAL_PATH "${AV_WIN_SYSROOT}" _av_sysroot_real)
# The sysroot comes first: it holds the static zlib without the zlib1.dll
# import library that sits beside libz.a in the mingw root.
set(CMAKE_FIND_ROOT_PATH "${AV_WIN_SYSROOT}" "${_av_sysroot_real}" "${AV_MINGW_ROOT}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Boost's headers are reachable only through the sysroot's boost-include folder
# (a link to /usr/include/boost), so find_path(... boost/version.hpp) lands there.
list(APPEND CMAKE_SYSTEM_INCLUDE_PATH "${AV_WIN_SYSROOT}/boost-include")

# pkg-config sees only the sysroot and the mingw root, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${AV_WIN_SYSROOT}/lib/pkgconfig:${AV_MINGW_ROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Every library here is a static archive: pkg_check_modules(... IMPORTED_TARGET)
# must see Libs.private and Requires.private as well. --define-prefix derives
# each prefix from where the .pc file was found, i.e. through the "current"
# link: the paths cached in a build folder then stay valid when win-deps
# rebuilds into a new keyed folder, and ninja relinks against the new archives.
set(PKG_CONFIG_ARGN "--static;--define-prefix" CACHE STRING "Arguments to supply to pkg-config")

# Only the boost folder, never /usr/include, goes on the cross compiler's path.
set(_av_common_flags "-isystem ${AV_WIN_SYSROOT}/boost-include -D_WIN32_WINNT=0x0A00 -DSODIUM_STATIC=1")
set(CMAKE_C_FLAGS_INIT "${_av_common_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_av_common_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# CTest runs the Windows test executables under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
