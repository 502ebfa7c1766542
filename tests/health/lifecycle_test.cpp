// The agent's lifecycle through its two exports, on the manual clock: start,
// pause, continue, stop, interrogate, the poll thread and the SET gate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "health/set_table.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "tests/support/agent_scenario.h"
#include "tests/support/faults.h"

namespace {

using mvxtest::Scenario;

// Drives the agent through Scenario: Control sends numeric service commands (1 start, 2 continue,
// 3 pause, 4 stop, 5 interrogate) and SetInteger sends one SET request. The outcome is then read
// from the simulated system: event log, driver request counts, threads, open handles and clock.
// Machine supplies the configuration, and its support mask decides which workers a start creates:
// 0x10 none, 0x12 the poll thread HlthMain, 0x32 also CsmMain. A SET request answers 3 while the
// agent is stopped or not yet started, and 1 when its type is unknown.
std::string Machine(const char* support) {
  return std::string(R"({
    "name": "lifecycle",
    "rom": {"signature": "MORVEX", "date": "06/26/92"},
    "health_info": {"driver_version": [2, 30], "support": ")") +
         support + R"("},
    "eisa": {"slots": [{"slot": 0, "id": "MVX0601",
                        "functions": [{"type": "CPU,80486,SPE=33"}]}]}
  })";
}

// Data that is not exactly four bytes reads as 0, so comparing with a nonzero number checks the
// size as well. memcpy reads the word without assuming that the byte buffer is aligned for it.
uint32_t DataWord(const sim::LoggedEvent& e) {
  uint32_t v = 0;
  if (e.data.size() == 4) std::memcpy(&v, e.data.data(), 4);
  return v;
}

// The state has to be part of the match because a thread stays in the simulator's list after it
// ends; the name alone would also count a worker that stop has finished.
int CountThreads(const char* name, sim::ThreadState state) {
  int n = 0;
  for (const sim::ThreadInfo& t : sim::Threads())
    if (t.name == name && t.state == state) ++n;
  return n;
}

TEST(Lifecycle, SetIsRefusedBeforeStartAndAfterStop) {
  Scenario s(Machine("0x12"));
  EXPECT_EQ(s.SetInteger(207, 2), 3u);
  ASSERT_EQ(Scenario::Events(mvx::evt::kSetWhileStopped).size(), 1u);
  EXPECT_EQ(DataWord(Scenario::Events(mvx::evt::kSetWhileStopped)[0]), 207u);

  ASSERT_EQ(s.Control(1), 0);
  // 9999 is the probe for the gate: 3 means that the request was refused there, 1 that it got
  // through and the dispatch found no such type.
  EXPECT_EQ(s.SetInteger(9999, 0), 1u) << "started: the request reaches the dispatch";
  ASSERT_EQ(s.Control(4), 0);
  EXPECT_EQ(s.SetInteger(9999, 0), 3u);
  EXPECT_EQ(Scenario::Events(mvx::evt::kSetWhileStopped).size(), 2u);
  // Continue sets the state word whatever came before: a continue after
  // stop lets requests through again.
  ASSERT_EQ(s.Control(2), 0);
  EXPECT_EQ(s.SetInteger(9999, 0), 1u);
  EXPECT_EQ(Scenario::Events(mvx::evt::kSetWhileStopped).size(), 2u);
}

TEST(Lifecycle, UnknownSetTypeAnswersOneWithItsEvent) {
  Scenario s(Machine("0x12"));
  ASSERT_EQ(s.Control(1), 0);
  EXPECT_EQ(s.SetInteger(700, 1), 1u);
  const auto events = Scenario::Events(mvx::evt::kSetUnknownType);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(DataWord(events[0]), 700u);
  s.Control(4);
}

