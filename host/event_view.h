// The event log as people read it: each entry with its code's message text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/eventlog_control.h"

namespace mvxhost {

// The name of an event type number ("error", "warning", ...).
std::string EventTypeName(uint16_t type);

// The message the event viewer shows for `event`: its code's text with %1 to
// %9 replaced by the insertion strings, or empty when the code has none.
std::string EventMessageFor(const sim::LoggedEvent& event);

// A time of the virtual clock as people read it: the date in ISO 8601
// ("1995-03-15T13:01:00", with ".500" for a part of a second) when the
// machine gives the wall-clock time it starts at (`clockStart`,
// "YYYY-MM-DDTHH:MM:SS"), else the milliseconds since power-on ("60000 ms").
std::string VirtualTimeText(uint64_t ms, const std::string& clockStart);

// Writes the entries, numbered from 1, each at its virtual time.
void WriteEvents(const std::vector<sim::LoggedEvent>& events, const std::string& clockStart, std::ostream& out);

// One event as the events export writes it, with what `events` prints beside
// the numbers: "name" (the symbolic name, "" when the code has none),
// "type_name" and "text" (the message, "" when the code has none).
nlohmann::ordered_json EventJson(const sim::LoggedEvent& event);

// The events export: EventJson of each entry, one a line.
std::string EventsJsonLines(const std::vector<sim::LoggedEvent>& events);

}  // namespace mvxhost
