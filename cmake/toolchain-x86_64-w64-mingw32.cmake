# Cross build of the Windows face with Debian's MinGW-w64 (x86_64), win32 thread model.
set(QUELVAR_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
