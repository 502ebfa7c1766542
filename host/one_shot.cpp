/*
 * Carries out inventory, health and check on a session that is ready to start the agent.
 * RunOneShot runs start, then the script's commands, and only then prints the answer from the
 * store or from JudgeHealth. A failed start does not end the run by itself: it becomes the problem
 * text that JudgeHealth gets, while a failed script command returns at once without the answer.
 * MakeCheckPlan turns the threshold and object options into what JudgeHealth compares against.
 */
#include "host/one_shot.h"

#include <nlohmann/json.hpp>

#include "host/agent_result.h"
#include "host/exit_status.h"
#include "host/health_check.h"
#include "host/key_names.h"
#include "host/registry_reader.h"
#include "host/store_view.h"

namespace mvxhost {
namespace {

using json = nlohmann::ordered_json;

// The keys of the inventory: every key of the store but the health subtree.
std::vector<std::string> InventoryKeys() {
  std::vector<std::string> out;
  // The name is compared at the first level below the root only, so this test does not leave out a
  // key called Health further down.
  for (const std::string& sub : reg::Subkeys(std::string(kStoreRoot)))
    if (!reg::EqualsNoCase(sub, "Health")) out.push_back(std::string(kStoreRoot) + "\\" + sub);
  return out;
}

int Inventory(const Options& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> roots;
  if (options.group) {
    std::string path, error;
    // The texts tell two failures apart: an empty error means no key matched, a filled one already
    // lists the several that did.
    if (!ResolveStoreKey(*options.group, &path, &error)) {
      err << "mvxhost: inventory: "
          << (error.empty() ? "no key " + *options.group + " in the store (mvxhost inventory lists them all)" : error)
          << "\n";
      return kExitFailed;
    }
    roots.push_back(path);
  } else {
    roots = InventoryKeys();
    if (roots.empty()) {
      err << "mvxhost: inventory: the store is empty (the agent did not start on this machine)\n";
      return kExitFailed;
    }
  }
  if (!options.json) {
    for (const std::string& root : roots) WriteStore(root, StoreForm::Decoded, out);
    return kExitDone;
  }
  json keys = json::array();
  for (const std::string& root : roots) {
    json doc;
    // Each root gives a document of its own; their "keys" arrays are joined into one, so the
    // answer stays a single document however many roots there are.
    StoreDocument(root, false, &doc);
    for (json& k : doc["keys"]) keys.push_back(std::move(k));
  }
  json doc = {{"schema", kJsonSchema},
              {"key", Latin1ToUtf8(roots.size() == 1 ? roots.front() : std::string(kStoreRoot))},
              {"keys", std::move(keys)}};
  out << JsonText(doc) << "\n";
  return kExitDone;
}

json VerdictJson(const HealthVerdict& v) {
  json objects = json::array();
  for (const ObjectFinding& f : v.findings) {
    const HealthObjectInfo& info = InfoOf(f.object);
    objects.push_back({{"name", info.name},
                       {"title", info.title},
                       {"state", PluginStateName(f.state)},
                       {"supported", f.supported},
                       {"summary", f.summary}});
  }
  json metrics = json::array();
  for (const Metric& m : v.metrics) {
    json item = {{"label", m.label}, {"value", m.value}, {"unit", m.unit}, {"state", PluginStateName(m.state)}};
    // A null pointer means no such threshold for this metric; the field is then left out rather
    // than written as null.
    if (m.warning != nullptr) item["warning"] = m.warning->text;
    if (m.critical != nullptr) item["critical"] = m.critical->text;
    metrics.push_back(std::move(item));
  }
  json doc = {{"schema", kJsonSchema},
              {"state", PluginStateName(v.state)},
              {"status", static_cast<int>(v.state)},
              {"objects", std::move(objects)},
              {"metrics", std::move(metrics)}};
  if (!v.problem.empty()) doc["problem"] = v.problem;
  if (!v.unmeasured.empty()) doc["unmeasured"] = v.unmeasured;
  return doc;
}

}  // namespace

bool MakeCheckPlan(const Options& options, CheckPlan* plan, std::string* error) {
  // Filled aside and moved to *plan at the end, so a bad list or threshold leaves the caller's
  // plan as it was.
  CheckPlan out;
  if (options.checks && !ParseChecks(*options.checks, &out.objects, error)) return false;
  // Both lists go through the same parsing; each pair ties the option texts to the part of the
  // plan they fill.
  for (const auto& [texts, into] : {std::pair{&options.warnings, &out.warning}, std::pair{&options.criticals, &out.critical}}) {
    for (const std::string& text : *texts) {
      Threshold t;
      if (!ParseThreshold(text, &t, error)) return false;
      into->push_back(std::move(t));
    }
  }
  *plan = std::move(out);
  return true;
}

std::string CheckUnknownLine(const std::string& message) {
  return std::string("MVXHLTH ") + PluginStateName(PluginState::Unknown) + ": " + message + "\n";
}

int RunOneShot(const Options& options, Session& session, const std::vector<Command>& script,
               const std::string& scriptName, std::ostream& out, std::ostream& err, bool* fatal) {
  const bool check = options.action == Action::Check;
  ParseError parseError;
  const Outcome started = session.Run(*ParseLine("start", 0, &parseError), false);
  *fatal = started == Outcome::Fatal;
  // Read before the script runs, so that it is the result of start that is judged and not that of
  // a later command.
  const std::optional<int32_t> result = session.LastResult();
  std::string problem;
  if (started == Outcome::Fatal) problem = "the agent's start never settled";
  else if (!result || *result != 0)
    problem = "the agent did not start on this machine (start result " +
              ResultText(result.value_or(0), ControlResultWord(result.value_or(0))) + ")";

  for (const Command& c : script) {
    // After a start that never settled no script command runs, but the switch below still gives an
    // answer.
    if (*fatal) break;
    const Outcome outcome = session.Run(c, false);
    *fatal = outcome == Outcome::Fatal;
    if (outcome == Outcome::Failed || outcome == Outcome::Fatal) {
      const std::string what = scriptName + ":" + std::to_string(c.line) + ": " + c.text + " failed";
      if (check) {
        // A monitoring system reads the plugin's standard output, so check reports the failure
        // there and the other commands report it on err.
        out << CheckUnknownLine(what);
        return kCheckUnknownStatus;
      }
      err << "mvxhost: " << what << "\n";
      return kExitFailed;
    }
    // A quit in the script ends the script, not the run: the answer is still printed.
    if (outcome == Outcome::Quit) break;
  }

  switch (options.action) {
    case Action::Inventory:
      return Inventory(options, out, err);
    case Action::Health: {
      // The empty plan names no objects and no thresholds. The status returned is 0 whatever the
      // verdict; the state is told in the text alone.
      const HealthVerdict v = JudgeHealth({}, problem.empty(), problem);
      out << (options.json ? JsonText(VerdictJson(v)) + "\n" : HealthTable(v));
      return kExitDone;
    }
    case Action::Check: {
      CheckPlan plan;
      std::string error;
      // main builds a plan from the same options before the session starts, to refuse bad input
      // early; this one is built for use.
      if (!MakeCheckPlan(options, &plan, &error)) {
        out << CheckUnknownLine(error);
        return kCheckUnknownStatus;
      }
      const HealthVerdict v = JudgeHealth(plan, problem.empty(), problem);
      out << PluginOutput(v);
      // The state's number is the exit status, the same number VerdictJson writes as "status".
      return static_cast<int>(v.state);
    }
    case Action::Session:
      break;
  }
  return kExitDone;
}

}  // namespace mvxhost
