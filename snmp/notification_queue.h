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
  bool empty() const { return events_.empty(); }
  size_t size() const { return events_.size(); }
  const sim::LoggedEvent& front() const { return events_.front(); }
  void pop() { events_.pop_front(); }
  // Dropped since the start.
  uint64_t dropped() const { return dropped_; }

 private:
  const size_t limit_;
  std::deque<sim::LoggedEvent> events_;
  uint64_t dropped_ = 0;
};

}  // namespace mvxsnmp
