// The threads a process has, for the Windows tests that check what a run
// left behind.
#pragma once

#include <windows.h>

#include <cstdint>

namespace mvxtest::win32 {

// The threads of process `process` now; 0 when they cannot be listed.
uint32_t ThreadsOf(DWORD process);

}  // namespace mvxtest::win32
