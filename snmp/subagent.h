// The Net-SNMP side: the AgentX session with the master agent, the handler of
// the module's subtree and the notifications.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/sim/eventlog_control.h"
#include "snmp/set_job.h"

namespace mvxsnmp {

struct SubagentConfig {
  std::string socket;  // the master's AgentX socket; empty: Net-SNMP's default
  // How long a SET may hold the master's request: less than the master's
  // own AgentX time-out (one second by default).
  std::chrono::milliseconds setLimit{500};
  // Notifications kept while the master is away.
  size_t queueLimit = 1000;
  // Hands a SET's calls to the agent's thread.
  std::function<void(std::shared_ptr<SetJob>)> submit;
  SetJob::Accepted accepted;
};

// Connects to the master and registers the module's subtree. The master may
// come later, or go and come back: the session tries again every second.
// False with *error when the library cannot be set up.
bool SubagentStart(const SubagentConfig& config, std::string* error);

// Queues the event's notification (mvxEventNotification) and sends what is
// queued, in order, while the master is there.
void SubagentNotify(const sim::LoggedEvent& event);
// Sends what is queued while the master is there.
void SubagentFlush();
// Whether notifications wait while the master is there (one in flight
// included).
bool SubagentSending();

void SubagentStop();

}  // namespace mvxsnmp
