#include "snmp/options.h"

#include "host/script.h"

namespace mvxsnmp {
namespace {

// The SET limit's range: reads wait behind a SET that holds the master, and
// past a minute no master is still waiting, whatever its configuration.
constexpr uint64_t kLongestSetLimitMs = 60000;
constexpr uint64_t kLargestQueue = 1000000;

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  Options o;
  std::optional<std::string> setLimitText, queueText;
  std::vector<std::string> hostArgs;
  bool clockGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string name = arg.substr(0, arg.find('='));
    std::optional<std::string>* slot = name == "--agentx"      ? &o.agentx
                                       : name == "--control"   ? &o.control
                                       : name == "--set-limit" ? &setLimitText
                                       : name == "--queue"     ? &queueText
                                                               : nullptr;
    if (slot == nullptr) {
      clockGiven = clockGiven || name == "--clock";
      hostArgs.push_back(arg);
      continue;
    }
    std::string value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
    if (slot->has_value()) {
      *error = name + " given twice";
      return false;
    }
    if (value.empty()) {
      *error = name + " needs a non-empty value";
      return false;
    }
    *slot = value;
  }
  if (setLimitText) {
    const std::optional<uint64_t> ms = mvxhost::ParseUnsigned(*setLimitText, kLongestSetLimitMs);
    if (!ms || *ms == 0) {
      *error = "--set-limit is a number of milliseconds from 1 to " + std::to_string(kLongestSetLimitMs) + ", not " +
               *setLimitText;
      return false;
    }
    o.setLimit = std::chrono::milliseconds(*ms);
  }
  if (queueText) {
    const std::optional<uint64_t> n = mvxhost::ParseUnsigned(*queueText, kLargestQueue);
    if (!n || *n == 0) {
      *error = "--queue is a number of notifications from 1 to " + std::to_string(kLargestQueue) + ", not " +
               *queueText;
      return false;
    }
    o.queueLimit = static_cast<size_t>(*n);
  }
  // A subagent serves for as long as it runs: its clock follows the wall
  // clock unless asked otherwise, also with a script.
  if (!clockGiven) hostArgs.insert(hostArgs.begin(), {"--clock", "real"});
  if (!mvxhost::ParseOptions(hostArgs, &o.host, error)) return false;
  // Standard output carries the commands' lines for the control channel.
  if (o.host.json || o.host.version) {
    *error = std::string(o.host.json ? "--json" : "--version") + " is an option of mvxhost only";
    return false;
  }
  if (o.host.script && *o.host.script == "-" && o.control && *o.control == "-") {
    *error = "--script - and --control - cannot both read standard input";
    return false;
  }
  *options = std::move(o);
  return true;
}

const char* UsageText() {
  return "usage: mvxsnmp [--agentx SOCKET] [--control FILE|-] [--set-limit MS] [--queue N]\n"
         "               [--machine FILE] [--script FILE|-] [-c COMMANDS] [--library PATH]\n"
         "               [--clock manual|real] [--speed X] [--settle-limit MS] [--strict]\n"
         "               [--export-store FILE] [--export-store-json FILE]\n"
         "               [--export-events FILE] [--export-machine FILE]\n";
}

}  // namespace mvxsnmp
