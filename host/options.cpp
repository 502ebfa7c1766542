#include "host/options.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "host/exit_status.h"
#include "host/script.h"

namespace mvxhost {
namespace {

constexpr uint32_t kMaxSettleLimitMs = 3600000;
// mvxsnmp's SET limit: reads wait behind a SET that holds the master, and
// past a minute no master is still waiting, whatever its configuration.
constexpr uint32_t kMaxSetLimitMs = 60000;
constexpr uint32_t kMaxQueue = 1000000;

enum class Opt : uint8_t {
  Machine, Script, Commands, Library, Clock, Speed, SettleLimit, ExportStore, ExportStoreJson, ExportEvents,
  ExportMachine, AgentX, Control, SetLimit, Queue, Json, Strict, Version, Help
};

// The programs that take an option, as bits.
constexpr uint8_t Bit(Program p) { return static_cast<uint8_t>(1u << static_cast<unsigned>(p)); }
constexpr uint8_t kHost = Bit(Program::Host);
constexpr uint8_t kSnmp = Bit(Program::Snmp);
constexpr uint8_t kWindows = Bit(Program::WindowsHost);
constexpr uint8_t kSession = kHost | kSnmp;  // the programs that run the simulated session
constexpr uint8_t kAll = kHost | kSnmp | kWindows;

// Every option of every program: the one table behind the parsers, the usage
// lines, --help and the man pages' synopsis. An option whose help differs
// between programs has a row for each.
struct OptInfo {
  const char* name;
  const char* alias;  // a second spelling, or null
  Opt opt;
  const char* value;  // the value's name ("FILE|-": a file or '-'), or null for a switch
  uint8_t programs;
  const char* help;
};

constexpr OptInfo kOptions[] = {
    {"--agentx", nullptr, Opt::AgentX, "SOCKET", kSnmp,
     "the master agent's AgentX socket (a path, or tcp:HOST:PORT); without it Net-SNMP's default"},
    {"--control", nullptr, Opt::Control, "FILE|-", kSnmp,
     "reads host commands line by line as they arrive, from a file or FIFO ('-': standard input)"},
    {"--set-limit", nullptr, Opt::SetLimit, "MS", kSnmp,
     "how long a SET may hold the master's request, below the master's agentxTimeout (default 500)"},
    {"--queue", nullptr, Opt::Queue, "N", kSnmp,
     "notifications kept, in order, while the master is away; when full the oldest go (default 1000)"},
    {"--machine", nullptr, Opt::Machine, "FILE", kSession,
     "the machine file (JSON); without it the built-in default machine"},
    {"--script", nullptr, Opt::Script, "FILE|-", kSession, "runs the commands of FILE ('-': standard input)"},
    {"--script", nullptr, Opt::Script, "FILE|-", kWindows,
     "runs the commands of FILE ('-', the default without -c: standard input)"},
    {"-c", "--command", Opt::Commands, "COMMANDS", kAll,
     "runs COMMANDS, separated by ';' or new lines ('start; show System')"},
    {"--library", nullptr, Opt::Library, "PATH", kSession,
     "the agent library; without it libmvxhlth.so beside the executable, in ../lib/mvxhost or in ../health"},
    {"--library", nullptr, Opt::Library, "PATH", kWindows,
     "the agent library; without it mvxhlth.dll beside the executable or in ..\\..\\health (the build tree)"},
    {"--clock", nullptr, Opt::Clock, "manual|real", kHost,
     "the virtual clock; default manual with --script or -c, real for an interactive session"},
    {"--clock", nullptr, Opt::Clock, "manual|real", kSnmp,
     "the virtual clock; default real, also with a script (a subagent serves for as long as it runs)"},
    {"--speed", nullptr, Opt::Speed, "X", kSession, "with the real clock, virtual time runs X times the wall clock"},
    {"--settle-limit", nullptr, Opt::SettleLimit, "MS", kSession,
     "real time a settle may take before a thread that never blocks is reported (default 10000)"},
    {"--export-store", nullptr, Opt::ExportStore, "FILE", kSession,
     "when the run ends, writes the store as .reg text"},
    {"--export-store-json", nullptr, Opt::ExportStoreJson, "FILE", kSession,
     "when the run ends, writes the store as JSON, decoded as show --json"},
    {"--export-events", nullptr, Opt::ExportEvents, "FILE", kSession,
     "when the run ends, writes the event log as JSON lines"},
    {"--export-machine", nullptr, Opt::ExportMachine, "FILE", kSession,
     "when the run ends, writes the machine's state as JSON"},
    {"--json", nullptr, Opt::Json, nullptr, kHost,
     "one JSON document per command on standard output (JSON Lines), nothing else there"},
    {"--strict", nullptr, Opt::Strict, nullptr, kSession,
     "an agent's failure result counts as a failed command (exit 1)"},
    {"--version", nullptr, Opt::Version, nullptr, kAll,
     "prints the program's and the agent's versions, the backend and the agent library it would load"},
    {"--help", "-h", Opt::Help, nullptr, kAll, "prints this help"},
};

struct ProgramInfo {
  const char* name;
  const char* about;  // the paragraph of --help under the usage
};

constexpr ProgramInfo kPrograms[] = {
    {"mvxhost",
     "The host of the health agent: builds a simulated machine, loads the agent library and drives it "
     "from a script, from -c, or from an interactive session (without --script and -c)."},
    {"mvxsnmp",
     "The AgentX subagent of the health agent: runs the host's session (simulated machine, agent library, "
     "clock), serves the store through MVX-HEALTH-MIB, carries SETs to the agent and sends its events as "
     "notifications. Without --script and -c it starts the agent, as a service would be started."},
    {"mvxhost",
     "The host of the health agent on Windows: loads mvxhlth.dll and drives its two exports from a script "
     "in the host's command language; a command that needs the simulated world is refused before anything "
     "runs."},
};

const ProgramInfo& Info(Program p) { return kPrograms[static_cast<size_t>(p)]; }
bool Takes(const OptInfo& o, Program p) { return (o.programs & Bit(p)) != 0; }
bool InUsage(const OptInfo& o) { return o.opt != Opt::Help && o.opt != Opt::Version; }

bool SetOnce(std::optional<std::string>* slot, const std::string& name, const std::string& value,
             std::string* error) {
  if (slot->has_value()) {
    *error = name + " given twice";
    return false;
  }
  if (value.empty()) {
    *error = name + " needs a non-empty value";
    return false;
  }
  *slot = value;
  return true;
}

std::string Form(const OptInfo& o) {
  std::string form = o.name;
  if (o.alias != nullptr) form += std::string(", ") + o.alias;
  if (o.value != nullptr) form += std::string(" ") + o.value;
  return form;
}

// Words of `text` on lines of at most 100 characters, the first starting with
// `lead`, the others with `indent`.
std::string Wrapped(std::string_view text, const std::string& lead, const std::string& indent) {
  constexpr size_t kWidth = 100;
  std::string out = lead;
  size_t column = lead.size();
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    if (!first && column + 1 + word.size() > kWidth) {
      out += "\n" + indent;
      column = indent.size();
      first = true;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out + "\n";
}

// Text for roff: a hyphen that is a minus sign is written \-.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

const OptInfo* Lookup(Program program, const std::string& name, bool* elsewhere) {
  *elsewhere = false;
  for (const OptInfo& o : kOptions) {
    if (name != o.name && (o.alias == nullptr || name != o.alias)) continue;
    if (Takes(o, program)) return &o;
    *elsewhere = true;
  }
  return nullptr;
}

}  // namespace

const char* ProgramName(Program program) { return Info(program).name; }

bool ParseOptions(Program program, const std::vector<std::string>& args, Options* options, std::string* error) {
  Options o;
  std::optional<std::string> clock, speed, settleLimit, setLimit, queue;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t eq = arg.find('=');
    const std::string name = arg.starts_with("--") ? arg.substr(0, eq) : arg;
    bool elsewhere = false;
    const OptInfo* info = Lookup(program, name, &elsewhere);
    if (info == nullptr) {
      if (elsewhere)
        *error = name + " is not an option of " + ProgramName(program);
      else
        *error = arg.starts_with("-") ? "unknown option " + name : "unexpected argument " + arg;
      return false;
    }
    std::string value;
    if (info->value != nullptr) {
      if (eq != std::string::npos && name.size() == eq) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *error = name + " needs a value";
        return false;
      }
    } else if (name.size() != arg.size()) {
      *error = name + " takes no value";
      return false;
    }
    bool ok = true;
    switch (info->opt) {
      case Opt::Machine: ok = SetOnce(&o.machine, name, value, error); break;
      case Opt::Script: ok = SetOnce(&o.script, name, value, error); break;
      case Opt::Commands: ok = SetOnce(&o.commands, name, value, error); break;
      case Opt::Library: ok = SetOnce(&o.library, name, value, error); break;
      case Opt::Clock: ok = SetOnce(&clock, name, value, error); break;
      case Opt::Speed: ok = SetOnce(&speed, name, value, error); break;
      case Opt::SettleLimit: ok = SetOnce(&settleLimit, name, value, error); break;
      case Opt::ExportStore: ok = SetOnce(&o.exportStore, name, value, error); break;
      case Opt::ExportStoreJson: ok = SetOnce(&o.exportStoreJson, name, value, error); break;
      case Opt::ExportEvents: ok = SetOnce(&o.exportEvents, name, value, error); break;
      case Opt::ExportMachine: ok = SetOnce(&o.exportMachine, name, value, error); break;
      case Opt::AgentX: ok = SetOnce(&o.agentx, name, value, error); break;
      case Opt::Control: ok = SetOnce(&o.control, name, value, error); break;
      case Opt::SetLimit: ok = SetOnce(&setLimit, name, value, error); break;
      case Opt::Queue: ok = SetOnce(&queue, name, value, error); break;
      case Opt::Json: o.json = true; break;
      case Opt::Strict: o.strict = true; break;
      case Opt::Version: o.version = true; break;
      case Opt::Help: o.help = true; break;
    }
    if (!ok) return false;
  }

