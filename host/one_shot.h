// mvxhost's one-shot commands, in the way of the field's tools: the machine
// powered on, the agent started, the commands of --script or -c carried out
// unseen (a scripted fault, an event), the answer printed, the agent stopped.
//
//   mvxhost inventory [GROUP]   the inventory records (all, or the keys GROUP names)
//   mvxhost health              each health object's condition, as a table
//   mvxhost check               the same as a monitoring plugin: one status
//                               line with performance data, exit 0 to 3
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/health_check.h"
#include "host/options.h"
#include "host/script.h"
#include "host/session.h"

namespace mvxhost {

// Carries out the one-shot command of `options` on a session that Start
// made ready, with `script` run first; the answer goes to `out`, messages to
// `err`. Returns the exit status: for inventory and health 0, or 1 when a
// command failed or GROUP names no key; for check the plugin's state.
// *fatal is set when an agent thread never blocks (the session cannot be
// shut down then).
int RunOneShot(const Options& options, Session& session, const std::vector<Command>& script,
               const std::string& scriptName, std::ostream& out, std::ostream& err, bool* fatal);

// What check judges, from its options (--checks, --warning, --critical);
// false with *error saying what is wrong.
bool MakeCheckPlan(const Options& options, CheckPlan* plan, std::string* error);

// The plugin's answer to input it cannot use (a bad option, a machine file
// that cannot be read): "MVXHLTH UNKNOWN: MESSAGE", exit status 3.
std::string CheckUnknownLine(const std::string& message);
inline constexpr int kCheckUnknownStatus = 3;

}  // namespace mvxhost
