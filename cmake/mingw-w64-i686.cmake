# Windows on 32-bit x86 (the servers of Windows NT 4.0), run under Wine's
# 32-bit loader in a 32-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MVX_MINGW_TRIPLET i686-w64-mingw32)
set(MVX_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
