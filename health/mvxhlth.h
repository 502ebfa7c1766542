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
  uint32_t stopFlag;  // 1: end after this pass; read and written with StopFlag()
  plat::Handle hlthThread;
  plat::Handle csmThread;
  uint32_t csmTimeOut;  // ms
};

extern HlthInfo gHlth_Info;

// The stop flag as a shared 32-bit word: plain loads and stores at machine
// level, without a data race.
inline std::atomic_ref<uint32_t> StopFlag() { return std::atomic_ref<uint32_t>(gHlth_Info.stopFlag); }
extern uint32_t gTimeOut;         // ms, set at start
// The time-out start sets: the poll thread's pause after a failed wait
// request, and the utilisation thread's period.
inline constexpr uint32_t kDefaultTimeOutMs = 10000;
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
