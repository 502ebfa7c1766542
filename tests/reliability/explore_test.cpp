// The agent's concurrency scenarios under explored schedules: the poll
// thread's passes against SET requests on the host's thread, the utilisation
// thread's samples among them, and start and stop in the middle of passes.
// Each scenario runs once with a settle after every step (the reference), then
// once for each seed with the steps sent back to back and the threads
// interleaved at their platform calls as the seed's priorities choose. Every
// schedule must end as the reference did: the same answers, the same store
// field by field (so no writer's field of Cpr or LastCriticalErr is lost, and
// every SET's effect is there after the pass), only whole records, the same
// events reported and the same machine state.
//
// MVX_EXPLORE_SCHEDULES sets the schedules per scenario, MVX_EXPLORE_FIRST_SEED
// the first seed; MVX_EXPLORE_SEED replays one seed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "health/records/cpr.h"
#include "health/records/lastcrit.h"
#include "health/set_table.h"
#include "health/subservice.h"
#include "hlthif/hlthreq.h"
#include "machine/machine.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/explore_control.h"
#include "platform/sim/registry_control.h"
#include "tests/reliability/store_check.h"
#include "tests/support/agent_scenario.h"

namespace {

using mvxtest::Scenario;

// One step the host takes.
struct Step {
  enum class Kind { Control, Set, Event, LogEntries, Advance, Settle } kind;
  uint32_t number = 0;              // Control: the command; Set: the type
  mvx::HealthEventRecord event{};   // Event
  uint64_t ms = 0;                  // Advance
};

Step Control(uint32_t command) { return {Step::Kind::Control, command}; }
Step Set(uint32_t type) { return {Step::Kind::Set, type}; }
Step Event(uint16_t corrected, uint16_t critical, uint16_t fans = 0, uint16_t temperature = 0) {
  return {Step::Kind::Event, 0, {corrected, fans, temperature, 0, critical}};
}
Step LogEntries() { return {Step::Kind::LogEntries}; }
Step Advance(uint64_t ms) { return {Step::Kind::Advance, 0, {}, ms}; }
// The host waits for the passes in progress: a request that names a log
// entry by its place names the entry the host last saw there.
Step Settle() { return {Step::Kind::Settle}; }

struct ScenarioCase {
  const char* name;
  std::vector<Step> steps;
};

// The utilisation thread's period and the poll thread's pause after a failed
// wait, on every machine alike.
constexpr uint64_t kPeriodMs = 10000;

std::vector<ScenarioCase> Scenarios() {
  using mvx::kCmdStart;
  using mvx::kCmdStop;
  return {
      // Every SET the default machine carries out but the restart, between
      // health events whose passes rewrite the summary records. A mark of a
      // log entry comes during a pass of the other log, which leaves the
      // numbering of its own as the host saw it.
      {"passes_against_sets",
       {Control(kCmdStart), LogEntries(), Event(2, 1, 0x01, 1), Set(652), Set(627), Event(1, 0),
        Set(616), Set(635), Set(638), Settle(), Event(1, 0), Set(609), Event(0, 1), Set(614),
        Set(622), Set(625), Set(623), Set(626), Set(628), Set(630), Set(633), Set(634), Set(636),
        Set(207), Event(0, 0, 0, 1)}},
      // The utilisation thread's samples fall due while passes and SETs run.
      {"utilisation_among_passes",
       {Control(kCmdStart), Event(1, 0, 0, 1), Advance(kPeriodMs), Set(638), Set(627), Event(1, 0),
        Advance(kPeriodMs), Set(652), Set(616), Advance(kPeriodMs), Event(0, 0, 0x01, 0)}},
      // Start with an event waiting, SETs while the first passes run, a stop
      // in the middle of a pass, and a second start.
      {"start_and_stop",
       {LogEntries(), Event(2, 1), Control(kCmdStart), Set(627), Set(652), Event(1, 0),
        Control(kCmdStop), Event(1, 1), Control(kCmdStart), Set(635), Set(616), Event(1, 0)}},
  };
}

const mvx::SetType& TypeOf(uint32_t number) {
  const mvx::SetType* type = mvx::FindSetType(number);
  if (type == nullptr) throw std::logic_error("no SET type " + std::to_string(number));
  return *type;
}

uint32_t SendSample(Scenario& s, const mvx::SetType& type) {
  const mvx::SetSample& sample = type.sample;
  std::vector<uint32_t> subIds(sample.subIds, sample.subIds + sample.subIdCount);
  mvx::SetInstance instance{static_cast<uint32_t>(subIds.size()), subIds.data()};
  mvx::SetValue value{};
  if (sample.text != nullptr) {
    value.valueType = mvx::kAsnOctetString;
    value.octets = reinterpret_cast<const uint8_t*>(sample.text);
    value.octetLength = static_cast<uint32_t>(std::strlen(sample.text));
  } else {
    value.valueType = mvx::kAsnInteger;
    value.intValue = sample.integer;
  }
  return s.Library().SetData(type.number, &instance, &value);
}

// What a run ended with.
struct Ending {
  std::vector<std::string> answers;  // of each Control and Set step, in order
  mvxtest::StoreContents store;
  std::vector<std::string> problems;
  std::vector<uint32_t> events;      // ids of the local log's events, sorted
  std::string machine;               // the machine's exported state
  sim::ScheduleStats schedule;
};

// Runs the steps. Explored: each call into the agent is a scheduled call,
// and nothing settles until the end; else every step settles.
Ending RunScenario(const ScenarioCase& c, const std::optional<sim::Exploration>& explore) {
  sim::WorldOptions options;
  options.explore = explore;
  Scenario s(machine::DefaultMachineText(), options);
  for (const Step& step : c.steps)
    if (step.kind == Step::Kind::Set) s.PrepareSetSample(TypeOf(step.number));
  Ending e;
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::Kind::Control: {
        const sim::ScheduledCall call;
        e.answers.push_back("control " + std::to_string(step.number) + ": " +
                            std::to_string(s.Library().Control(step.number)));
        break;
      }
      case Step::Kind::Set: {
        const sim::ScheduledCall call;
        e.answers.push_back("set " + std::to_string(step.number) + ": " +
                            std::to_string(SendSample(s, TypeOf(step.number))));
        break;
      }
      case Step::Kind::Event: s.Machine().QueueHealthEvent(step.event); break;
      case Step::Kind::LogEntries: {
        const uint8_t critical[8] = {0x01, 0x10, 0xCE, 0x17, 0x01, 0x00, 0x00, 0x04};
        const uint8_t corrected[8] = {0x01, 0xED, 0xCD, 0x17, 0x10, 0x00, 0x00, 0x0E};
        s.Machine().SetLogEntry(mvx::kLogCritical, 4, critical, true);
        s.Machine().SetLogEntry(mvx::kLogCorrected, 2, corrected, true);
        break;
      }
      case Step::Kind::Advance: s.Advance(step.ms); break;
      case Step::Kind::Settle: s.Settle(); break;
    }
    if (!explore) s.Settle();
  }
  s.Settle();
  e.store = mvxtest::StoreContentsNow();
  e.problems = mvxtest::StoreProblems();
  for (const sim::LoggedEvent& logged : sim::EventLogEntries())
    if (logged.machine.empty()) e.events.push_back(logged.id);
  std::sort(e.events.begin(), e.events.end());
  // The requests the machine counts follow the schedule (passes that a
  // stop cuts short, wakes that find the poll thread already awake); what
  // they left in the machine may not.
  nlohmann::ordered_json machineState = s.Machine().ExportState();
  machineState.erase("requests");
  e.machine = machineState.dump(1);
  e.schedule = sim::Schedule();
  // Stopped, so that the worker threads return rather than being ended with
  // the world, which parks each for the rest of the process.
  s.Library().Control(mvx::kCmdStop);
  s.Settle();
  return e;
}

