// The host's line to the machine process behind the health driver: the
// script commands that change the machine, and the wait for the agent to
// settle (machine/win32/control.h).
#pragma once

#include <string>

#include "host/script.h"

namespace mvxhost::win32 {

// Carries `command` (event, log, ev, settle) to the machine; the machine's
// answer ("ok" or "error TEXT"), or "error ..." when it cannot be reached.
std::string TellMachine(const Command& command);

// Sends one control message as it is; the answer, as TellMachine's.
std::string SendToMachine(const std::string& message);

// True when a machine process serves its control pipe.
bool MachineServed();

}  // namespace mvxhost::win32
