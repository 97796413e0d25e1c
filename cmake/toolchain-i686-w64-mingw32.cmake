# Cross build of the Windows face with Debian's MinGW-w64 (i686), win32 thread model.
set(QUELVAR_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
