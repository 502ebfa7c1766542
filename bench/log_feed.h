// New error log entries for the pass benchmarks, as the hardware adds them
// before it reports a health event: each arrival puts one new entry into
// each log, in the slot after the head, and makes it the head.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hlthif/hlthreq.h"
#include "machine/machine.h"

namespace mvxbench {

using LogEntry = std::array<uint8_t, mvx::kLogEntrySize>;

// An entry's time stamp one hour later (bytes 1 to 3: hour bits 0-4, day
// 5-9, month 10-13, year 14-20), skipping any stamp with a zero byte, which
// would mark the slot empty.
LogEntry OneHourLater(const LogEntry& entry);

// Each log keeps the number of entries it held at first: a full log loses
// its oldest entry to the new one, as the hardware's ring does; one with
// free slots has its oldest entry cleared, so that every pass meets a log of
// the same size. The new entries take their kinds (type and data bytes) from
// the log's first entries in turn, each one hour after the newest.
class LogFeed {
 public:
  explicit LogFeed(const machine::Machine& m);

  // One new entry in each log that holds entries; the counts for the
  // health event that reports them.
  mvx::HealthEventRecord Arrive(machine::Machine& m);

 private:
  struct Log {
    uint32_t number = 0;  // mvx::kLogCritical or mvx::kLogCorrected
    uint32_t slots = 0;
    uint32_t head = 0;
    std::vector<LogEntry> kinds;  // the first entries, in slot order
    LogEntry newest{};
    uint64_t arrived = 0;
  };
  void ArriveIn(machine::Machine& m, Log& log);

  std::vector<Log> logs_;
};

}  // namespace mvxbench
