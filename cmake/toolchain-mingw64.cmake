# Cross-compiles QUOB for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, so that std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUOB_MINGW_TARGET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUOB_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUOB_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUOB_MINGW_TARGET}-windres)

# Libraries and headers come from the target's root and from the prefix
# that scripts/windows-deps fills (CMAKE_PREFIX_PATH); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QUOB_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# RE2 and GoogleTest, static, where scripts/windows-deps put them.
if(NOT QUOB_WINDOWS_DEPS)
  set(QUOB_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${QUOB_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUOB_WINDOWS_DEPS)
