# Cross-compiling for Windows with Debian's mingw-w64. The including file sets
# SHEETMEND_MINGW_ARCH (x86_64 or i686). The -posix compilers carry the thread model
# std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SHEETMEND_MINGW_ARCH})
set(SHEETMEND_MINGW_TRIPLE ${SHEETMEND_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${SHEETMEND_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SHEETMEND_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SHEETMEND_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw sysroot and from the dependency prefix the build
# script fills (passed as SHEETMEND_WINDOWS_DEPS or CMAKE_PREFIX_PATH); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${SHEETMEND_MINGW_TRIPLE})
if(SHEETMEND_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SHEETMEND_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${SHEETMEND_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${SHEETMEND_WINDOWS_DEPS}/lib/pkgconfig:/usr/${SHEETMEND_MINGW_TRIPLE}/lib/pkgconfig)
endif()
foreach(prefix ${CMAKE_PREFIX_PATH})
  list(APPEND CMAKE_FIND_ROOT_PATH ${prefix})
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every library is linked statically: zlib too, though Debian ships its DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)

# Programs and libraries carry their C and C++ runtimes, so they run without mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine, also when CTest lists a program's cases.
if(SHEETMEND_MINGW_ARCH STREQUAL "x86_64")
  find_program(SHEETMEND_WINE NAMES wine64 wine PATHS /usr/lib/wine)
else()
  find_program(SHEETMEND_WINE NAMES wine)
endif()
if(SHEETMEND_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SHEETMEND_WINE})
endif()
