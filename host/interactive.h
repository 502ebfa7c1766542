// The interactive session: a prompt with line editing and history.
#pragma once

#include "host/session.h"

namespace mvxhost {

// Reads commands at a prompt until end of input or quit. A line that cannot
// be parsed is reported and skipped. Returns false when a command could not
// be carried out; *fatal is set when the run cannot go on.
bool RunInteractive(Session& session, bool* fatal);

}  // namespace mvxhost
