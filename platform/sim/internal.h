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

// World lifecycle, called by world.cpp: Create in this order, Destroy in the
// reverse (the scheduler first ends every thread).
void FaultsCreate();
void FaultsDestroy();
void HeapCreate();
void HeapDestroy();
void RegistryCreate();
void RegistryDestroy();
void RegistryDropVolatile();
void EventLogCreate();
void EventLogDestroy();
void SystemCreate();  // files, processes' table, settings, shutdown record
void SystemDestroy();
void SchedulerCreate(const WorldOptions& options);  // clock, threads, handles, devices
void SchedulerDestroy();
void MachineWordsReset();

// Open-object counts of each subsystem, for OpenHandles().
uint64_t RegistryOpenKeys();
uint64_t FilesOpen();
uint64_t EventSourcesOpen();
void SchedulerHandleCounts(HandleCounts* counts);  // events, threads, processes, devices

// Fault checks: each returns the failure to inject, counting the call.
std::optional<int64_t> FaultForIoctl(uint32_t controlCode);
std::optional<int64_t> FaultForDeviceOpen(const std::string& name);
std::optional<int64_t> FaultForRegistry(RegistryOperation op, const std::string& keyPath);
bool FaultForAllocation();
void CountDeviceRequest(uint32_t controlCode);
void CountDeviceOpen();
void CountRegistryOperation();
void CountAllocation();

// A waitable object that becomes signalled when the virtual clock reaches a
// deadline (a simulated process that "runs" for a while), or on Signal.
// Returns a handle of kind process; the scheduler owns it.
plat::Handle SchedulerCreateProcessObject(uint64_t runsMs, uint32_t exitCode);
bool SchedulerProcessEnded(plat::Handle process, uint32_t* exitCode);

}  // namespace sim::detail
