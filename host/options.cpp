#include "host/options.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "host/script.h"

namespace mvxhost {
namespace {

constexpr uint32_t kMaxSettleLimitMs = 3600000;

enum class Opt : uint8_t {
  Machine, Script, Library, Clock, Speed, SettleLimit, ExportStore, ExportEvents, ExportMachine, Help
};

struct OptInfo {
  const char* name;
  Opt opt;
  bool takesValue;
};

constexpr OptInfo kOptions[] = {
    {"--machine", Opt::Machine, true},         {"--script", Opt::Script, true},
    {"--library", Opt::Library, true},         {"--clock", Opt::Clock, true},
    {"--speed", Opt::Speed, true},             {"--settle-limit", Opt::SettleLimit, true},
    {"--export-store", Opt::ExportStore, true}, {"--export-events", Opt::ExportEvents, true},
    {"--export-machine", Opt::ExportMachine, true}, {"--help", Opt::Help, false},
    {"-h", Opt::Help, false},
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
      if (name == candidate.name) info = &candidate;
    if (info == nullptr) {
      *error = arg.starts_with("-") ? "unknown option " + name : "unexpected argument " + arg;
      return false;
    }
    std::string value;
    if (info->takesValue) {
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
      case Opt::Library: ok = SetOnce(&o.library, name, value, error); break;
      case Opt::Clock: ok = SetOnce(&clock, name, value, error); break;
      case Opt::Speed: ok = SetOnce(&speed, name, value, error); break;
      case Opt::SettleLimit: ok = SetOnce(&settleLimit, name, value, error); break;
      case Opt::ExportStore: ok = SetOnce(&o.exportStore, name, value, error); break;
      case Opt::ExportEvents: ok = SetOnce(&o.exportEvents, name, value, error); break;
      case Opt::ExportMachine: ok = SetOnce(&o.exportMachine, name, value, error); break;
      case Opt::Help: o.help = true; break;
    }
    if (!ok) return false;
  }

  if (!clock) {
    o.clock = o.script ? sim::ClockMode::Manual : sim::ClockMode::Real;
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

const char* UsageText() {
  return "usage: mvxhost [--machine FILE] [--script FILE|-] [--library PATH]\n"
         "               [--clock manual|real] [--speed X] [--settle-limit MS]\n"
         "               [--export-store FILE] [--export-events FILE] [--export-machine FILE]\n";
}

}  // namespace mvxhost