// The dispatch knows exactly the types of the SET table: each one reaches
// its handler (whatever the handler answers, never "no such type"), and a
// number next to one that is not in the table does not.
TEST(Lifecycle, TheDispatchHandlesExactlyTheTypesOfTheSetTable) {
  Scenario s(Machine("0x12"));
  ASSERT_EQ(s.Control(1), 0);
  size_t unknown = 0;
  for (const mvx::SetType& type : mvx::kSetTypes) {
    EXPECT_NE(s.SetInteger(type.number, 0), mvx::kSetNoSuchType) << type.name;
    for (const uint32_t next : {type.number - 1, type.number + 1}) {
      if (mvx::FindSetType(next) != nullptr) continue;
      EXPECT_EQ(s.SetInteger(next, 0), mvx::kSetNoSuchType) << next;
      // Counts requests sent, not distinct numbers: with table types 10 and 12, say, 11 would be
      // sent twice and logged twice. The final comparison also fails if a type that is in the
      // table logs the unknown-type event.
      ++unknown;
    }
  }
  EXPECT_EQ(Scenario::Events(mvx::evt::kSetUnknownType).size(), unknown);
  s.Control(4);
}

TEST(Lifecycle, BadCommandsAreReportedAndCommandsUseTheirLow16Bits) {
  struct Case {
    uint32_t command;
    int32_t result;
  };
  // Only the low half selects the command: 0x00010006 is command 6 and fails like it, 0x00010005
  // is command 5 and succeeds. A refused command returns the identifier of its event, cast to the
  // signed result type.
  const Case cases[] = {
      {0, static_cast<int32_t>(mvx::evt::kBadCommand)},
      {6, static_cast<int32_t>(mvx::evt::kBadCommand)},
      {0x00010006, static_cast<int32_t>(mvx::evt::kBadCommand)},
      {0x00010005, 0},  // interrogate
  };
  Scenario s(Machine("0x12"));
  size_t bad = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(s.Control(c.command), c.result) << std::hex << c.command;
    if (c.result != 0) {
      ++bad;
      // The log keeps the events of the earlier cases, so the count has to equal the running total
      // and the newest entry belongs to this command.
      const auto events = Scenario::Events(mvx::evt::kBadCommand);
      ASSERT_EQ(events.size(), bad);
      EXPECT_EQ(events.back().type, 2);
      EXPECT_EQ(events.back().category, 1);
      ASSERT_EQ(events.back().strings.size(), 1u);
      EXPECT_EQ(events.back().strings[0], "Bad command in SubServiceControl");
      // The event carries all 32 bits: for 0x00010006 the data is 0x00010006, not the 6 that
      // selected the command.
      EXPECT_EQ(DataWord(events.back()), c.command);
    }
  }
  // 0x00010001 is a start.
  EXPECT_EQ(s.Control(0x00010001), 0);
  EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Blocked), 1);
  EXPECT_EQ(s.SetInteger(9999, 0), 1u);
  s.Control(4);
}

TEST(Lifecycle, PollThreadBlocksInTheWaitAndRunsOnePassPerEvent) {
  Scenario s(Machine("0x12"));
  ASSERT_EQ(s.Control(1), 0);
  EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Blocked), 1);
  EXPECT_EQ(Scenario::Requests(mvx::HLTH_WAIT_EVENT), 1u);
  // The start leaves one wait pending. An event completes it, the thread makes its pass and issues
  // the next wait, so the total is 2 after the first event and 4 after the third.
  for (uint64_t n = 2; n <= 4; ++n) {
    s.Event({});
    EXPECT_EQ(Scenario::Requests(mvx::HLTH_WAIT_EVENT), n);
  }
  ASSERT_EQ(s.Control(4), 0);
  EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Ended), 1);
}

TEST(Lifecycle, StartWithoutCriticalLogSupportMakesNoThreadsAndStopOnlyChangesTheState) {
  // 0x10 is 0x12 without bit 0x02, the bit that brings the poll thread.
  Scenario s(Machine("0x10"));
  ASSERT_EQ(s.Control(1), 0);
  EXPECT_TRUE(sim::Threads().empty());
  EXPECT_EQ(sim::OpenHandles().devices, 0u) << "the driver handle is closed";
  const uint64_t before = sim::ClockNow();
  ASSERT_EQ(s.Control(4), 0);
  EXPECT_EQ(sim::ClockNow(), before) << "no grace period without threads";
  EXPECT_EQ(Scenario::Requests(mvx::HLTH_WAKE), 0u);
  EXPECT_EQ(s.SetInteger(9999, 0), 3u);
}

