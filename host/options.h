// The host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/world.h"

namespace mvxhost {

struct Options {
  std::optional<std::string> machine;  // machine file; none: the built-in default machine
  std::optional<std::string> script;   // script file, "-" for stdin; none: interactive
  std::optional<std::string> library;  // agent library; none: found beside the executable
  sim::ClockMode clock = sim::ClockMode::Manual;  // resolved: manual with a script, real without
  double speed = 1.0;
  uint32_t settleLimitMs = 10000;
  std::optional<std::string> exportStore;
  std::optional<std::string> exportEvents;
  std::optional<std::string> exportMachine;
  bool help = false;
};

// Parses the arguments after the program name. Returns false with *error set
// to a message naming the option and what is wrong.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The usage text printed by --help and after an option error.
const char* UsageText();

}  // namespace mvxhost
