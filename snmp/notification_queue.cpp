#include "snmp/notification_queue.h"

#include <utility>

namespace mvxsnmp {

bool NotificationQueue::Push(sim::LoggedEvent event) {
  bool dropped = false;
  if (entries_.size() >= limit_) {
    entries_.pop_front();
    ++dropped_;
    dropped = true;
  }
  entries_.push_back({pushed_++, std::move(event)});
  return dropped;
}

}  // namespace mvxsnmp
