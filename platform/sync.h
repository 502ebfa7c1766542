// Threads, events, waits and sleep.
//
// Every call that blocks (a wait, a sleep, a device request that waits for
// the driver) is a point where a thread ended by ThreadTerminate stops and
// unwinds; code between blocking calls is never interrupted.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace plat {

struct HandleObject;
using Handle = HandleObject*;  // events, threads, processes, devices

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// Returns null with the last error set on failure.
Handle SyncCreateEvent(bool manualReset, bool initiallySignalled);
bool SyncSetEvent(Handle event);
bool SyncResetEvent(Handle event);

// Waits for an event, thread or process handle to be signalled, at most
// `timeoutMs` milliseconds (kInfinite: no limit). Returns kWaitObject0,
// kWaitTimeout or kWaitFailed (last error set).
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
