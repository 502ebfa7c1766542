// The Net-SNMP side: the AgentX session with the master agent, the handler of
// the module's subtree and the notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "health/subservice.h"
#include "platform/sim/eventlog_control.h"

namespace mvxsnmp {

// Carries one SET to the agent; false when it could not be carried out.
using SetFunction = std::function<bool(uint32_t type, const mvx::SetInstance* instance,
                                       const mvx::SetValue* value, uint32_t* result)>;

// Connects to the master at `socket` (empty: Net-SNMP's default) and
// registers the module's subtree. The master may come later: the session
// retries every few seconds. False with *error when the library cannot be set up.
bool SubagentStart(const std::string& socket, SetFunction set, std::string* error);

// Sends the event as mvxEventNotification through the master.
void SubagentNotify(const sim::LoggedEvent& event);

void SubagentStop();

}  // namespace mvxsnmp
