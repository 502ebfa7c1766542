// Event reporting to the local event log and to every machine of the
// "Destination" setting.
#pragma once

#include <cstdint>

#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/eventlog.h"

namespace mvx {

// The event source every event is reported under.
inline constexpr char kEventSourceName[] = "Lumenar Agents";

// The event type of a code, from its severity bits 31-30: success, information,
// warning, error.
constexpr uint16_t EventTypeOf(uint32_t code) {
  constexpr uint16_t kBySeverity[4] = {plat::kEventSuccess, plat::kEventInformation,
                                       plat::kEventWarning, plat::kEventError};
  return kBySeverity[code >> 30];
}

// The event category of a code: bits 15-8.
constexpr uint16_t EventCategoryOf(uint32_t code) { return static_cast<uint16_t>((code >> 8) & 0xFF); }

// Reports `code` with the optional insertion string `text` and `value` as raw
// data (none when 0). A code without the facility bits is reported as
// evt::kBadCommand with the code as its data. Never fails its caller: returns
// nonzero when the event reached the local log, 0 otherwise. Any thread, any
// time.
uint32_t MvxMgmtReportError(uint32_t code, const char* text, uint32_t value);

}  // namespace mvx
