// The event log as people read it: each entry with its code's message text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/eventlog_control.h"

namespace mvxhost {

// The name of an event type number ("error", "warning", ...).
std::string EventTypeName(uint16_t type);

// The message the event viewer shows for `event`: its code's text with %1 to
// %9 replaced by the insertion strings, or empty when the code has none.
std::string EventMessageFor(const sim::LoggedEvent& event);

// Writes the entries, numbered from 1.
void WriteEvents(const std::vector<sim::LoggedEvent>& events, std::ostream& out);

}  // namespace mvxhost