template <class Record>
std::optional<Record> Stored(const mvxtest::StoreContents& store, mvx::KeyRow row) {
  const std::string name = std::string(mvx::KeyPath(row)) + "\\" + mvx::AgentValueName(row);
  for (const auto& [key, bytes] : store) {
    if (key.size() < name.size() || bytes.size() != sizeof(Record)) continue;
    if (!std::equal(name.rbegin(), name.rend(), key.rbegin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      continue;
    Record r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
  }
  return std::nullopt;
}

std::optional<uint64_t> EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

// The first line of `got` that differs from `expected`, with the one before.
std::string FirstDifference(const std::string& expected, const std::string& got) {
  size_t line = 0, at = 0;
  while (at < expected.size() && at < got.size() && expected[at] == got[at]) {
    if (expected[at] == '\n') line = at + 1;
    ++at;
  }
  const auto Line = [line](const std::string& text) {
    return text.substr(line, text.find('\n', line) - line);
  };
  return "\"" + Line(expected) + "\" became \"" + Line(got) + "\"";
}

// Priority changes per schedule: each is one preemption at a choice drawn
// from the seed.
constexpr uint32_t kPriorityChanges = 3;

class Explore : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(Explore, EveryScheduleEndsAsTheReferenceDid) {
  const ScenarioCase& c = GetParam();
  const Ending reference = RunScenario(c, std::nullopt);
  ASSERT_TRUE(reference.problems.empty()) << reference.problems.front();
  for (const std::string& answer : reference.answers)
    EXPECT_TRUE(answer.ends_with(": 0")) << "the reference carries every step out: " << answer;

  // The reference holds what the SETs asked for, so that a schedule that
  // ends otherwise lost it.
  const auto cpr = Stored<mvx::CprRecord>(reference.store, mvx::kRowCpr);
  const auto summary = Stored<mvx::LastCriticalErrRecord>(reference.store, mvx::kRowHealthComponent);
  ASSERT_TRUE(cpr && summary);
  EXPECT_STREQ(cpr->pnmText.data(), TypeOf(627).sample.text);
  EXPECT_EQ(int{summary->postStatus}, 2) << "the POST messages cleared";
  EXPECT_GT(uint32_t{summary->corrErrTotal}, 0u) << "the passes counted their corrected errors";

  // The schedule's length, for where its priority changes may fall.
  const Ending calibration = RunScenario(c, sim::Exploration{0, 0, 1});
  const uint64_t horizon = calibration.schedule.choicePoints;
  ASSERT_GT(horizon, 0u);

  const std::optional<uint64_t> replay = EnvNumber("MVX_EXPLORE_SEED");
  const uint64_t first = replay.value_or(EnvNumber("MVX_EXPLORE_FIRST_SEED").value_or(1));
  const uint64_t count = replay ? 1 : EnvNumber("MVX_EXPLORE_SCHEDULES").value_or(1000);
  uint64_t failed = 0, handoffs = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const Ending got = RunScenario(c, sim::Exploration{seed, kPriorityChanges, horizon});
    handoffs += got.schedule.handoffs;
    std::vector<std::string> wrong;
    if (got.answers != reference.answers)
      for (size_t i = 0; i < got.answers.size(); ++i)
        if (i >= reference.answers.size() || got.answers[i] != reference.answers[i])
          wrong.push_back("answered " + got.answers[i]);
    for (const std::string& p : got.problems) wrong.push_back(p);
    for (const std::string& d : mvxtest::StoreDifferences(reference.store, got.store, {}))
      wrong.push_back(d);
    if (got.events != reference.events) wrong.push_back("other events reported");
    if (got.machine != reference.machine) wrong.push_back("machine: " + FirstDifference(reference.machine, got.machine));
    if (wrong.empty()) continue;
    ++failed;
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(wrong.size(), 8); ++i) text += "\n  " + wrong[i];
    ADD_FAILURE() << c.name << ", seed " << seed << " (replay with MVX_EXPLORE_SEED=" << seed
                  << "):" << text;
    if (failed >= 5) break;
  }
  std::printf("%s: %llu schedules from seed %llu, %llu choices each, %llu hand-overs\n",
              c.name, static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(horizon), static_cast<unsigned long long>(handoffs));
  EXPECT_GT(handoffs, count) << "the schedules never interleaved the threads";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Explore, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
