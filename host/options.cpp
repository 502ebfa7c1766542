/*
 * Turns the command lines of three programs into an Options value, and writes their usage, help
 * and man synopsis from the same table, kOptions. ParseOptions finds each argument's row through
 * Lookup and stores its text; numbers, the clock and conflicts between options are settled after
 * the last argument, so those tests do not depend on the order typed. The caller's Options is
 * written at the very end, so a failed parse leaves it alone. UsageText, HelpText and ManSynopsis
 * walk the table in its own order, which makes a new row appear in all the texts that apply.
 */
#include "host/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <string_view>

#include "host/exit_status.h"
#include "host/script.h"

namespace mvxhost {
namespace {

// An hour. This and the other upper limits here fit in 32 bits, which is what lets ParseOptions
// narrow the parsed 64-bit numbers with a plain cast.
constexpr uint32_t kMaxSettleLimitMs = 3600000;
// mvxsnmp's SET limit: reads wait behind a SET that holds the master, and
// past a minute no master is still waiting, whatever its configuration.
constexpr uint32_t kMaxSetLimitMs = 60000;
constexpr uint32_t kMaxQueue = 1000000;

// A new value needs a row in kOptions and a case in the switch of ParseOptions, which has no
// default. Two rows may share a value when just the help or the value's name differs, as for
// --script.
enum class Opt : uint8_t {
  Machine, Script, Commands, Library, Clock, Speed, SettleLimit, ExportStore, ExportStoreJson, ExportEvents,
  ExportMachine, AgentX, Control, SetLimit, Queue, Json, Strict, Quiet, Checks, Warning, Critical, Timeout,
  Version, Help
};

// The programs that take an option, as bits.
constexpr uint8_t Bit(Program p) { return static_cast<uint8_t>(1u << static_cast<unsigned>(p)); }
constexpr uint8_t kHost = Bit(Program::Host);
constexpr uint8_t kSnmp = Bit(Program::Snmp);
constexpr uint8_t kWindows = Bit(Program::WindowsHost);
constexpr uint8_t kSession = kHost | kSnmp;  // the programs that run the simulated session
constexpr uint8_t kAll = kHost | kSnmp | kWindows;
// Must stay clear of the bits that Bit gives out: kPrograms has three entries indexed by Program,
// so bits 0 to 2 are taken. A fourth program would collide with this one.
constexpr uint8_t kCheck = 1u << 3;  // the options of mvxhost check, after its word

constexpr uint32_t kMaxTimeoutSeconds = 3600;

// Every option of every program: the one table behind the parsers, the usage
// lines, --help and the man pages' synopsis. An option whose help differs
// between programs has a row for each.
struct OptInfo {
  // Spelled with its dashes, since Lookup compares it whole with what was typed.
  const char* name;
  const char* alias;  // a second spelling, or null
  Opt opt;
  const char* value;  // the value's name ("FILE|-": a file or '-'), or null for a switch
  // A row marked kCheck carries no program's bit; Takes adds such rows to mvxhost.
  uint8_t programs;
  // Broken into lines by Wrapped, which splits at spaces, so it holds no line breaks of its own.
  const char* help;
};

// Rows with the same name must not share a program: Lookup returns the first row the program
// takes, and a second one would never be reached. The two --clock rows keep to this with kHost and
// kSnmp.
constexpr OptInfo kOptions[] = {
    {"--agentx", nullptr, Opt::AgentX, "SOCKET", kSnmp,
     "the master agent's AgentX socket (a path, or tcp:HOST:PORT); without it Net-SNMP's default"},
    {"--control", nullptr, Opt::Control, "FILE|-", kSnmp,
     "reads host commands line by line as they arrive, from a file or FIFO ('-': standard input)"},
    {"--set-limit", nullptr, Opt::SetLimit, "MS", kSnmp,
     "how long a SET may hold the master's request, below the master's agentxTimeout (default 500)"},
    {"--queue", nullptr, Opt::Queue, "N", kSnmp,
     "notifications kept, in order, while the master is away; when full the oldest go (default 1000)"},
    {"--machine", nullptr, Opt::Machine, "FILE|-", kSession,
     "the machine file (JSON; '-': standard input); without it the built-in default machine"},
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
    {"--export-store", nullptr, Opt::ExportStore, "FILE|-", kSession,
     "when the run ends, writes the store as .reg text ('-': standard output)"},
    {"--export-store-json", nullptr, Opt::ExportStoreJson, "FILE|-", kSession,
     "when the run ends, writes the store as JSON, decoded as show --json ('-': standard output)"},
    {"--export-events", nullptr, Opt::ExportEvents, "FILE|-", kSession,
     "when the run ends, writes the event log as JSON lines ('-': standard output)"},
    {"--export-machine", nullptr, Opt::ExportMachine, "FILE|-", kSession,
     "when the run ends, writes the machine's state as JSON ('-': standard output)"},
    {"--json", nullptr, Opt::Json, nullptr, kHost,
     "one JSON document per command on standard output (JSON Lines), nothing else there"},
    {"--strict", nullptr, Opt::Strict, nullptr, kSession,
     "an agent's failure result counts as a failed command (exit 1)"},
    {"--quiet", "-q", Opt::Quiet, nullptr, kHost,
     "no echo of the commands, no line for what succeeded without an answer ('ok', 'result 0 (done)'), "
     "none of the agent's own lines; errors and answers stay"},
    {"--checks", nullptr, Opt::Checks, "LIST", kCheck,
     "the health objects to judge, separated by commas: health, critical-log, corrected-log, post, asr, "
     "thermal, fans, ftps (default: every one the machine has)"},
    {"--warning", nullptr, Opt::Warning, "LABEL=RANGE", kCheck,
     "WARNING when the measurement LABEL (critical_entries, corrected_errors, fans_failed, utilisation) "
     "is outside RANGE ([@]START:END, as the Monitoring Plugins write it); may be given again for another label"},
    {"--critical", nullptr, Opt::Critical, "LABEL=RANGE", kCheck, "CRITICAL, as --warning"},
    {"--timeout", "-t", Opt::Timeout, "SECONDS", kCheck,
     "UNKNOWN when there is no verdict after SECONDS (default 30)"},
    {"--version", nullptr, Opt::Version, nullptr, kAll,
     "prints the program's and the agent's versions, the backend and the agent library it would load"},
    {"--help", "-h", Opt::Help, nullptr, kAll, "prints this help"},
};

struct ProgramInfo {
  const char* name;
  const char* about;  // the paragraph of --help under the usage
};

// Info indexes this by the value of Program, so the entries must stay in the order of that enum.
// The first and the third share a name, so messages and usage say mvxhost for both hosts.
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
// The options of check count as mvxhost's even when the word check was not given. Lookup then
// finds them, and ParseOptions can say where they belong instead of calling them unknown.
bool Takes(const OptInfo& o, Program p) {
  return (o.programs & Bit(p)) != 0 || (p == Program::Host && (o.programs & kCheck) != 0);
}
bool OfCheck(const OptInfo& o) { return (o.programs & kCheck) != 0; }
// What is left out here is written elsewhere in the usage: --help and --version on the last line,
// the options of check after its word.
bool InUsage(const OptInfo& o) { return o.opt != Opt::Help && o.opt != Opt::Version && !OfCheck(o); }

// mvxhost's one-shot commands: the word, what follows it in the usage.
struct ActionInfo {
  Action action;
  const char* word;
  // Null and empty differ: null means that the options of check follow, taken from kOptions, and
  // an empty text means that nothing follows.
  const char* rest;
};
// Action::Session has no row because no word asks for it: it is what remains when no command word
// is given.
constexpr ActionInfo kActions[] = {
    {Action::Inventory, "inventory", "[GROUP]"},
    {Action::Health, "health", ""},
    {Action::Check, "check", nullptr},  // its options, from the table
};

bool SetOnce(std::optional<std::string>* slot, const std::string& name, const std::string& value,
             std::string* error) {
  // An empty value is refused below, so a filled slot is proof that the option was seen before. A
  // repeat is reported first, even when the second value is empty.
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

// Gives the heading of an option in the help, as "-c, --command COMMANDS" or "--timeout, -t
// SECONDS".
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
  // Counts the characters of the current line, the lead included.
  size_t column = lead.size();
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    // The 1 is the space before the word: at column 95 a word of four letters ends at 100 and
    // stays, one of five moves to the next line. The first word of a line is never moved, so a
    // word longer than the width stands unbroken instead of looping.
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
  // "--set-limit" becomes "\-\-set\-limit"; other characters pass unchanged, so a text with a
  // backslash of its own would be read by roff as an escape.
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// Finds the row of an option for this program, or null. *elsewhere has a meaning only with null:
// for --script on Windows the first row sets it, and the search goes on to the second row, which
// fits.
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

// Tells whether the command word is check, also for arguments that ParseOptions refused, so that
// main can answer as a plugin. It looks for the first argument that is neither an option nor an
// option's value: "--machine check" gives false, "--machine m.json check" true.
bool NamesCheck(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("-")) return arg == ActionWord(Action::Check);
    bool elsewhere = false;
    const OptInfo* info = Lookup(Program::Host, arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg, &elsewhere);
    // The value must be stepped over or it would be taken for the command word. An option not
    // found in the table is treated as a switch, so "--bogus check" still names check.
    if (info != nullptr && info->value != nullptr && arg.find('=') == std::string::npos) ++i;  // its value
  }
  return false;
}

const char* ActionWord(Action action) {
  for (const ActionInfo& a : kActions)
    if (a.action == action) return a.word;
  // Reached for Action::Session, which has no word.
  return "";
}

bool ParseOptions(Program program, const std::vector<std::string>& args, Options* options, std::string* error) {
  Options o;
  // Kept as text until all arguments are read: --speed, for one, is valid only with the real
  // clock, and --clock may come after it.
  std::optional<std::string> clock, speed, settleLimit, setLimit, queue, timeout;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t eq = arg.find('=');
    // Only a long option is split at '='. In "--script=tour.mvx" the sign is at 8, the length of
    // the name; without one, eq is npos and substr gives the whole argument. A short option takes
    // its value as the next argument, so "-t=5" is not recognised.
    const std::string name = arg.starts_with("--") ? arg.substr(0, eq) : arg;
    bool elsewhere = false;
    const OptInfo* info = Lookup(program, name, &elsewhere);
    // The leading dash decides: a bare word can be a command or a group for mvxhost, while for the
    // other programs it falls through to the error below.
    if (info == nullptr && !arg.starts_with("-") && program == Program::Host) {
      // mvxhost's command word, and the group after inventory.
      if (o.action == Action::Session) {
        const auto found = std::find_if(std::begin(kActions), std::end(kActions),
                                        [&](const ActionInfo& a) { return arg == a.word; });
        if (found == std::end(kActions)) {
          *error = "unexpected argument " + arg + " (the commands are inventory [GROUP], health and check)";
          return false;
        }
        o.action = found->action;
        continue;
      }
      // One group is accepted, and options may stand between it and the word. A second bare word,
      // or one after health or check, is an error.
      if (o.action == Action::Inventory && !o.group) {
        o.group = arg;
        continue;
      }
      *error = "unexpected argument " + arg + " after " + ActionWord(o.action);
      return false;
    }
    if (info == nullptr) {
      if (elsewhere)
        *error = name + " is not an option of " + ProgramName(program);
      else
        *error = arg.starts_with("-") ? "unknown option " + name : "unexpected argument " + arg;
      return false;
    }
    std::string value;
    if (info->value != nullptr) {
      // The first '=' ends the name, so a value may hold more of them: "--warning=fans_failed=0:1"
      // gives the value "fans_failed=0:1".
      if (eq != std::string::npos && name.size() == eq) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // Taken as it is, even when it begins with a dash; "--script -" depends on that.
        value = args[++i];
      } else {
        *error = name + " needs a value";
        return false;
      }
    } else if (name.size() != arg.size()) {
      *error = name + " takes no value";
      return false;
    }
    // Stays true for switches, which may be repeated without harm, and for the two threshold
    // options, which collect.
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
      case Opt::Quiet: o.quiet = true; break;
      case Opt::Checks: ok = SetOnce(&o.checks, name, value, error); break;
      // Thresholds are collected unread, an empty one too; MakeCheckPlan parses them and reports
      // what is wrong.
      case Opt::Warning: o.warnings.push_back(value); break;
      case Opt::Critical: o.criticals.push_back(value); break;
      case Opt::Timeout: ok = SetOnce(&timeout, name, value, error); break;
      case Opt::Version: o.version = true; break;
      case Opt::Help: o.help = true; break;
    }
    if (!ok) return false;
    // Looks at the command word read so far, which makes the order count: "check --timeout 5" is
    // accepted, "--timeout 5 check" is not.
    if (OfCheck(*info) && o.action != Action::Check) {
      *error = name + " is an option of mvxhost check";
      return false;
    }
  }

  // An export that was not given is an empty optional, which never equals "-", so it passes
  // without a test of its own.
  for (const auto* file : {&o.exportStore, &o.exportStoreJson, &o.exportEvents, &o.exportMachine}) {
    if (*file == "-" && (o.json || o.action == Action::Check)) {
      *error = std::string("an export to - writes standard output, which ") +
               (o.json ? "--json keeps for its documents" : "check keeps for its verdict") + "; give a file";
      return false;
    }
  }
  if (o.action == Action::Check && o.json) {
    *error = "check answers as a monitoring plugin does; --json is for inventory and health";
    return false;
  }
  if (timeout) {
    // The upper limit goes to ParseUnsigned; zero is refused by the next test.
    const std::optional<uint64_t> seconds = ParseUnsigned(*timeout, kMaxTimeoutSeconds);
    if (!seconds || *seconds == 0) {
      *error = "--timeout is a number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) + ", not " +
               *timeout;
      return false;
    }
    o.timeoutSeconds = static_cast<double>(*seconds);
  }
  if (o.script && o.commands) {
    *error = "--script and -c both give the commands; use one";
    return false;
  }
  if (program == Program::WindowsHost && !o.Scripted()) o.script = "-";
  // From here to the interactive case, each test keeps standard input to one reader. The values
  // compared are the final ones, the Windows default above included.
  if (program == Program::Snmp && o.script == "-" && o.control == "-") {
    *error = "--script - and --control - cannot both read standard input";
    return false;
  }
  if (o.machine == "-" && (o.script == "-" || o.control == "-")) {
    *error = std::string("--machine - and ") + (o.script == "-" ? "--script -" : "--control -") +
             " both read standard input; give one of them a file";
    return false;
  }
  // A one-shot command has no prompt to feed, so "mvxhost --machine - health" is allowed.
  if (program == Program::Host && o.machine == "-" && !o.Scripted() && o.action == Action::Session) {
    *error = "--machine - reads standard input, where an interactive session would read its commands; "
             "give them with --script FILE or -c";
    return false;
  }
  // So "mvxhost health" runs on the manual clock, "mvxhost" alone on the real one, and mvxsnmp on
  // the real one even with --script.
  if (!clock) {
    // A one-shot command runs as a script does.
    o.clock = program == Program::Host && (o.Scripted() || o.action != Action::Session) ? ClockMode::Manual
                                                                                         : ClockMode::Real;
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
    // from_chars stops at the first character it cannot use, so "2x" is caught by ptr != end. It
    // does accept "inf" and "nan", which isfinite turns away; zero and negative numbers fail the
    // last test.
    if (ec != std::errc{} || ptr != end || !std::isfinite(x) || x <= 0) {
      *error = "--speed is a positive number, not " + *speed;
      return false;
    }
    // Compares with the clock as settled above, defaults included: with --script, mvxhost refuses
    // --speed unless --clock real is given too.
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

namespace {

// Items of a usage line, wrapped at 100 columns under the first.
void AddItems(const std::vector<std::string>& items, const std::string& indent, std::string* out) {
  constexpr size_t kWidth = 100;
  // The text may already hold several lines, so the width starts from what follows the last line
  // break: 14 for "usage: mvxhost".
  size_t width = out->size() - (out->rfind('\n') == std::string::npos ? 0 : out->rfind('\n') + 1);
  for (const std::string& item : items) {
    // Each item must begin with one space, which parts it from the item before. At the start of a
    // new line it is dropped, because the indent already reaches the column where the bracket
    // belongs.
    if (width + item.size() > kWidth) {
      *out += "\n" + indent;
      width = indent.size();
      *out += item.substr(1);
      width += item.size() - 1;
      continue;
    }
    *out += item;
    width += item.size();
  }
}

std::string Item(const OptInfo& o) {
  // The alias is left out to keep the usage short: "-c" gives " [-c COMMANDS]".
  return std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : "") + "]";
}

}  // namespace

