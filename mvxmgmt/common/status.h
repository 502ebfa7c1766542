// The agent's status convention: 0 for success, any other value a failure (a
// Win32 registry error, an NT status, or 1), passed up to the caller.
#pragma once

#include <cstdint>

namespace mvx {

using Status = uint32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kFailed = 1;

}  // namespace mvx
