#include "snmp/notification_queue.h"

#include <utility>

namespace mvxsnmp {

bool NotificationQueue::Push(sim::LoggedEvent event) {
  bool dropped = false;
  if (events_.size() >= limit_) {
    events_.pop_front();
    ++dropped_;
    dropped = true;
  }
  events_.push_back(std::move(event));
  return dropped;
}

}  // namespace mvxsnmp
