// The simulated event logs: every event with its virtual time and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct LoggedEvent {
  uint64_t timeMs = 0;
  std::string machine;  // "" for the local log, else the remote machine's name
  std::string source;
  uint16_t type = 0;
  uint16_t category = 0;
  uint32_t id = 0;
  std::vector<std::string> strings;
  std::vector<uint8_t> data;
};

std::vector<LoggedEvent> EventLogEntries();
// The events after the first `skip`, in order.
std::vector<LoggedEvent> EventLogEntriesAfter(size_t skip);
void EventLogClear();

// Called after each event is reported, on the reporting thread and outside
// the log's lock, so that a reader can wait for events instead of looking
// for them; it must return at once. An empty function removes it. It belongs
// to the current world.
void EventLogOnReport(std::function<void()> listener);

// Remote machines whose event logs can be reached (names compare without case).
void EventLogSetReachable(const std::vector<std::string>& machines);

// One JSON object a line, in the order reported.
std::string EventLogExportJsonLines();
// The line of one event, with its newline.
std::string EventLogExportLine(const LoggedEvent& event);

}  // namespace sim
