// Threads, events, mutexes, waits and sleep.
//
// A thread ended by ThreadTerminate stops where it is and runs nothing more:
// no destructor of its frames runs and whatever it holds (a lock, a heap
// block, a handle) stays held. Only the mutexes below are given up, as
// abandoned.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace plat {

struct HandleObject;
using Handle = HandleObject*;  // events, threads, processes, devices

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
// A mutex's wait took it from an owner that ended while holding it: the
// caller owns it now, and what it guards may be half changed.
inline constexpr uint32_t kWaitAbandoned = 0x80;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// Returns null with the last error set on failure.
Handle SyncCreateEvent(bool manualReset, bool initiallySignalled);
bool SyncSetEvent(Handle event);
bool SyncResetEvent(Handle event);

// A mutex, owned by none at first. SyncWait takes it (again, by its owner: it
// is then released as many times), returning kWaitAbandoned instead of
// kWaitObject0 once after an owner ended without releasing it.
Handle SyncCreateMutex();
// Gives up one ownership; false (last error kErrorNotOwner) from a thread
// that does not own it.
bool SyncReleaseMutex(Handle mutex);

// Waits for an event, mutex, thread or process handle to be signalled, at
// most `timeoutMs` milliseconds (kInfinite: no limit). Returns kWaitObject0,
// kWaitAbandoned (a mutex), kWaitTimeout or kWaitFailed (last error set).
uint32_t SyncWait(Handle object, uint32_t timeoutMs);

void SyncSleep(uint32_t ms);

using ThreadProc = uint32_t (*)(void* argument);

// Starts a thread; `name` labels it in diagnostics. Returns null with the last
// error set on failure.
Handle ThreadCreate(ThreadProc proc, void* argument, const char* name);

// Ends a thread forcibly with `exitCode`. A thread that has already returned
// is not affected.
bool ThreadTerminate(Handle thread, uint32_t exitCode);

// Closes any handle of this header or of process.h.
bool HandleClose(Handle handle);

}  // namespace plat