  if (o.script && o.commands) {
    *error = "--script and -c both give the commands; use one";
    return false;
  }
  if (program == Program::WindowsHost && !o.Scripted()) o.script = "-";
  if (program == Program::Snmp && o.script == "-" && o.control == "-") {
    *error = "--script - and --control - cannot both read standard input";
    return false;
  }
  if (!clock) {
    o.clock = program == Program::Host && o.Scripted() ? ClockMode::Manual : ClockMode::Real;
  } else if (*clock == "manual") {
    o.clock = ClockMode::Manual;
  } else if (*clock == "real") {
    o.clock = ClockMode::Real;
  } else {
    *error = "--clock is manual or real, not " + *clock;
    return false;
  }
  if (speed) {
    double x = 0;
    const char* end = speed->data() + speed->size();
    const auto [ptr, ec] = std::from_chars(speed->data(), end, x);
    if (ec != std::errc{} || ptr != end || !std::isfinite(x) || x <= 0) {
      *error = "--speed is a positive number, not " + *speed;
      return false;
    }
    if (o.clock != ClockMode::Real) {
      *error = "--speed applies to the real clock only (add --clock real)";
      return false;
    }
    o.speed = x;
  }
  if (settleLimit) {
    const std::optional<uint64_t> ms = ParseUnsigned(*settleLimit, kMaxSettleLimitMs);
    if (!ms || *ms == 0) {
      *error = "--settle-limit is a number of milliseconds from 1 to " + std::to_string(kMaxSettleLimitMs) +
               ", not " + *settleLimit;
      return false;
    }
    o.settleLimitMs = static_cast<uint32_t>(*ms);
  }
  if (setLimit) {
    const std::optional<uint64_t> ms = ParseUnsigned(*setLimit, kMaxSetLimitMs);
    if (!ms || *ms == 0) {
      *error = "--set-limit is a number of milliseconds from 1 to " + std::to_string(kMaxSetLimitMs) + ", not " +
               *setLimit;
      return false;
    }
    o.setLimitMs = static_cast<uint32_t>(*ms);
  }
  if (queue) {
    const std::optional<uint64_t> n = ParseUnsigned(*queue, kMaxQueue);
    if (!n || *n == 0) {
      *error = "--queue is a number of notifications from 1 to " + std::to_string(kMaxQueue) + ", not " + *queue;
      return false;
    }
    o.queueLimit = static_cast<uint32_t>(*n);
  }
  *options = std::move(o);
  return true;
}

