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
inline constexpr uint16_t kEventAuditSuccess = 8;
inline constexpr uint16_t kEventAuditFailure = 16;

// The word of each type, as the hosts show it and the MIB names it.
struct EventTypeWord {
  uint16_t type;
  const char* word;
};
inline constexpr EventTypeWord kEventTypeWords[] = {
    {kEventSuccess, "success"},           {kEventError, "error"},
    {kEventWarning, "warning"},           {kEventInformation, "information"},
    {kEventAuditSuccess, "audit-success"}, {kEventAuditFailure, "audit-failure"},
};

// The word of `type`; null for a number the event log gives no type.
constexpr const char* EventTypeWordOf(uint16_t type) {
  for (const EventTypeWord& t : kEventTypeWords)
    if (t.type == type) return t.word;
  return nullptr;
}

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