TEST(Lifecycle, StopWhilePausedEndsThePollThreadAfterTheGrace) {
  Scenario s(Machine("0x12"));
  ASSERT_EQ(s.Control(1), 0);
  ASSERT_EQ(s.Control(3), 0);
  s.Event({});  // ends the pending wait; the next pass blocks at the closed gate
  EXPECT_EQ(Scenario::Requests(mvx::HLTH_WAIT_EVENT), 1u);
  const uint64_t before = sim::ClockNow();
  ASSERT_EQ(s.Control(4), 0);
  // The thread sits at the pause gate and not in a driver wait, so it does not return by itself:
  // stop lets the full grace of 1000 pass and then terminates it. The handles must be closed on
  // this path too.
  EXPECT_EQ(sim::ClockNow() - before, 1000u);
  ASSERT_EQ(sim::Threads().size(), 1u);
  EXPECT_EQ(sim::Threads()[0].state, sim::ThreadState::Ended);
  EXPECT_TRUE(sim::Threads()[0].terminated);
  const sim::HandleCounts open = sim::OpenHandles();
  EXPECT_EQ(open.devices, 0u);
  EXPECT_EQ(open.events, 0u);
  EXPECT_EQ(open.threads, 0u);
}

TEST(Lifecycle, WithThermalSupportBothWorkersRunAndStopEndsBoth) {
  Scenario s(Machine("0x32"));
  ASSERT_EQ(s.Control(1), 0);
  EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Blocked), 1);
  EXPECT_EQ(CountThreads("CsmMain", sim::ThreadState::Blocked), 1);
  ASSERT_EQ(s.Control(4), 0);
  EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Ended), 1);
  EXPECT_EQ(CountThreads("CsmMain", sim::ThreadState::Ended), 1);
  for (const sim::ThreadInfo& t : sim::Threads())
    EXPECT_FALSE(t.terminated) << t.name << " returned within the grace";
  const sim::HandleCounts open = sim::OpenHandles();
  EXPECT_EQ(open.devices + open.events + open.threads, 0u);
}

TEST(Lifecycle, StopEndsARunningPollThreadWithoutForce) {
  Scenario s(Machine("0x12"));
  ASSERT_EQ(s.Control(1), 0);
  ASSERT_EQ(s.Control(4), 0);
  ASSERT_EQ(sim::Threads().size(), 1u);
  EXPECT_EQ(sim::Threads()[0].state, sim::ThreadState::Ended);
  EXPECT_FALSE(sim::Threads()[0].terminated) << "woken by the wake request, it returned";
  EXPECT_EQ(Scenario::Requests(mvx::HLTH_WAKE), 1u);
}

TEST(Lifecycle, PauseHoldsThePollThreadAtTheGateUntilContinue) {
  Scenario s(Machine("0x12"));
  ASSERT_EQ(s.Control(1), 0);
  ASSERT_EQ(s.Control(3), 0);
  EXPECT_EQ(s.SetInteger(9999, 0), 1u) << "SET requests are carried out while paused";
  // Pause does not cancel the wait already pending. This event completes it, and the thread then
  // stops at the gate instead of asking again, so the count stays at 1.
  s.Event({});
  s.Event({});  // no wait pending: kept by the driver
  EXPECT_EQ(Scenario::Requests(mvx::HLTH_WAIT_EVENT), 1u);
  ASSERT_EQ(s.Control(2), 0);
  // The kept event completes the next wait at once, then a new one is pending.
  EXPECT_EQ(Scenario::Requests(mvx::HLTH_WAIT_EVENT), 3u);
  EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Blocked), 1);
  s.Control(4);
}

TEST(Lifecycle, AFailingWaitRequestIsReportedOncePerPeriodAndStopStillEndsAtOnce) {
  Scenario s(Machine("0x12"));
  sim::FaultAdd(mvxtest::IoctlFault(mvx::HLTH_WAIT_EVENT));
  ASSERT_EQ(s.Control(1), 0);
  auto failures = Scenario::Events(mvx::evt::kWaitRequestFailed);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(DataWord(failures[0]), 0xC0000001u);
  EXPECT_EQ(failures[0].type, 1);
  // One report comes at the start, a second by 10000 and no third by 15000; with evenly spaced
  // reports the period is above 7500 and at most 10000.
  s.Advance(10000);
  EXPECT_EQ(Scenario::Events(mvx::evt::kWaitRequestFailed).size(), 2u);
  s.Advance(5000);
  EXPECT_EQ(Scenario::Events(mvx::evt::kWaitRequestFailed).size(), 2u);
  ASSERT_EQ(s.Control(4), 0);
  ASSERT_EQ(sim::Threads().size(), 1u);
  EXPECT_FALSE(sim::Threads()[0].terminated) << "the stop event ends the pause after a failure";
}

