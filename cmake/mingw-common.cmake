# Shared by the two MinGW-w64 toolchain files; QUELVAR_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
if(QUELVAR_MINGW_TRIPLE MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

# The win32 thread model needs no winpthread DLL.
set(CMAKE_C_COMPILER ${QUELVAR_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QUELVAR_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QUELVAR_MINGW_TRIPLE}-windres)
set(QUELVAR_WIDL_NAME ${QUELVAR_MINGW_TRIPLE}-widl)

set(CMAKE_FIND_ROOT_PATH /usr/${QUELVAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything of the C and C++ runtimes linked in: the DLL imports only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
