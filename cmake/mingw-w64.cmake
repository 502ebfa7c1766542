# Cross-builds for Windows with Debian's mingw-w64 (the posix thread model,
# whose C++ library has std::thread and std::mutex), for the processor the
# including toolchain file names in MVX_MINGW_TRIPLET. The run-time libraries
# are linked statically, so that mvxhlth.dll and the programs need nothing
# beside the system's own DLLs. Where Wine is installed, its loader for the
# same processor (MVX_WINE_LOADER) runs the Windows test programs for ctest.
set(CMAKE_SYSTEM_NAME Windows)

set(MVX_TOOL_PREFIX ${MVX_MINGW_TRIPLET}-)
find_program(MVX_MINGW_CXX NAMES ${MVX_TOOL_PREFIX}g++-posix ${MVX_TOOL_PREFIX}g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${MVX_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${MVX_TOOL_PREFIX}windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${MVX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(MVX_WINE NAMES ${MVX_WINE_LOADER} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(MVX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MVX_WINE})
endif()
