// mvxsnmp's command line: the host's options, and where the master agent and
// the control channel are.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/options.h"

namespace mvxsnmp {

struct Options {
  mvxhost::Options host;               // --machine, --script, --library, --clock, --speed, ...
  std::optional<std::string> agentx;   // the master's AgentX socket; none: Net-SNMP's default
  std::optional<std::string> control;  // host commands as they arrive: a file or FIFO, "-" for stdin
  // --set-limit MS: how long a SET may hold the master's request (below the
  // master's AgentX time-out, one second by default).
  std::chrono::milliseconds setLimit{500};
  // --queue N: notifications kept while the master is away.
  size_t queueLimit = 1000;
};

// Parses the arguments after the program name. The clock is real unless
// --clock says otherwise, with or without a script. False with *error.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

const char* UsageText();

}  // namespace mvxsnmp
