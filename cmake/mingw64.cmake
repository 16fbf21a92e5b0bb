# Cross-compiling for x86_64 Windows with Debian's mingw-w64 (posix threads) against the
# static prefix that scripts/win_deps builds; `./dev build windows` passes it as
# BRISDAL_WIN_PREFIX. Test programs run under Wine through scripts/wine_run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The toolchain file is read again for every try_compile, which sees only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRISDAL_WIN_PREFIX)
if(NOT BRISDAL_WIN_PREFIX)
  message(FATAL_ERROR "BRISDAL_WIN_PREFIX: the prefix of scripts/win_deps is required")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${BRISDAL_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run)
