// The health verdict an administrator asks for: each health object's
// condition read from the agent's store, the counts beside them, thresholds
// on those counts, and the verdict as a monitoring plugin gives it (one
// status line with performance data, an exit status 0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN) or as a table for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvxhost {

// Plugin states in the order of their exit statuses.
enum class PluginState : uint8_t { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* PluginStateName(PluginState state);

// The worse of two states: CRITICAL, then WARNING, then UNKNOWN, then OK.
PluginState Worse(PluginState a, PluginState b);

// A threshold range in the Monitoring Plugins form: "10" (alert outside
// 0..10), "10:" (below 10), "~:10" (above 10), "10:20" (outside), "@10:20"
// (inside).
struct Range {
  std::optional<double> low;   // none: no lower end (~)
  std::optional<double> high;  // none: no upper end
  bool inside = false;         // '@': alert inside the range
  std::string text;            // as given

  bool Alerts(double value) const;
};

// Parses a range; none with *error saying what is wrong.
std::optional<Range> ParseRange(std::string_view text, std::string* error);

// The health objects a check may include, in the order they are reported.
enum class HealthObject : uint8_t { Health, CriticalLog, CorrectedLog, Post, Asr, Thermal, Fans, Ftps };

struct HealthObjectInfo {
  HealthObject object;
  const char* name;   // on the command line: "critical-log"
  const char* title;  // in the verdict: "critical error log"
};
const std::vector<HealthObjectInfo>& HealthObjects();
// The names of `object`.
const HealthObjectInfo& InfoOf(HealthObject object);

// The measurements thresholds apply to, by their performance data labels.
struct MetricInfo {
  const char* label;  // "critical_entries"
  const char* unit;   // "" or "%"
  const char* meaning;
};
const std::vector<MetricInfo>& HealthMetrics();

struct Threshold {
  std::string label;
  Range range;
};

// What a check looks at: the objects (empty: every object the machine
// supports) and the thresholds.
struct CheckPlan {
  std::vector<HealthObject> objects;
  std::vector<Threshold> warning;
  std::vector<Threshold> critical;
};

// Parses the option values of a check: "--checks LIST" (names separated by
// commas), "--warning LABEL=RANGE" and "--critical LABEL=RANGE". False with
// *error naming what is wrong and what is allowed.
bool ParseChecks(std::string_view list, std::vector<HealthObject>* objects, std::string* error);
bool ParseThreshold(std::string_view text, Threshold* threshold, std::string* error);

// One object's finding.
struct ObjectFinding {
  HealthObject object;
  PluginState state = PluginState::Ok;
  bool supported = true;  // false: the machine has no such object (not counted unless asked for)
  std::string summary;    // "degraded: 3 entries not marked OK"
};

// One measurement, as performance data.
struct Metric {
  std::string label;
  double value = 0;
  std::string unit;
  const Range* warning = nullptr;
  const Range* critical = nullptr;
  std::optional<double> min, max;
  PluginState state = PluginState::Ok;  // from its thresholds
};

struct HealthVerdict {
  PluginState state = PluginState::Ok;
  std::vector<ObjectFinding> findings;
  std::vector<Metric> metrics;
  std::vector<std::string> unmeasured;  // thresholds on what is not measured (UNKNOWN)
  std::string problem;  // set when the store could not be judged at all (UNKNOWN)
};

// Reads the agent's store in the current simulated world and judges it.
// `started` is whether the agent's start succeeded: without it nothing is
// monitored and the verdict is UNKNOWN.
HealthVerdict JudgeHealth(const CheckPlan& plan, bool started, const std::string& startProblem);

// The plugin's output: "MVXHLTH STATE: text | perfdata", then one line per
// object.
std::string PluginOutput(const HealthVerdict& verdict);

// The same verdict for people: the overall state, then one line per object.
std::string HealthTable(const HealthVerdict& verdict);

}  // namespace mvxhost
