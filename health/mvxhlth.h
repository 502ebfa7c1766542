// The agent's entry points, start-up, the poll thread and the SET dispatch.
#pragma once

#include <atomic>
#include <cstdint>

#include "mvxmgmt/common/status.h"

namespace mvx {

// The machine-wide state word: 1 started, 2 continued, 3 stopped.
inline constexpr int32_t kStateStarted = 1;
inline constexpr int32_t kStateContinued = 2;
inline constexpr int32_t kStateStopped = 3;
std::atomic<int32_t>& SubServiceState();

Status _init(uint32_t parameter);
uint32_t HlthMain(void* info);

}  // namespace mvx