std::string UsageText(Program program) {
  // The options in table order, wrapped under the first; then --help and
  // --version on a line of their own.
  const std::string name = ProgramName(program);
  std::string out = "usage: " + name;
  const std::string indent(out.size() + 1, ' ');
  size_t width = out.size();
  constexpr size_t kWidth = 100;
  for (const OptInfo& o : kOptions) {
    if (!Takes(o, program) || !InUsage(o)) continue;
    const std::string item = std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : "") + "]";
    if (width + item.size() > kWidth) {
      out += "\n" + indent;
      width = indent.size();
      out += item.substr(1);
      width += item.size() - 1;
      continue;
    }
    out += item;
    width += item.size();
  }
  return out + "\n" + std::string(7, ' ') + name + " --help | --version\n";
}

std::string HelpText(Program program) {
  std::string out = UsageText(program) + "\n" + Wrapped(Info(program).about, "", "") + "\nOptions:\n";
  for (const OptInfo& o : kOptions)
    if (Takes(o, program)) out += "  " + Form(o) + "\n" + Wrapped(o.help, "      ", "      ");
  out += "\nEvery option takes its value as the next argument or after '=' (--script=tour.mvx), once.\n"
         "The command 'help' lists the commands and 'help set' the SET types.\n\nExit status:\n";
  for (const ExitStatusInfo& e : kExitStatuses)
    out += Wrapped(e.meaning, "  " + std::to_string(e.status) + "  ", "     ");
  return out;
}

std::string ManSynopsis(Program program) {
  // Each option bold in brackets; a value's names italic, or bold when they
  // are the words to type (manual|real), with the bars between them roman.
  const std::string name = Roff(ProgramName(program));
  std::string out = ".B " + name + "\n";
  for (const OptInfo& o : kOptions) {
    if (!Takes(o, program) || !InUsage(o)) continue;
    if (o.value == nullptr) {
      out += ".RB [ " + Roff(o.name) + " ]\n";
      continue;
    }
    out += ".RB [ " + Roff(o.name) + "\n";
    const std::string_view value = o.value;
    const bool words = value.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
    std::string line = words ? ".BR" : ".IR";
    for (size_t start = 0;;) {
      const size_t bar = value.find('|', start);
      line += " " + Roff(value.substr(start, bar == std::string_view::npos ? bar : bar - start));
      if (bar == std::string_view::npos) break;
      line += " |";
      start = bar + 1;
    }
    out += line + " ]\n";
  }
  return out + ".br\n.B " + name + "\n.BR \\-\\-help \" | \" \\-\\-version\n";
}

}  // namespace mvxhost
