// The host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/world.h"

namespace mvxhost {

struct Options {
  std::optional<std::string> machine;   // machine file; none: the built-in default machine
  std::optional<std::string> script;    // script file, "-" for stdin
  std::optional<std::string> commands;  // -c: commands separated by ';'
  std::optional<std::string> library;   // agent library; none: found beside the executable
  sim::ClockMode clock = sim::ClockMode::Manual;  // resolved: manual with a script, real without
  double speed = 1.0;
  uint32_t settleLimitMs = 10000;
  std::optional<std::string> exportStore;
  std::optional<std::string> exportStoreJson;
  std::optional<std::string> exportEvents;
  std::optional<std::string> exportMachine;
  bool json = false;     // one JSON document per command on standard output
  bool strict = false;   // an agent's failure result fails the run
  bool help = false;
  bool version = false;

  // Commands come from a script or -c; otherwise the session is interactive.
  bool Scripted() const { return script.has_value() || commands.has_value(); }
};

// Parses the arguments after the program name. Returns false with *error set
// to a message naming the option and what is wrong.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The usage lines, printed after an option error.
std::string UsageText();

// The full --help text: the usage, then every option with what it does, the
// exit statuses.
std::string HelpText();

// One line of each option in --help: its forms and value ("--machine FILE").
std::vector<std::string> OptionForms();

}  // namespace mvxhost
