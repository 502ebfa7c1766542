#include "host/options.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "host/exit_status.h"
#include "host/script.h"

namespace mvxhost {
namespace {

constexpr uint32_t kMaxSettleLimitMs = 3600000;

enum class Opt : uint8_t {
  Machine, Script, Commands, Library, Clock, Speed, SettleLimit, ExportStore, ExportStoreJson, ExportEvents,
  ExportMachine, Json, Strict, Version, Help
};

// Every option: the one table behind the parser, the usage and --help.
struct OptInfo {
  const char* name;
  const char* alias;  // a second spelling, or null
  Opt opt;
  const char* value;  // the value's name, or null for a switch
  const char* help;
};

constexpr OptInfo kOptions[] = {
    {"--machine", nullptr, Opt::Machine, "FILE|-",
     "the machine file (JSON; '-': standard input); without it the built-in default machine"},
    {"--script", nullptr, Opt::Script, "FILE|-", "runs the commands of FILE ('-': standard input)"},
    {"-c", "--command", Opt::Commands, "COMMANDS",
     "runs COMMANDS, separated by ';' or new lines ('start; show System')"},
    {"--library", nullptr, Opt::Library, "PATH",
     "the agent library; without it libmvxhlth.so beside the executable, in ../lib/mvxhost or in ../health"},
    {"--clock", nullptr, Opt::Clock, "manual|real",
     "the virtual clock; default manual with --script or -c, real for an interactive session"},
    {"--speed", nullptr, Opt::Speed, "X", "with the real clock, virtual time runs X times the wall clock"},
    {"--settle-limit", nullptr, Opt::SettleLimit, "MS",
     "real time a settle may take before a thread that never blocks is reported (default 10000)"},
    {"--export-store", nullptr, Opt::ExportStore, "FILE", "when the run ends, writes the store as .reg text"},
    {"--export-store-json", nullptr, Opt::ExportStoreJson, "FILE",
     "when the run ends, writes the store as JSON, decoded as show --json"},
    {"--export-events", nullptr, Opt::ExportEvents, "FILE", "when the run ends, writes the event log as JSON lines"},
    {"--export-machine", nullptr, Opt::ExportMachine, "FILE", "when the run ends, writes the machine's state as JSON"},
    {"--json", nullptr, Opt::Json, nullptr,
     "one JSON document per command on standard output (JSON Lines), nothing else there"},
    {"--strict", nullptr, Opt::Strict, nullptr, "an agent's failure result counts as a failed command (exit 1)"},
    {"--version", nullptr, Opt::Version, nullptr, "prints the host's and the agent's versions and the backend"},
    {"--help", "-h", Opt::Help, nullptr, "prints this help"},
};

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

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  Options o;
  std::optional<std::string> clock, speed, settleLimit;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t eq = arg.find('=');
    const std::string name = arg.starts_with("--") ? arg.substr(0, eq) : arg;
    const OptInfo* info = nullptr;
    for (const OptInfo& candidate : kOptions)
      if (name == candidate.name || (candidate.alias != nullptr && name == candidate.alias)) info = &candidate;
    if (info == nullptr) {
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
  if (o.machine == "-" && o.script == "-") {
    *error = "--machine - and --script - both read standard input; give one of them a file";
    return false;
  }
  if (o.machine == "-" && !o.Scripted()) {
    *error = "--machine - reads standard input, where an interactive session would read its commands; "
             "give them with --script FILE or -c";
    return false;
  }
  if (!clock) {
    o.clock = o.Scripted() ? sim::ClockMode::Manual : sim::ClockMode::Real;
  } else if (*clock == "manual") {
    o.clock = sim::ClockMode::Manual;
  } else if (*clock == "real") {
    o.clock = sim::ClockMode::Real;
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
    if (o.clock != sim::ClockMode::Real) {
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
  *options = std::move(o);
  return true;
}

std::string UsageText() {
  // The switches on the first line, then the options with values, wrapped.
  std::string out = "usage: mvxhost";
  size_t width = out.size();
  constexpr size_t kWidth = 100;
  constexpr char kIndent[] = "              ";  // under the first option
  for (const OptInfo& o : kOptions) {
    if (o.opt == Opt::Help || o.opt == Opt::Version) continue;
    const std::string item = std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : "") + "]";
    if (width + item.size() > kWidth) {
      out += std::string("\n") + kIndent;
      width = sizeof kIndent - 1;
    }
    out += item;
    width += item.size();
  }
  return out + "\n       mvxhost --help | --version\n";
}

std::vector<std::string> OptionForms() {
  std::vector<std::string> out;
  for (const OptInfo& o : kOptions) out.push_back(Form(o));
  return out;
}

std::string HelpText() {
  std::string out = UsageText();
  out += "\nThe host of the health agent: builds a simulated machine, loads the agent library and drives it\n"
         "from a script, from -c, or from an interactive session (without --script and -c).\n\nOptions:\n";
  for (const OptInfo& o : kOptions) out += "  " + Form(o) + "\n" + Wrapped(o.help, "      ", "      ");
  out += "\nEvery option takes its value as the next argument or after '=' (--script=tour.mvx), once.\n"
         "In a session, 'help' lists the commands and 'help set' the SET types.\n\nExit status:\n";
  for (const ExitStatusInfo& e : kExitStatuses)
    out += Wrapped(e.meaning, "  " + std::to_string(e.status) + "  ", "     ");
  return out;
}

}  // namespace mvxhost
