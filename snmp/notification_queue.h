// Notifications waiting for the master: in the order their events were
// reported, at most a fixed number of them. When it is full the oldest goes,
// and is counted, so that a master away for long costs bounded memory and
// what it gets on its return is the latest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/sim/eventlog_control.h"

namespace mvxsnmp {

class NotificationQueue {
 public:
  // At least one is kept.
  explicit NotificationQueue(size_t limit) : limit_(limit > 0 ? limit : 1) {}

  // Adds one at the back; true when the oldest was dropped to make room.
  bool Push(sim::LoggedEvent event);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const sim::LoggedEvent& front() const { return entries_.front().event; }
  // The front's number: each one pushed has the next, so that one sent (and
  // then dropped from a full queue) is not taken for the one after it.
  uint64_t frontNumber() const { return entries_.front().number; }
  void pop() { entries_.pop_front(); }
  // Dropped since the start.
  uint64_t dropped() const { return dropped_; }

 private:
  struct Entry {
    uint64_t number;
    sim::LoggedEvent event;
  };
  const size_t limit_;
  std::deque<Entry> entries_;
  uint64_t pushed_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace mvxsnmp
