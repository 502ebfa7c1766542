// The command lines of the three front ends: mvxhost, mvxsnmp and the
// Windows host. One table of options lies behind the parser, the usage
// lines, --help and the man pages' synopsis of every program; each row names
// the programs that take it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvxhost {

enum class Program : uint8_t {
  Host,         // mvxhost on Linux: the simulated world and machine
  Snmp,         // mvxsnmp: the AgentX subagent running the host's session
  WindowsHost,  // mvxhost.exe: the agent on the system's own platform
};

// The program's name as it prints it before its messages ("mvxhost").
const char* ProgramName(Program program);

enum class ClockMode : uint8_t { Manual, Real };

// What mvxhost does: a session (a script, -c or the prompt), or one of its
// one-shot commands (host/one_shot.h).
enum class Action : uint8_t { Session, Inventory, Health, Check };

struct Options {
  std::optional<std::string> machine;   // machine file; none: the built-in default machine
  std::optional<std::string> script;    // script file, "-" for stdin
  std::optional<std::string> commands;  // -c: commands separated by ';'
  std::optional<std::string> library;   // agent library; none: found beside the executable
  ClockMode clock = ClockMode::Manual;  // resolved from --clock and the program's default
  double speed = 1.0;
  uint32_t settleLimitMs = 10000;
  std::optional<std::string> exportStore;
  std::optional<std::string> exportStoreJson;
  std::optional<std::string> exportEvents;
  std::optional<std::string> exportMachine;
  std::optional<std::string> agentx;    // mvxsnmp: the master's AgentX socket; none: Net-SNMP's default
  std::optional<std::string> control;   // mvxsnmp: host commands as they arrive, a file or FIFO, "-" for stdin
  uint32_t setLimitMs = 500;            // mvxsnmp: how long a SET may hold the master's request
  uint32_t queueLimit = 1000;           // mvxsnmp: notifications kept while the master is away
  bool json = false;     // one JSON document per command on standard output
  bool strict = false;   // an agent's failure result fails the run
  bool quiet = false;    // mvxhost: no echo, no success lines, no lines of the agent's own
  Action action = Action::Session;
  std::optional<std::string> group;     // inventory GROUP
  std::optional<std::string> checks;    // check --checks LIST
  std::vector<std::string> warnings;    // check --warning LABEL=RANGE, each given
  std::vector<std::string> criticals;   // check --critical LABEL=RANGE, each given
  double timeoutSeconds = 30;           // check --timeout: UNKNOWN after this long
  bool help = false;
  bool version = false;

  // Commands come from a script or -c; otherwise the session is interactive
  // (mvxhost) or only starts the agent (mvxsnmp).
  bool Scripted() const { return script.has_value() || commands.has_value(); }
};

// The words of mvxhost's one-shot commands, as the command line takes them.
const char* ActionWord(Action action);

// Whether mvxhost's arguments ask for check (its word the first argument
// that is neither an option nor an option's value), also when they do not
// parse: a monitoring plugin answers bad arguments with UNKNOWN.
bool NamesCheck(const std::vector<std::string>& args);

// Parses the arguments after the program name by the options `program`
// takes; mvxhost also takes one command word (inventory [GROUP], health,
// check) among them, and the options of check after it. Returns false with *error set to a message naming the option and
// what is wrong. Clock defaults: mvxhost runs the manual clock with a script
// and the real one without; mvxsnmp serves on the real clock unless --clock
// says otherwise; the Windows host has only the system's clock. The Windows
// host reads its script from standard input when given none.
bool ParseOptions(Program program, const std::vector<std::string>& args, Options* options, std::string* error);

// The usage lines, printed after an option error.
std::string UsageText(Program program);

// The full --help text: the usage, what the program is, every option with
// what it does, the exit statuses.
std::string HelpText(Program program);

// The SYNOPSIS section of the program's man page, as roff lines.
std::string ManSynopsis(Program program);

}  // namespace mvxhost
