# 32-bit Windows with mingw-w64 (see mingw-w64-common.cmake).
set(SHEETMEND_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