std::string UsageText(Program program) {
  // The options in table order, wrapped under the first; mvxhost's one-shot
  // commands, check with its options; then --help and --version on a line
  // of their own.
  const std::string name = ProgramName(program);
  std::string out = "usage: " + name;
  // One more than the first line's lead, for the space each item brings: "usage: mvxhost" is 14
  // long, so later lines start after 15 spaces, under the first bracket.
  const std::string indent(out.size() + 1, ' ');
  std::vector<std::string> items;
  for (const OptInfo& o : kOptions)
    if (Takes(o, program) && InUsage(o)) items.push_back(Item(o));
  AddItems(items, indent, &out);
  // Seven spaces are as wide as "usage: ", which lines the program names up.
  const std::string lead = std::string(7, ' ') + name;
  if (program == Program::Host) {
    for (const ActionInfo& a : kActions) {
      out += "\n" + lead + " [OPTION]... " + a.word;
      if (a.rest != nullptr) {
        if (*a.rest != '\0') out += std::string(" ") + a.rest;
        continue;
      }
      std::vector<std::string> own;
      for (const OptInfo& o : kOptions)
        if (OfCheck(o)) own.push_back(Item(o));
      // Goes on after the word check on the line just begun, since AddItems measures from the last
      // line break.
      AddItems(own, indent, &out);
    }
  }
  return out + "\n" + lead + " --help | --version\n";
}

