// mvxsnmp's command line: the host's options, and where the master agent and
// the control channel are.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/options.h"

namespace mvxsnmp {

struct Options {
  mvxhost::Options host;               // --machine, --script, --library, --clock, --speed, ...
  std::optional<std::string> agentx;   // the master's AgentX socket; none: Net-SNMP's default
  std::optional<std::string> control;  // host commands as they arrive: a file or FIFO, "-" for stdin
};

// Parses the arguments after the program name. The clock is real unless
// --clock says otherwise, with or without a script. False with *error.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

const char* UsageText();

}  // namespace mvxsnmp