TEST(Lifecycle, ASecondStartAfterStopRunsAgain) {
  Scenario s(Machine("0x12"));
  // The second round shows that stop leaves nothing behind that hinders a new start. Handles are
  // counted after both rounds, so one left open in either would show.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(s.Control(1), 0);
    EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Blocked), 1) << round;
    ASSERT_EQ(s.Control(4), 0);
    EXPECT_EQ(CountThreads("HlthMain", sim::ThreadState::Blocked), 0) << round;
  }
  const sim::HandleCounts open = sim::OpenHandles();
  EXPECT_EQ(open.devices + open.events + open.threads, 0u);
}

TEST(Lifecycle, StartFailsWithMinusOneWhenTheDriverCannotBeOpened) {
  Scenario s(Machine("0x12"));
  sim::Fault f;
  f.kind = sim::Fault::Kind::Open;
  f.name = "\\Device\\MvxHlth";
  f.status = static_cast<int32_t>(0xC0000034u);
  sim::FaultAdd(f);
  EXPECT_EQ(s.Control(1), -1);
  EXPECT_EQ(Scenario::Events(mvx::evt::kDriverOpenFailed).size(), 1u);
  EXPECT_TRUE(sim::Threads().empty());
  EXPECT_EQ(s.SetInteger(9999, 0), 1u) << "the state word says started";
}

// A start that ends early reports its reason and its failure, each with
// the type, category and raw data of its row of the event table: none of
// these carries data or a text.
TEST(Lifecycle, StartFailuresReportTheirEventsWithTheirData) {
  // Only the identifier and the type differ between the expected rows; category, source, empty
  // data and empty strings are the same and are checked as constants in the loop.
  struct Expected {
    uint32_t id;
    uint16_t type;
  };
  const struct {
    const char* what;
    std::string machine;
    std::vector<Expected> events;
  } cases[] = {
      {"no EISA configuration",
       R"({"name": "isa", "rom": {"signature": "MORVEX", "date": "06/26/92"},
           "health_info": {"driver_version": [2, 30], "support": "0x2B"}})",
       {{mvx::evt::kNoEisaConfiguration, 0}, {mvx::evt::kHealthInitFailed, 1}}},
      {"not the vendor's machine",
       R"({"name": "other", "rom": {"date": "06/26/92"},
           "health_info": {"driver_version": [2, 30], "support": "0x12"},
           "eisa": {"slots": [{"slot": 0, "id": "MVX0601", "functions": [{"type": "CPU,80486"}]}]}})",
       {{mvx::evt::kNotVendorMachine, 0}, {mvx::evt::kInventoryFailed, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s(c.machine);
    EXPECT_EQ(s.Control(1), -1);
    const std::vector<sim::LoggedEvent> events = sim::EventLogEntries();
    // The whole log is compared, so an extra event fails the case. A mismatch has to end the test
    // here because the loop indexes the expected list with positions in the log.
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(events[i].id, c.events[i].id);
      EXPECT_EQ(events[i].type, c.events[i].type);
      EXPECT_EQ(events[i].category, 6);
      EXPECT_EQ(events[i].source, "Lumenar Agents");
      EXPECT_TRUE(events[i].data.empty()) << events[i].data.size() << " bytes of data";
      EXPECT_TRUE(events[i].strings.empty());
    }
  }
}

TEST(Lifecycle, TheStateWordIsSharedByEveryLoadOfTheLibrary) {
  // With 0x10 the start creates no thread, so none is running when Reload replaces the library.
  // The state that the new load sees must lie outside the data of a single load.
  Scenario s(Machine("0x10"));
  ASSERT_EQ(s.Control(1), 0);
  s.Reload();
  EXPECT_EQ(s.SetInteger(9999, 0), 1u) << "a new load sees the started state";
  ASSERT_EQ(s.Control(4), 0);
  s.Reload();
  EXPECT_EQ(s.SetInteger(9999, 0), 3u);
}

}  // namespace
