# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain
# (g++-mingw-w64-x86-64-posix: the posix thread model, so that std::thread
# and std::mutex exist for code that wants them).
#   cmake --preset windows-cross
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVAL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVAL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVAL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVAL_MINGW_TRIPLE}-windres)

# Headers and libraries come from the target's sysroot only; programs (the
# build tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVAL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLL and the programs carry the GCC runtime inside them, so that they
# load on a Windows machine that has no mingw runtime DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test programs built for Windows run under Wine when it is installed.
find_program(QUORVAL_WINE NAMES wine64 wine)
if(QUORVAL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVAL_WINE})
endif()
