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
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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
  enum class Kind { Control, Set, Beside, Event, LogEntries, Variable, Advance, Settle, Mark } kind;
  uint32_t number = 0;              // Control: the command; Set, Beside: the type
  mvx::HealthEventRecord event{};   // Event
  uint64_t ms = 0;                  // Advance
  const char* name = nullptr;       // Variable: its name and text
  const char* text = nullptr;
};

Step Control(uint32_t command) { return {Step::Kind::Control, command}; }
Step Set(uint32_t type) { return {Step::Kind::Set, type}; }
// A SET sent by a second host thread while the next step runs (the service
// answering a manager while the host's thread starts the agent, say): the
// reference sends it after that step.
Step Beside(uint32_t type) { return {Step::Kind::Beside, type}; }
Step Event(uint16_t corrected, uint16_t critical, uint16_t fans = 0, uint16_t temperature = 0) {
  return {Step::Kind::Event, 0, {corrected, fans, temperature, 0, critical}};
}
Step LogEntries() { return {Step::Kind::LogEntries}; }
// The firmware's variable `name` set to `text` (by another program, or a
// setup utility between two starts).
Step Variable(const char* name, const char* text) {
  return {Step::Kind::Variable, 0, {}, 0, name, text};
}
Step Advance(uint64_t ms) { return {Step::Kind::Advance, 0, {}, ms}; }
// The host waits for the passes in progress: a request that names a log
// entry by its place names the entry the host last saw there.
Step Settle() { return {Step::Kind::Settle}; }
// Where the race the scenario aims at can begin: the priority changes fall
// on choices after this one, so that none is spent on the steps before.
Step Mark() { return {Step::Kind::Mark}; }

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
      // A pass whose log refreshes rewrite LastCriticalErr while the POST
      // messages are cleared: neither writer's fields may be lost.
      {"pass_against_post_clear",
       {Control(kCmdStart), Settle(), Mark(), LogEntries(), Event(1, 1), Set(652)}},
      // ASR requests that wake the poll thread before they write Cpr back:
      // the pass they ask for must read the record they write, so the
      // health condition follows the last of them.
      // A reset limit of one reset, reached: ASR's condition is failed, and
      // so is the health condition, until the count is cleared.
      {"asr_wakes", {Variable("ZTHRLM", "1"), Control(kCmdStart), Settle(), Mark(), Set(625)}},
      // A manager's SET on a second host thread while the host starts the
      // agent again (with a firmware variable changed in between): the
      // start-up rewrites the record the SET rewrites too, and the SET,
      // carried out, is in the store after the start as after the reference's.
      {"asr_set_during_start",
       {Control(kCmdStart), Event(1, 0), Settle(), Control(kCmdStop), Variable("ZTHDON", "5550142"), LogEntries(),
        Mark(), Beside(627), Control(kCmdStart), Event(1, 0)}},
      {"post_clear_during_start",
       {Control(kCmdStart), Event(1, 0), Settle(), Control(kCmdStop), LogEntries(), Mark(), Beside(652),
        Control(kCmdStart), Event(1, 0)}},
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
  uint64_t mark = 0;                 // choices made before the Mark step
};

// Waits, a bounded time of the wall clock, until `done` holds.
template <class Done>
bool WaitUntil(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// A SET on a host thread of its own, which joins the schedule before the
// caller goes on (so that the schedule follows from the seed alone).
class SecondHost {
 public:
  SecondHost(Scenario& s, uint32_t type) {
    thread_ = std::thread([this, &s, type] {
      {
        const sim::ScheduledCall call;
        answer_ = SendSample(s, TypeOf(type));
      }
      done_.store(true);
    });
    if (!WaitUntil([] { return sim::Schedule().hosts >= 2; }))
      throw std::runtime_error("the second host thread never joined the schedule");
  }
  // Hands the turn over until the SET is answered.
  uint32_t Answer(Scenario& s) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done_.load()) {
      if (std::chrono::steady_clock::now() > limit)
        throw std::runtime_error("the second host's SET never returned");
      s.Settle();
    }
    thread_.join();
    return answer_;
  }
  ~SecondHost() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  uint32_t answer_ = 0;
};

