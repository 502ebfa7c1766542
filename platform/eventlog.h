// The event log of the local machine and of remote machines.
#pragma once

#include <cstdint>

namespace plat {

struct EventSourceObject;
using EventSource = EventSourceObject*;

// Event types as the event log numbers them.
inline constexpr uint16_t kEventSuccess = 0;
inline constexpr uint16_t kEventError = 1;
inline constexpr uint16_t kEventWarning = 2;
inline constexpr uint16_t kEventInformation = 4;

// Registers `source` on the machine named `server` (null or empty: the local
// machine). Returns null, with the last error set, when the machine cannot be
// reached.
EventSource EventLogRegisterSource(const char* server, const char* source);

// Writes one event. Returns false on failure.
bool EventLogReport(EventSource source, uint16_t type, uint16_t category, uint32_t eventId,
                    const char* const* strings, uint16_t stringCount, const void* data,
                    uint32_t dataSize);

bool EventLogDeregisterSource(EventSource source);

}  // namespace plat
