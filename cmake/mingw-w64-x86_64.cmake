# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# variant, g++-mingw-w64-x86-64-posix). Libraries are looked up only in the
# folder tools/windows-deps.sh fills (VANTILO_WINDOWS_DEPS, by default
# build-windows/deps/), never in the machine's own /usr.
#
#   tools/windows-deps.sh
#   cmake -S . -B build-windows/build -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTILO_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTILO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTILO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTILO_MINGW_HOST}-windres)
set(CMAKE_AR ${VANTILO_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTILO_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VANTILO_WINDOWS_DEPS)
  if(DEFINED ENV{VANTILO_WINDOWS_DEPS})
    set(VANTILO_WINDOWS_DEPS $ENV{VANTILO_WINDOWS_DEPS})
  else()
    get_filename_component(VANTILO_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps ABSOLUTE)
  endif()
endif()
# Try-compile projects get a fresh cache: pass the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTILO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTILO_MINGW_HOST} ${VANTILO_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${VANTILO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only static archives: the programs carry every library inside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config reads the .pc files of the deps folder only.
set(ENV{PKG_CONFIG_LIBDIR} ${VANTILO_WINDOWS_DEPS}/lib/pkgconfig:${VANTILO_WINDOWS_DEPS}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One .exe that runs wherever it is copied: libstdc++, libgcc and
# winpthread linked in, no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Wine runs the test programs (Debian's wine64 keeps its loader in /usr/lib/wine).
find_program(VANTILO_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VANTILO_WINE64 wine64)
if(VANTILO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTILO_WINE64})
endif()