// Runs the steps. Explored: each call into the agent is a scheduled call,
// and nothing settles until the end; else every step settles.
// A reference (no exploration) sends a Beside SET after its step, or, with
// `besideFirst`, before it.
Ending RunScenario(const ScenarioCase& c, const std::optional<sim::Exploration>& explore,
                   bool besideFirst = false) {
  sim::WorldOptions options;
  options.explore = explore;
  Scenario s(machine::DefaultMachineText(), options);
  for (const Step& step : c.steps)
    if (step.kind == Step::Kind::Set) s.PrepareSetSample(TypeOf(step.number));
  Ending e;
  uint32_t beside = 0;  // a SET for a second host thread, with the next step (0: none)
  for (const Step& step : c.steps) {
    const bool call = step.kind == Step::Kind::Control || step.kind == Step::Kind::Set;
    std::unique_ptr<SecondHost> second;
    std::optional<uint32_t> besideAnswer;
    if (beside != 0 && call && explore) second = std::make_unique<SecondHost>(s, beside);
    if (beside != 0 && call && !explore && besideFirst) {
      besideAnswer = SendSample(s, TypeOf(beside));
      s.Settle();
    }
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
      case Step::Kind::Beside: beside = step.number; continue;
      case Step::Kind::Variable: {
        const std::string text(step.text);
        s.Machine().SetFirmwareVariable(step.name, std::vector<uint8_t>(text.begin(), text.end()));
        break;
      }
      case Step::Kind::Mark: e.mark = sim::Schedule().choicePoints; break;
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
    if (beside != 0 && call) {
      if (second) {
        besideAnswer = second->Answer(s);
      } else if (!besideAnswer) {
        besideAnswer = SendSample(s, TypeOf(beside));
        s.Settle();
      }
      e.answers.push_back("beside set " + std::to_string(beside) + ": " +
                          std::to_string(*besideAnswer));
      beside = 0;
    }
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

// What `got` holds otherwise than `reference`.
std::vector<std::string> Differences(const Ending& reference, const Ending& got) {
  std::vector<std::string> wrong;
  if (got.answers != reference.answers)
    for (size_t i = 0; i < got.answers.size(); ++i)
      if (i >= reference.answers.size() || got.answers[i] != reference.answers[i])
        wrong.push_back("answered " + got.answers[i]);
  for (const std::string& p : got.problems) wrong.push_back(p);
  for (const std::string& d : mvxtest::StoreDifferences(reference.store, got.store, {}))
    wrong.push_back(d);
  if (got.events != reference.events) {
    std::string ids;
    for (uint32_t id : got.events) {
      char hex[12];
      std::snprintf(hex, sizeof hex, " %08X", id);
      ids += hex;
    }
    wrong.push_back("other events reported:" + ids);
  }
  if (got.machine != reference.machine)
    wrong.push_back("machine: " + FirstDifference(reference.machine, got.machine));
  return wrong;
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
  const auto Sends = [&c](uint32_t type) {
    return std::any_of(c.steps.begin(), c.steps.end(), [type](const Step& step) {
      return (step.kind == Step::Kind::Set || step.kind == Step::Kind::Beside) && step.number == type;
    });
  };
  if (Sends(627)) {
    EXPECT_STREQ(cpr->pnmText.data(), TypeOf(627).sample.text);
  }
  if (Sends(652)) {
    EXPECT_EQ(int{summary->postStatus}, 2) << "the POST messages cleared";
  }
  if (std::any_of(c.steps.begin(), c.steps.end(), [](const Step& step) {
        return step.kind == Step::Kind::Event && step.event.corrErrCount != 0;
      })) {
    EXPECT_GT(uint32_t{summary->corrErrTotal}, 0u) << "the passes counted their corrected errors";
  }

  // The schedule's length, for where its priority changes may fall: the
  // longest of a few schedules without changes, since the order the threads'
  // drawn priorities give changes it (a second host's SET that goes first
  // leaves the start-up after it no choices).
  uint64_t horizon = 0, from = 0;
  for (uint64_t seed = 0; seed < 8; ++seed) {
    const Ending calibration = RunScenario(c, sim::Exploration{seed, 0, 1});
    horizon = std::max(horizon, calibration.schedule.choicePoints);
    if (seed == 0) from = calibration.mark;
  }
  ASSERT_GT(horizon, from);

  // A SET sent beside a step may be taken before the step or after it (one
  // beside a start is answered "stopped" before it): either is sound, as
  // long as the schedule ends as one of them does.
  const bool hasBeside = std::any_of(c.steps.begin(), c.steps.end(),
                                     [](const Step& step) { return step.kind == Step::Kind::Beside; });
  std::vector<Ending> alternatives;
  if (hasBeside) alternatives.push_back(RunScenario(c, std::nullopt, true));

  const std::optional<uint64_t> replay = EnvNumber("MVX_EXPLORE_SEED");
  const uint64_t first = replay.value_or(EnvNumber("MVX_EXPLORE_FIRST_SEED").value_or(1));
  const uint64_t count = replay ? 1 : EnvNumber("MVX_EXPLORE_SCHEDULES").value_or(1000);
  uint64_t failed = 0, handoffs = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const Ending got = RunScenario(c, sim::Exploration{seed, kPriorityChanges, horizon, from});
    handoffs += got.schedule.handoffs;
    const std::vector<std::string> wrong = Differences(reference, got);
    if (wrong.empty()) continue;
    if (std::any_of(alternatives.begin(), alternatives.end(),
                    [&got](const Ending& other) { return Differences(other, got).empty(); }))
      continue;
    // The first few failures in full; every one counted.
    if (++failed > 5) continue;
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(wrong.size(), 8); ++i) text += "\n  " + wrong[i];
    ADD_FAILURE() << c.name << ", seed " << seed << " (replay with MVX_EXPLORE_SEED=" << seed
                  << "):" << text;
  }
  EXPECT_EQ(failed, 0u) << failed << " of " << count << " schedules ended otherwise";
  std::printf("%s: %llu schedules from seed %llu, %llu choices each (changes after the %lluth), %llu hand-overs\n",
              c.name, static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(horizon), static_cast<unsigned long long>(from),
              static_cast<unsigned long long>(handoffs));
  EXPECT_GT(handoffs, count) << "the schedules never interleaved the threads";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Explore, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
