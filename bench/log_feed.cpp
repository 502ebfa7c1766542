/*
 * Feeds the simulated machine's error logs while keeping its own record of each log's head, newest
 * entry and entry kinds. The constructor takes that record once from the machine's exported state,
 * and each arrival then advances it without reading the machine again. So a feed must stay with
 * the machine it was built from, and nothing else may add entries to those logs in between.
 */
#include "bench/log_feed.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace mvxbench {
namespace {

uint32_t Stamp(const LogEntry& e) { return e[1] | (uint32_t{e[2]} << 8) | (uint32_t{e[3]} << 16); }

LogEntry WithStamp(LogEntry e, uint32_t stamp) {
  e[1] = static_cast<uint8_t>(stamp);
  e[2] = static_cast<uint8_t>(stamp >> 8);
  e[3] = static_cast<uint8_t>(stamp >> 16);
  return e;
}

// An entry as the machine's state gives it: hex digit pairs.
LogEntry FromHex(const std::string& text) {
  LogEntry e{};
  if (text.size() != 2 * e.size()) throw std::runtime_error("a log entry that is not 8 bytes: " + text);
  for (size_t i = 0; i < e.size(); ++i)
    e[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return e;
}

bool Put(machine::Machine& m, uint32_t log, uint32_t slot, const LogEntry& e, bool makeHead) {
  uint8_t bytes[mvx::kLogEntrySize];
  std::copy(e.begin(), e.end(), bytes);
  return m.SetLogEntry(log, slot, bytes, makeHead);
}

}  // namespace

LogEntry OneHourLater(const LogEntry& entry) {
  uint32_t hour = Stamp(entry) & 0x1F, day = (Stamp(entry) >> 5) & 0x1F;
  uint32_t month = (Stamp(entry) >> 10) & 0x0F, year = (Stamp(entry) >> 14) & 0x7F;
  // Only hour 0 of a few days makes a zero byte while the year's high bits
  // hold: a couple of steps find a stamp without one.
  for (int step = 0; step < 48; ++step) {
    // Days stop at 28, so the date exists in every month. From day 7, hour 23, the next step gives
    // day 8, hour 0, whose low byte is 0 (8 << 5 is 256), so hour 1 is returned instead.
    if (++hour > 23) {
      hour = 0;
      if (++day > 28) {
        day = 1;
        if (++month > 12) {
          month = 1;
          year = (year + 1) & 0x7F;
        }
      }
    }
    const LogEntry later = WithStamp(entry, hour | day << 5 | month << 10 | year << 14);
    if (later[1] != 0 && later[2] != 0 && later[3] != 0) return later;
  }
  throw std::logic_error("no later time stamp without a zero byte");
}

LogFeed::LogFeed(const machine::Machine& m) {
  const nlohmann::ordered_json state = m.ExportState();
  for (const auto& [name, number] :
       {std::pair{"critical", mvx::kLogCritical}, std::pair{"corrected", mvx::kLogCorrected}}) {
    const nlohmann::ordered_json& l = state.at("error_logs").at(name);
    Log log;
    log.number = number;
    log.slots = l.at("slots").get<uint32_t>();
    log.head = l.at("head").get<uint32_t>();
    for (const auto& [slot, hex] : l.at("entries").items()) {
      log.kinds.push_back(FromHex(hex.get<std::string>()));
      if (std::stoul(slot) == log.head) log.newest = log.kinds.back();
    }
    // Leaving out empty logs keeps both remainders in ArriveIn from dividing by zero.
    if (!log.kinds.empty() && log.slots > 0) logs_.push_back(std::move(log));
  }
}

void LogFeed::ArriveIn(machine::Machine& m, Log& log) {
  const uint32_t slot = (log.head + 1) % log.slots;
  const auto held = static_cast<uint32_t>(log.kinds.size());
  // With 16 slots, head 4 and 5 entries held, the new slot is 5 and slot (5 + 16 - 5) % 16 = 0 is
  // cleared, leaving 1 to 5 in use. Adding log.slots first keeps the unsigned subtraction from
  // wrapping.
  if (held < log.slots && !Put(m, log.number, (slot + log.slots - held) % log.slots, LogEntry{}, false))
    throw std::runtime_error("cannot clear a log entry");
  // The kind's old stamp is replaced by the newest entry's before the hour is added, so stamps
  // keep advancing when the kinds start over.
  const LogEntry entry = OneHourLater(WithStamp(log.kinds[log.arrived++ % held], Stamp(log.newest)));
  if (!Put(m, log.number, slot, entry, true)) throw std::runtime_error("cannot add a log entry");
  log.head = slot;
  log.newest = entry;
}

mvx::HealthEventRecord LogFeed::Arrive(machine::Machine& m) {
  mvx::HealthEventRecord event{};
  for (Log& log : logs_) {
    ArriveIn(m, log);
    if (log.number == mvx::kLogCritical) event.critErrCount = 1;
    if (log.number == mvx::kLogCorrected) event.corrErrCount = 1;
  }
  return event;
}

}  // namespace mvxbench
