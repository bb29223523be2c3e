# Cross-building for 32-bit Windows with mingw-w64, the tests run under wine.
#
# The -posix compilers, since GoogleTest needs std::mutex. Everything is
# linked statically, so no libgcc, libstdc++ or winpthread DLL has to ship
# beside the module: its only imports are the kernel, KERNEL32 and msvcrt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PCX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PCX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PCX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PCX_MINGW_PREFIX}-windres)
find_program(PCX_DLLTOOL ${PCX_MINGW_PREFIX}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${PCX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

find_program(PCX_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PCX_WINE})
