// The simulated event logs: every event with its virtual time and machine.
#pragma once

#include <cstdint>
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
void EventLogClear();

// Remote machines whose event logs can be reached (names compare without case).
void EventLogSetReachable(const std::vector<std::string>& machines);

// One JSON object a line, in the order reported.
std::string EventLogExportJsonLines();
// The line of one event, with its newline.
std::string EventLogExportLine(const LoggedEvent& event);

}  // namespace sim
