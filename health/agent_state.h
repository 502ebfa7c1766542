// The agent's shared run state: the store's root key, the worker threads'
// control record and the total of corrected errors the health events
// counted. Start-up and the poll thread (health/mvxhlth.cpp) set them; the
// health objects and readers below read them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/registry.h"
#include "platform/sync.h"

namespace mvx {

class Ledger;

// The thread-control record handed to both worker threads.
struct HlthInfo {
  plat::Handle gateEvent;      // manual reset; reset = paused
  plat::Handle hlthStopEvent;  // manual reset; signalled by stop
  plat::Handle csmStopEvent;   // manual reset; only with thermal support
  uint32_t stopFlag;  // 1: end after this pass; read and written with StopFlag()
  plat::Handle hlthThread;
  plat::Handle csmThread;
  uint32_t csmTimeOut;  // ms
  // The running worker threads' owners (on their stacks); null when none
  // runs. Read and written through std::atomic_ref (Ledger).
  Ledger* pollLedger;
  Ledger* csmLedger;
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

}  // namespace mvx
