// What the simulated world's subsystems offer one another. Not part of the
// control surface: only platform/sim includes this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "platform/sync.h"

namespace sim::detail {

// A part of the world (registry, event log, scheduler, ...). Each registers
// itself once, from its own source file, with a static SubsystemRegistrar;
// world.cpp creates them in ascending `order` and destroys them in reverse.
struct Subsystem {
  const char* name;
  int order;
  void (*create)(const WorldOptions& options);
  void (*destroy)();
  void (*powerCycle)();  // may be null
  // May be null: adds its open objects; with `owner`, only those opened by
  // that thread (ThreadSerial()).
  void (*countHandles)(HandleCounts* counts, const uint64_t* owner);
};

// The open handles of every subsystem, all or only those of one thread.
HandleCounts CountOpenHandles(const uint64_t* owner);

// The number of the agent thread running the caller, never reused in a
// process; 0 on a controlling thread.
uint64_t ThreadSerial();

// True inside a platform call made while another is in progress on the same
// thread: the simulated driver's own calls during a device request.
bool NestedCall();

// Live heap blocks of the current world allocated by thread `owner`.
uint64_t HeapBlocksOwnedBy(uint64_t owner);

// Orders: the scheduler is destroyed first, so that no thread runs while the
// rest is torn down.
inline constexpr int kOrderFaults = 10;
inline constexpr int kOrderHeap = 20;
inline constexpr int kOrderRegistry = 30;
inline constexpr int kOrderEventLog = 40;
inline constexpr int kOrderSystem = 50;
inline constexpr int kOrderScheduler = 90;

class SubsystemRegistrar {
 public:
  explicit SubsystemRegistrar(const Subsystem& subsystem);
};

// Current virtual time (0 when the scheduler is not up).
uint64_t SchedulerNow();

// The file system's view of a command file a process is started from: how
// long it runs and its exit code; nullopt when there is no such file.
struct CommandFile {
  uint64_t runsMs = 0;
  uint32_t exitCode = 0;
};
std::optional<CommandFile> FileForProcess(const std::string& path);

// Fault checks: each counts the call and returns the failure to inject.
struct Injected {
  int64_t status = 0;
  Fault::Effect effect = Fault::Effect::Fail;
};
std::optional<Injected> FaultForIoctl(uint32_t controlCode);
std::optional<int64_t> FaultForDeviceOpen(const std::string& name);
bool FaultForAllocation();
// The registry counts its own calls (RegistryAddCounts hands them over when
// the counters are read) and asks for a fault only while one is armed.
bool RegistryFaultsArmed();
std::optional<Injected> FaultForRegistry(RegistryOperation op, const std::string& keyPath);
void RegistryAddCounts(CallCounters* counters);
// How long a platform call of the agent thread named `thread` is to hang
// (plat::kInfinite: until the thread is ended). The scheduler counts the
// calls itself (SchedulerAddCounts hands them over by thread name) and asks
// only while a hang fault is armed.
bool HangFaultsArmed();
std::optional<uint32_t> FaultForPlatformCall(const std::string& thread);
void SchedulerAddCounts(CallCounters* counters);
// For the creation kinds: counts the creation and, when a fault fails it,
// sets the fault's Win32 error as the last error and returns true.
bool CreationFails(Fault::Kind kind);
// For the call kinds (Wait to EventReport): counts the call of any thread
// and returns the failure to inject; the caller sets the last error.
std::optional<Injected> FaultForCall(Fault::Kind kind);

// A waitable object that is signalled once the virtual clock has moved
// `runsMs` past its creation (a simulated process), or when ended by
// SchedulerEndProcess. The scheduler owns it; it is closed with HandleClose.
// *primaryThread receives a thread handle that is signalled with it.
plat::Handle SchedulerCreateProcessObject(uint64_t runsMs, uint32_t exitCode,
                                          plat::Handle* primaryThread);
// True when ended; *exitCode and *terminated receive how.
bool SchedulerProcessEnded(plat::Handle process, uint32_t* exitCode, bool* terminated);
bool SchedulerEndProcess(plat::Handle process, uint32_t exitCode);

}  // namespace sim::detail