std::string HelpText(Program program) {
  std::string out = UsageText(program) + "\n" + Wrapped(Info(program).about, "", "") + "\nOptions:\n";
  // --help and --version are listed here, unlike in the usage; the options of check wait for their
  // own heading below.
  for (const OptInfo& o : kOptions)
    if (Takes(o, program) && !OfCheck(o)) out += "  " + Form(o) + "\n" + Wrapped(o.help, "      ", "      ");
  if (program == Program::Host) {
    out += "\nCommands, each on the machine (started, then the commands of --script or -c, unseen):\n"
           "  inventory [GROUP]\n"
           "      prints the inventory records, or those of the keys GROUP names (a key's last part,\n"
           "      as Cpu, in any case); with --json one document\n"
           "  health\n"
           "      prints each health object's condition; with --json one document\n"
           "  check\n"
           "      a monitoring plugin: one status line with performance data, exit 0 OK, 1 WARNING,\n"
           "      2 CRITICAL, 3 UNKNOWN\n"
           "\nOptions of check:\n";
    for (const OptInfo& o : kOptions)
      if (OfCheck(o)) out += "  " + Form(o) + "\n" + Wrapped(o.help, "      ", "      ");
  }
  out += "\nEvery option takes its value as the next argument or after '=' (--script=tour.mvx), once.\n"
         "The command 'help' lists the commands, 'help COMMAND' says more of one and 'help set' lists the\n"
         "SET types.\n\nExit status:\n";
  // The lead is five characters wide for a status of one digit, and the indent of five spaces puts
  // further lines under the text.
  for (const ExitStatusInfo& e : kExitStatuses)
    out += Wrapped(e.meaning, "  " + std::to_string(e.status) + "  ", "     ");
  if (program == Program::Host)
    out += "  check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also for bad input)\n";
  return out;
}

