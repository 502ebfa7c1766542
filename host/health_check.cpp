/*
 * Judges a machine's health from the binary records the agent left in the registry and renders the
 * result as plugin output or a table. The two option parsers, ParseChecks and ParseThreshold,
 * supply the contents of a CheckPlan. JudgeHealth then walks the table of health objects, has
 * Judge append a finding and perhaps a metric for each chosen one, applies the thresholds, and
 * folds every state into one with Worse. PluginOutput and HealthTable only format that verdict and
 * read no registry values. The verdict's metrics point at ranges inside the plan, so the plan must
 * outlive the verdict and stay unchanged while it is in use.
 */
#include "host/health_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "health/records/cpr.h"
#include "health/records/health.h"
#include "health/records/lastcrit.h"
#include "health/records/logs.h"
#include "health/records/mibstats.h"
#include "host/registry_reader.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/registry.h"

namespace mvxhost {
namespace {

namespace rec = mvx::records;

// The codes the verdict reads, each from the words of its field.
constexpr uint8_t kOk = mvx::kConditionOk;
constexpr uint8_t kDegraded = mvx::kConditionDegraded;
constexpr uint8_t kFailed = mvx::kConditionFailed;
constexpr uint32_t kCritNotWritten = rec::Code<uint32_t>(mvx::LastCriticalErrRecord_desc, "critLogCondition", "not written yet");
constexpr uint32_t kCritAllMarked =
    rec::Code<uint32_t>(mvx::LastCriticalErrRecord_desc, "critLogCondition", "every entry marked OK");
constexpr uint32_t kCritNotMarked =
    rec::Code<uint32_t>(mvx::LastCriticalErrRecord_desc, "critLogCondition", "an entry not marked OK");
constexpr uint8_t kEntryNotMarked = rec::Code<uint8_t>(mvx::CriticalErrRecord_desc, "condition", "not marked OK");
constexpr uint8_t kCorrNotWritten =
    rec::Code<uint8_t>(mvx::LastCriticalErrRecord_desc, "corrLogCondition", "not written yet");
constexpr uint8_t kCorrNotSupported =
    rec::Code<uint8_t>(mvx::LastCriticalErrRecord_desc, "corrLogCondition", "not supported");
constexpr uint8_t kPostNotWritten = rec::Code<uint8_t>(mvx::LastCriticalErrRecord_desc, "postStatus", "not written yet");
constexpr uint8_t kPostUnreadable =
    rec::Code<uint8_t>(mvx::LastCriticalErrRecord_desc, "postStatus", "variable unreadable");
constexpr uint8_t kPostNone = rec::Code<uint8_t>(mvx::LastCriticalErrRecord_desc, "postStatus", "no messages");
constexpr uint8_t kPostPresent = rec::Code<uint8_t>(mvx::LastCriticalErrRecord_desc, "postStatus", "messages present");
constexpr uint32_t kAsrNone = rec::Code<uint32_t>(mvx::CprRecord_desc, "asrCondition", "no ASR configuration");
constexpr uint8_t kThermalNotSupported = rec::Code<uint8_t>(mvx::ThermalRecord_desc, "thermalCondition", "not supported");
constexpr uint8_t kFanFailed = rec::Code<uint8_t>(mvx::FanTableRecord_desc, "fanStatus", "failed");
constexpr uint8_t kFtpsNotAvailable = rec::Code<uint8_t>(mvx::FtpsRecord_desc, "condition", "not available");
constexpr int32_t kUtilUnknown = rec::Code<int32_t>(mvx::SysUtilRecord_desc, "utilOneMinute", "unknown");

// These labels tie three places together: HealthMetrics lists them, ParseThreshold accepts only
// those listed, and JudgeHealth finds a metric for a threshold by comparing the text. A metric
// pushed under any other label could not be given a threshold.
constexpr char kCriticalEntries[] = "critical_entries";
constexpr char kCorrectedErrors[] = "corrected_errors";
constexpr char kFansFailed[] = "fans_failed";
constexpr char kUtilisation[] = "utilisation";

// A record stored at a key table row, when the value is there with its
// layout's size.
std::string RowPath(mvx::KeyRow row) { return reg::SystemPath(mvx::KeyPath(row)); }

// Copies raw bytes into Record, so Record must be trivially copyable and laid out exactly as the
// stored value. A missing value, another registry type and a wrong size all give none, and callers
// cannot tell them apart.
template <class Record>
std::optional<Record> ReadRecord(mvx::KeyRow row, const char* valueName) {
  const std::optional<reg::StoredValue> v = reg::Value(RowPath(row), valueName);
  // The exact size test has to come before the copy: it keeps memcpy within the data and leaves no
  // byte of the record unset.
  if (!v || v->type != plat::kRegBinary || v->data.size() != sizeof(Record)) return std::nullopt;
  Record r;
  std::memcpy(&r, v->data.data(), sizeof r);
  return r;
}

// Every instance value of a row ("CriticalErr000", ...) of its layout's size.
template <class Record>
std::vector<Record> ReadInstances(mvx::KeyRow row) {
  const std::string prefix = mvx::AgentValueName(row);
  std::vector<Record> out;
  for (const reg::StoredValue& v : reg::Values(RowPath(row))) {
    // Values of another name, type or size are skipped without a word, so the counts built on this
    // list cover only the instances whose layout matches.
    if (!v.name.starts_with(prefix) || v.type != plat::kRegBinary || v.data.size() != sizeof(Record)) continue;
    Record r;
    std::memcpy(&r, v.data.data(), sizeof r);
    out.push_back(r);
  }
  return out;
}

// A condition code as a plugin state: 2 OK, 3 WARNING, 4 CRITICAL.
std::optional<PluginState> ConditionState(int64_t condition) {
  // The wide parameter keeps a 32-bit code from being narrowed into a valid one: 258 stays unknown
  // instead of becoming 2.
  if (condition == kOk) return PluginState::Ok;
  if (condition == kDegraded) return PluginState::Warning;
  if (condition == kFailed) return PluginState::Critical;
  return std::nullopt;
}

// Must know the same codes as ConditionState. FromCondition tests only the state before making a
// string of this word, and a null pointer there would be undefined behaviour.
const char* ConditionWord(int64_t condition) {
  if (condition == kOk) return "ok";
  if (condition == kDegraded) return "degraded";
  if (condition == kFailed) return "failed";
  return nullptr;
}

std::string Number(double v) {
  char buf[32];
  // Whole numbers take the first form because %g keeps six significant digits: 1234567 would print
  // as 1.23457e+06. The 1e15 bound also keeps the digits well within the buffer.
  if (v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The state is OK so that an object the machine lacks does not worsen the verdict. The false flag
// lets JudgeHealth raise it to UNKNOWN when the object was asked for by name.
ObjectFinding Unsupported(HealthObject object, const std::string& why) {
  return {object, PluginState::Ok, false, why};
}

ObjectFinding FromCondition(HealthObject object, int64_t condition, const std::string& detail) {
  const std::optional<PluginState> state = ConditionState(condition);
  // An unlisted code counts as supported but UNKNOWN, so it does reach the verdict; the detail is
  // dropped and the raw number shown instead.
  if (!state) return {object, PluginState::Unknown, true, "condition " + std::to_string(condition) + " is no known value"};
  std::string summary = ConditionWord(condition);
  if (!detail.empty()) summary += " (" + detail + ")";
  return {object, *state, true, summary};
}

// Gathers the results of successive Judge calls, so findings keep the order in which the objects
// were judged.
struct Reading {
  std::vector<ObjectFinding> findings;
  std::vector<Metric> metrics;
};

// Appends exactly one finding per call, whichever path is taken. A metric is added only for the
// two logs and the fans, and only once the object has proved to be supported; otherwise a
// threshold on it is reported as unmeasured instead of being compared with a false zero.
void Judge(HealthObject object, Reading* r) {
  // Shared by the critical log, corrected log and POST cases. When this record is missing, all
  // three report themselves as unsupported.
  const auto lastCrit = ReadRecord<mvx::LastCriticalErrRecord>(mvx::kRowHealthComponent, "LastCriticalErr");
  switch (object) {
    case HealthObject::Health: {
      const auto m = ReadRecord<mvx::MibStatsRecord>(mvx::kRowHealth, mvx::kValueMibStats);
      // Unlike the other objects, a missing overall condition is not taken as unsupported: the
      // finding stays supported and UNKNOWN, so it counts even when no objects were named.
      if (!m) {
        r->findings.push_back({object, PluginState::Unknown, true, "no health condition in the store"});
      } else if (m->condition == mvx::kConditionOther) {
        r->findings.push_back({object, PluginState::Unknown, true, "the agent reports no condition (other)"});
      } else {
        r->findings.push_back(FromCondition(object, m->condition, ""));
      }
      return;
    }
    case HealthObject::CriticalLog: {
      const auto entries = ReadInstances<mvx::CriticalErrRecord>(mvx::kRowCriticalErr);
      // The count only explains the finding and feeds the metric. The state comes from
      // critLogCondition below, so the thresholds are what make the number itself matter.
      const size_t open = static_cast<size_t>(std::count_if(
          entries.begin(), entries.end(), [](const auto& e) { return e.condition == kEntryNotMarked; }));
      if (!lastCrit || lastCrit->critLogCondition == kCritNotWritten) {
        r->findings.push_back(Unsupported(object, "not read by the agent"));
        return;
      }
      // The null pointers are the warning and critical ranges, which JudgeHealth fills in later.
      // The minimum is 0, and there is no maximum because the log has no fixed size here.
      r->metrics.push_back({kCriticalEntries, static_cast<double>(open), "", nullptr, nullptr, 0.0, std::nullopt});
      const std::string detail = std::to_string(open) + " of " + Plural(entries.size(), "entry", "entries") +
                                 " not marked OK";
      // This field has words of its own for the two usual outcomes, so they are matched first. Any
      // other value is read as a general condition code, and is UNKNOWN if it is not one of those
      // either.
      if (lastCrit->critLogCondition == kCritAllMarked)
        r->findings.push_back({object, PluginState::Ok, true, "ok (" + detail + ")"});
      else if (lastCrit->critLogCondition == kCritNotMarked)
        r->findings.push_back({object, PluginState::Warning, true, "degraded (" + detail + ")"});
      else
        r->findings.push_back(FromCondition(object, lastCrit->critLogCondition, detail));
      return;
    }
    case HealthObject::CorrectedLog: {
      if (!lastCrit || lastCrit->corrLogCondition == kCorrNotWritten || lastCrit->corrLogCondition == kCorrNotSupported) {
        r->findings.push_back(Unsupported(object, "not supported"));
        return;
      }
      const auto entries = ReadInstances<mvx::CorrectedMemRecord>(mvx::kRowCorrectedMem);
      // Summing in double keeps many large counts from wrapping an integer, and whole totals stay
      // exact up to 2^53. Two entries counting 3 and 4 give "2 entries, 7 errors".
      double errors = 0;
      for (const auto& e : entries) errors += e.count;
      r->metrics.push_back({kCorrectedErrors, errors, "", nullptr, nullptr, 0.0, std::nullopt});
      r->findings.push_back(FromCondition(object, lastCrit->corrLogCondition,
                                          Plural(entries.size(), "entry", "entries") + ", " + Number(errors) +
                                              (errors == 1 ? " error" : " errors")));
      return;
    }
    case HealthObject::Post: {
      // A variable the agent could not read is treated like one not written yet: there is nothing
      // to judge, which differs from an unknown status code further down.
      if (!lastCrit || lastCrit->postStatus == kPostNotWritten || lastCrit->postStatus == kPostUnreadable) {
        r->findings.push_back(Unsupported(object, "not available"));
        return;
      }
      if (lastCrit->postStatus == kPostNone) {
        r->findings.push_back({object, PluginState::Ok, true, "ok (no messages)"});
      } else if (lastCrit->postStatus == kPostPresent) {
        // The status alone decides the warning. The messages are counted for the text only, so it
        // can say "0 messages" if no stored instance has the expected layout.
        const size_t n = ReadInstances<mvx::PostMsgRecord>(mvx::kRowPostMsg).size();
        r->findings.push_back({object, PluginState::Warning, true, "degraded (" + Plural(n, "message", "messages") + ")"});
      } else {
        r->findings.push_back(
            {object, PluginState::Unknown, true, "status " + std::to_string(lastCrit->postStatus) + " is no known value"});
      }
      return;
    }
    case HealthObject::Asr: {
      const auto cpr = ReadRecord<mvx::CprRecord>(mvx::kRowCpr, mvx::AgentValueName(mvx::kRowCpr));
      if (!cpr || cpr->asrCondition == kAsrNone) {
        r->findings.push_back(Unsupported(object, "no ASR configuration"));
        return;
      }
      r->findings.push_back(FromCondition(object, cpr->asrCondition, ""));
      return;
    }
    // Both objects live in one record, and thermalCondition decides whether either is supported.
    // The states themselves come from other fields: temperatureCondition for thermal, the two fan
    // conditions for fans.
    case HealthObject::Thermal:
    case HealthObject::Fans: {
      const auto thermal = ReadRecord<mvx::ThermalRecord>(mvx::kRowThermal, mvx::AgentValueName(mvx::kRowThermal));
      if (!thermal || thermal->thermalCondition == kThermalNotSupported) {
        r->findings.push_back(Unsupported(object, "not supported"));
        return;
      }
      if (object == HealthObject::Thermal) {
        r->findings.push_back(FromCondition(object, thermal->temperatureCondition, ""));
        return;
      }
      const auto fans = ReadInstances<mvx::FanTableRecord>(mvx::kRowFanTable);
      const size_t failed = static_cast<size_t>(
          std::count_if(fans.begin(), fans.end(), [](const auto& f) { return f.fanStatus == kFanFailed; }));
      // The number of fans found is the maximum, so a graph can show 1 failed out of 6.
      r->metrics.push_back({kFansFailed, static_cast<double>(failed), "", nullptr, nullptr, 0.0,
                            static_cast<double>(fans.size())});
      // The worse of the fans as a group and the processor fans.
      const int64_t group = thermal->fanCondition, cpu = thermal->cpuFanCondition;
      // Comparing the codes as numbers works because they rise with severity: group 2 and
      // processor 4 give 4. The comparison is made only when both are known codes; an unknown
      // processor code leaves the group's to decide and shows as "unknown" in the text.
      const int64_t worse = ConditionState(cpu) && ConditionState(group) && cpu > group ? cpu : group;
      r->findings.push_back(FromCondition(object, worse,
                                          std::to_string(failed) + " of " + Plural(fans.size(), "fan", "fans") +
                                              " failed; processor fans " +
                                              (ConditionWord(cpu) != nullptr ? ConditionWord(cpu) : "unknown")));
      return;
    }
    case HealthObject::Ftps: {
      const auto ftps = ReadRecord<mvx::FtpsRecord>(mvx::kRowFtps, mvx::AgentValueName(mvx::kRowFtps));
      if (!ftps || ftps->condition == kFtpsNotAvailable) {
        r->findings.push_back(Unsupported(object, "not available"));
        return;
      }
      r->findings.push_back(FromCondition(object, ftps->condition, ""));
      return;
    }
  }
}

std::optional<double> ParseNumber(std::string_view text) {
  double v = 0;
  // from_chars ignores the locale and takes no leading blank or plus sign. The end test refuses
  // trailing text such as "10x", and the finite test refuses "inf" and "nan", which from_chars
  // would accept.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string RangeText(const Range* range) { return range != nullptr ? range->text : ""; }

std::string Perfdata(const Metric& m) {
  // The field order is fixed: value, warning, critical, minimum, maximum. An empty field in the
  // middle keeps its semicolon: one failed fan of six with only a warning range of 0 gives
  // 'fans_failed'=1;0;;0;6.
  std::string out = "'" + m.label + "'=" + Number(m.value) + m.unit + ";" + RangeText(m.warning) + ";" +
                    RangeText(m.critical) + ";" + (m.min ? Number(*m.min) : "") + ";" + (m.max ? Number(*m.max) : "");
  while (out.back() == ';') out.pop_back();
  return out;
}

}  // namespace

const char* PluginStateName(PluginState state) {
  switch (state) {
    case PluginState::Ok: return "OK";
    case PluginState::Warning: return "WARNING";
    case PluginState::Critical: return "CRITICAL";
    case PluginState::Unknown: return "UNKNOWN";
  }
  // Reached only by a value outside the enumerators, which a cast could produce.
  return "UNKNOWN";
}

PluginState Worse(PluginState a, PluginState b) {
  // The enum values are exit statuses and cannot be compared directly, since UNKNOWN is the
  // highest of them. Here it ranks below WARNING, so a known problem is not hidden by something
  // that could not be read.
  const auto rank = [](PluginState s) {
    switch (s) {
      case PluginState::Ok: return 0;
      case PluginState::Unknown: return 1;
      case PluginState::Warning: return 2;
      case PluginState::Critical: return 3;
    }
    return 1;
  };
  return rank(a) >= rank(b) ? a : b;
}

bool Range::Alerts(double value) const {
  // Both ends belong to the range, and a missing end is met by any value. With 10:20 the values 10
  // and 20 raise no alert, while with @10:20 both do.
  const bool within = (!low || value >= *low) && (!high || value <= *high);
  return inside ? within : !within;
}

std::optional<Range> ParseRange(std::string_view text, std::string* error) {
  Range r;
  r.text = std::string(text);
  std::string_view rest = text;
  if (rest.starts_with('@')) {
    r.inside = true;
    rest.remove_prefix(1);
  }
  // Writes the message and returns nullopt, so each failure below is a single return. The error
  // pointer is used without a test and must not be null.
  const auto bad = [&](const std::string& why) {
    *error = "the range " + std::string(text) + " " + why +
             " (a range is [@]START:END, as 10, 10:, ~:10, 10:20 or @10:20)";
    return std::nullopt;
  };
  // Catches both an empty text and a lone "@".
  if (rest.empty()) return bad("is empty");
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    // A single number is the upper end and the lower end is 0, so "10" means 0 to 10. A lone "-5"
    // is therefore refused below, because 0 is above it.
    r.low = 0.0;
    r.high = ParseNumber(rest);
    if (!r.high) return bad("has no number for its end");
  } else {
    const std::string_view start = rest.substr(0, colon), end = rest.substr(colon + 1);
    if (start.empty() && end.empty()) return bad("has neither end");
    // "~" leaves the lower end open, whereas an empty start means 0, so ":10" equals "10". "~:" is
    // accepted and has no ends, so it holds every value.
    if (start != "~") {
      r.low = start.empty() ? std::optional<double>(0.0) : ParseNumber(start);
      if (!r.low) return bad("has no number for its start");
    }
    if (!end.empty()) {
      r.high = ParseNumber(end);
      if (!r.high) return bad("has no number for its end");
    }
  }
  // Equal ends are allowed: "10:10" alerts on everything but 10.
  if (r.low && r.high && *r.low > *r.high) return bad("starts after it ends");
  return r;
}

const std::vector<HealthObjectInfo>& HealthObjects() {
  // Built on the first call and kept for the life of the program, so the references handed out
  // stay valid. The order here is the order of judging and of output.
  static const std::vector<HealthObjectInfo> objects = {
      {HealthObject::Health, "health", "health"},
      {HealthObject::CriticalLog, "critical-log", "critical error log"},
      {HealthObject::CorrectedLog, "corrected-log", "corrected memory log"},
      {HealthObject::Post, "post", "POST messages"},
      {HealthObject::Asr, "asr", "ASR"},
      {HealthObject::Thermal, "thermal", "thermal"},
      {HealthObject::Fans, "fans", "fans"},
      {HealthObject::Ftps, "ftps", "FTPS"},
  };
  return objects;
}

const HealthObjectInfo& InfoOf(HealthObject object) {
  for (const HealthObjectInfo& i : HealthObjects())
    if (i.object == object) return i;
  return HealthObjects().front();  // every object has its row
}

const std::vector<MetricInfo>& HealthMetrics() {
  static const std::vector<MetricInfo> metrics = {
      {kCriticalEntries, "", "critical error log entries not marked OK"},
      {kCorrectedErrors, "", "corrected memory errors counted in the log's entries"},
      {kFansFailed, "", "fans that have failed"},
      {kUtilisation, "%", "bus utilisation over the last minute (known after a minute of samples)"},
  };
  return metrics;
}

// The result is built aside and assigned only when the whole list is good, so a failure leaves
// *objects as it was. Success yields at least one object, which matters because an empty list in
// the plan means all of them.
bool ParseChecks(std::string_view list, std::vector<HealthObject>* objects, std::string* error) {
  std::vector<HealthObject> out;
  std::string names;
  for (const HealthObjectInfo& i : HealthObjects()) names += (names.empty() ? "" : ", ") + std::string(i.name);
  while (true) {
    const size_t comma = list.find(',');
    // Without a comma the count is npos and the name is all that remains. A trailing or doubled
    // comma yields an empty name, which matches nothing and is refused.
    const std::string_view name = list.substr(0, comma);
    const auto found = std::find_if(HealthObjects().begin(), HealthObjects().end(),
                                    [&](const HealthObjectInfo& i) { return name == i.name; });
    if (found == HealthObjects().end()) {
      *error = "--checks: " + (name.empty() ? std::string("an empty name") : std::string(name)) +
               " is no health object (" + names + ")";
      return false;
    }
    // Repeats are dropped: "fans,asr,fans" gives fans and asr.
    if (std::find(out.begin(), out.end(), found->object) == out.end()) out.push_back(found->object);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  *objects = std::move(out);
  return true;
}

bool ParseThreshold(std::string_view text, Threshold* threshold, std::string* error) {
  std::string labels;
  for (const MetricInfo& m : HealthMetrics()) labels += (labels.empty() ? "" : ", ") + std::string(m.label);
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    *error = "a threshold is LABEL=RANGE (" + labels + "), not " + std::string(text);
    return false;
  }
  const std::string_view label = text.substr(0, eq);
  const auto found = std::find_if(HealthMetrics().begin(), HealthMetrics().end(),
                                  [&](const MetricInfo& m) { return label == m.label; });
  // Refusing unknown labels here means that a label JudgeHealth later fails to find is a real
  // measurement that was not taken, not a misspelling.
  if (found == HealthMetrics().end()) {
    *error = "a threshold's label is one of " + labels + ", not " + std::string(label);
    return false;
  }
  const std::optional<Range> range = ParseRange(text.substr(eq + 1), error);
  // ParseRange has already filled in the error, and *threshold is still untouched.
  if (!range) return false;
  *threshold = {std::string(label), *range};
  return true;
}

HealthVerdict JudgeHealth(const CheckPlan& plan, bool started, const std::string& startProblem) {
  HealthVerdict v;
  // Returns before any registry read. The reason should not be empty, because both formatters take
  // an empty problem to mean that the store was judged.
  if (!started) {
    v.state = PluginState::Unknown;
    v.problem = startProblem;
    return v;
  }
  const bool chosen = !plan.objects.empty();
  Reading r;
  // Walks the table instead of the plan, so findings come in table order whatever order the names
  // were given in.
  for (const HealthObjectInfo& info : HealthObjects()) {
    if (chosen && std::find(plan.objects.begin(), plan.objects.end(), info.object) == plan.objects.end()) continue;
    Judge(info.object, &r);
  }
  // Utilisation belongs to no object: it is measured whenever it is known.
  const auto util = ReadRecord<mvx::SysUtilRecord>(mvx::kRowSysUtil, mvx::AgentValueName(mvx::kRowSysUtil));
  // An unknown or negative figure produces no metric at all, so a threshold on it makes the
  // verdict at least UNKNOWN.
  if (util && util->utilOneMinute != kUtilUnknown && util->utilOneMinute >= 0)
    r.metrics.push_back({kUtilisation, static_cast<double>(util->utilOneMinute), "%", nullptr, nullptr, 0.0, 100.0});

  for (ObjectFinding& f : r.findings) {
    // An object asked for by name that the machine has not cannot be judged.
    if (!f.supported && chosen) {
      // Must happen before the state is folded in below. The formatters also rely on it: a finding
      // that is unsupported but not OK is listed as a problem instead of being counted as absent.
      f.state = PluginState::Unknown;
      f.summary = "asked for, but " + f.summary + " on this machine";
    }
    v.state = Worse(v.state, f.state);
  }
  // Runs once for each severity. It stores the address of the threshold's range in the metric,
  // which is why the plan has to be passed by reference and kept alive.
  const auto apply = [&](const std::vector<Threshold>& thresholds, bool critical) {
    for (const Threshold& t : thresholds) {
      const auto m = std::find_if(r.metrics.begin(), r.metrics.end(), [&](const Metric& x) { return x.label == t.label; });
      // This also happens when --checks left out the object that supplies the metric: checking
      // only asr with a threshold on fans_failed ends as UNKNOWN.
      if (m == r.metrics.end()) {
        v.state = Worse(v.state, PluginState::Unknown);
        v.unmeasured.push_back(t.label + " has a threshold but is not measured on this machine now");
        continue;
      }
      (critical ? m->critical : m->warning) = &t.range;
      // Worse keeps the graver result when both severities alert, so the order of the two calls
      // below does not affect the state.
      if (t.range.Alerts(m->value))
        m->state = Worse(m->state, critical ? PluginState::Critical : PluginState::Warning);
    }
  };
  apply(plan.warning, false);
  apply(plan.critical, true);
  // Has to follow both calls, which set the metrics' states, and precede the move that empties
  // r.metrics.
  for (const Metric& m : r.metrics) v.state = Worse(v.state, m.state);
  v.findings = std::move(r.findings);
  v.metrics = std::move(r.metrics);
  return v;
}

std::string PluginOutput(const HealthVerdict& v) {
  std::string line = std::string("MVXHLTH ") + PluginStateName(v.state) + ": ";
  // Without a judged store there are no findings or performance data to print, so the line ends
  // after the reason.
  if (!v.problem.empty()) return line + v.problem + "\n";
  std::vector<std::string> problems;
  size_t ok = 0, unsupported = 0;
  for (const ObjectFinding& f : v.findings) {
    // Only absent objects nobody asked for are counted here; one asked for by name is UNKNOWN by
    // now and goes to the problems.
    if (!f.supported && f.state == PluginState::Ok) {
      ++unsupported;
    } else if (f.state == PluginState::Ok) {
      ++ok;
    } else {
      problems.push_back(std::string(InfoOf(f.object).title) + " " + f.summary);
    }
  }
  for (const std::string& u : v.unmeasured) problems.push_back(u);
  for (const Metric& m : v.metrics) {
    if (m.state == PluginState::Ok) continue;
    // A metric's state comes only from its thresholds, so CRITICAL means the critical range
    // alerted, and the other state left here, WARNING, means the warning range did.
    const Range* range = m.state == PluginState::Critical ? m.critical : m.warning;
    problems.push_back(m.label + " " + Number(m.value) + m.unit + " outside " + (range != nullptr ? range->text : ""));
  }
  // The count of good objects is given only when nothing is wrong: six good and two absent read "6
  // objects ok; 2 not on this machine".
  if (problems.empty()) {
    line += Plural(ok, "object", "objects") + " ok";
  } else {
    for (size_t i = 0; i < problems.size(); ++i) line += (i ? ", " : "") + problems[i];
  }
  if (unsupported != 0) line += "; " + std::to_string(unsupported) + " not on this machine";
  std::string perf;
  // Every metric is printed, alerting or not, so that a monitoring system gets an unbroken series.
  for (const Metric& m : v.metrics) perf += (perf.empty() ? "" : " ") + Perfdata(m);
  if (!perf.empty()) line += " | " + perf;
  line += "\n";
  for (const ObjectFinding& f : v.findings)
    line += std::string(InfoOf(f.object).title) + ": " + (f.supported || f.state != PluginState::Ok ? "" : "not checked, ") +
            f.summary + "\n";
  return line;
}

std::string HealthTable(const HealthVerdict& v) {
  std::string out = std::string("health of the machine: ") + PluginStateName(v.state) + "\n";
  if (!v.problem.empty()) return out + "  " + v.problem + "\n";
  size_t width = 0;
  // The widest title among the findings shown sets the column, so the resize below only pads and
  // never cuts.
  for (const ObjectFinding& f : v.findings) width = std::max(width, std::strlen(InfoOf(f.object).title));
  for (const ObjectFinding& f : v.findings) {
    std::string title = InfoOf(f.object).title;
    title.resize(width, ' ');
    std::string state = f.supported || f.state != PluginState::Ok ? PluginStateName(f.state) : "-";
    // Eight is the length of CRITICAL, the longest state name, so no name is cut.
    state.resize(8, ' ');
    out += "  " + title + "  " + state + "  " + f.summary + "\n";
  }
  for (const std::string& u : v.unmeasured) out += "  " + u + "\n";
  // Only utilisation needs a line of its own, since the other counts already stand in their
  // objects' summaries.
  for (const Metric& m : v.metrics)
    if (m.label == kUtilisation) out += "  utilisation over the last minute: " + Number(m.value) + "%\n";
  return out;
}

}  // namespace mvxhost
