// The agent's entry points, start-up, the poll thread and the SET dispatch.
#pragma once

#include <atomic>
#include <cstdint>

#include "mvxmgmt/common/status.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace mvx {

// The thread-control record handed to both worker threads.
struct HlthInfo {
  plat::Handle gateEvent;      // manual reset; reset = paused
  plat::Handle hlthStopEvent;  // manual reset; signalled by stop
  plat::Handle csmStopEvent;   // manual reset; only with thermal support
  std::atomic<uint32_t> stopFlag;
  plat::Handle hlthThread;
  plat::Handle csmThread;
  uint32_t csmTimeOut;  // ms
};

extern HlthInfo gHlth_Info;
extern uint32_t gTimeOut;         // ms, set at start
extern plat::RegKey hkey_base;    // HKEY_LOCAL_MACHINE\SYSTEM, kept open
extern std::atomic<uint32_t> gNumCorrerr;

// The machine-wide state word: 1 started, 2 continued, 3 stopped.
inline constexpr int32_t kStateStarted = 1;
inline constexpr int32_t kStateContinued = 2;
inline constexpr int32_t kStateStopped = 3;
std::atomic<int32_t>& SubServiceState();

Status _init(uint32_t parameter);
uint32_t HlthMain(void* info);

}  // namespace mvx