namespace {

// One option of a synopsis: bold in brackets; a value's names italic, or
// bold when they are the words to type (manual|real), with the bars between
// them roman.
std::string ManItem(const OptInfo& o) {
  // In .RB the arguments alternate between roman and bold, so the brackets are roman and the name
  // bold.
  if (o.value == nullptr) return ".RB [ " + Roff(o.name) + " ]\n";
  std::string out = ".RB [ " + Roff(o.name) + "\n";
  const std::string_view value = o.value;
  // A value without a capital letter is taken as words to type. "manual|real" therefore gives ".BR
  // manual | real ]", and "FILE|-" gives ".IR FILE | \- ]".
  const bool words = value.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
  std::string line = words ? ".BR" : ".IR";
  for (size_t start = 0;;) {
    const size_t bar = value.find('|', start);
    // For the last part bar is npos, which substr takes as "to the end".
    line += " " + Roff(value.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    // The bar must be an argument of its own: the macro switches fonts with each argument, so bars
    // and the closing bracket fall on the roman turns.
    line += " |";
    start = bar + 1;
  }
  return out + line + " ]\n";
}

}  // namespace

// Follows the order of UsageText: the options, then for mvxhost a line for each command word, then
// --help and --version. Each .br starts a new line, without which roff would run the forms
// together.
std::string ManSynopsis(Program program) {
  const std::string name = Roff(ProgramName(program));
  std::string out = ".B " + name + "\n";
  for (const OptInfo& o : kOptions)
    if (Takes(o, program) && InUsage(o)) out += ManItem(o);
  if (program == Program::Host) {
    for (const ActionInfo& a : kActions) {
      out += ".br\n.B " + name + "\n.RI [ OPTION ]...\n.B " + a.word + "\n";
      if (a.rest != nullptr) {
        // The font markup for what follows a word is written out here by hand, so another text in
        // ActionInfo's rest would print nothing until it gets a line of its own.
        if (std::string_view(a.rest) == "[GROUP]") out += ".RI [ GROUP ]\n";
        continue;
      }
      for (const OptInfo& o : kOptions)
        if (OfCheck(o)) out += ManItem(o);
    }
  }
  // The quotes keep the bar and its spaces together as one argument, set in roman between the two
  // bold options.
  return out + ".br\n.B " + name + "\n.BR \\-\\-help \" | \" \\-\\-version\n";
}

}  // namespace mvxhost
