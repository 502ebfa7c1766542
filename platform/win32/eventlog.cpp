// The event log through the ANSI event source calls, locally and on remote
// machines by server name.
#include <windows.h>

#include "platform/eventlog.h"

namespace plat {
namespace {

HANDLE ToHandle(EventSource source) { return reinterpret_cast<HANDLE>(source); }

}  // namespace

EventSource EventLogRegisterSource(const char* server, const char* source) {
  const char* machine = server != nullptr && server[0] != '\0' ? server : nullptr;
  return reinterpret_cast<EventSource>(RegisterEventSourceA(machine, source));
}

bool EventLogReport(EventSource source, uint16_t type, uint16_t category, uint32_t eventId,
                    const char* const* strings, uint16_t stringCount, const void* data,
                    uint32_t dataSize) {
  if ((strings == nullptr && stringCount != 0) || (data == nullptr && dataSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The strings and the data are only read; the call's parameters are not
  // const.
  return ReportEventA(ToHandle(source), type, category, eventId, nullptr, stringCount, dataSize,
                      const_cast<LPCSTR*>(strings), const_cast<void*>(data)) != FALSE;
}

bool EventLogDeregisterSource(EventSource source) {
  return DeregisterEventSource(ToHandle(source)) != FALSE;
}

}  // namespace plat
