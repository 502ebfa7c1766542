// A second start in the same load of the library, after a stop, publishes
// the store the first start published, field by field: every reader
// collects again from its sources, and nothing the first run left in the
// library's memory (the ASR configuration, the slot tables, the summaries)
// changes what the second one writes. And a stop that has to end a poll
// thread hung in a pass gives back what that thread held, on a machine
// with the utilisation thread and on one without it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "health/subservice.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "tests/reliability/store_check.h"
#include "tests/support/agent_scenario.h"

namespace {

std::string MachineText(const std::string& name) {
  std::ifstream in(std::string(MVX_MACHINES_DIR) + "/" + name + ".json");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Restart, ASecondStartPublishesWhatTheFirstDid) {
  const std::string text = MachineText("default");
  ASSERT_FALSE(text.empty());
  mvxtest::Scenario s(text);
  ASSERT_EQ(s.Control(1), 0);
  const mvxtest::StoreContents first = mvxtest::StoreContentsNow();
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(s.Control(4), 0);
  ASSERT_EQ(s.Control(1), 0);
  const mvxtest::StoreContents second = mvxtest::StoreContentsNow();
  ASSERT_EQ(s.Control(4), 0);
  for (const std::string& d :
       mvxtest::StoreDifferences(first, second, mvxtest::AnotherStartsDifferences()))
    ADD_FAILURE() << d;
}

// What a run of start, a pass hung at the poll thread's platform call
// `call` (none when past the pass), stop leaves after the stop.
struct Left {
  bool ended = false;  // the poll thread was ended where it hung
  uint64_t heldThen = 0;  // heap blocks it held then
  uint64_t liveBlocks = 0;
  sim::HandleCounts handles;
};

Left RunHung(const std::string& machine, uint64_t call, uint64_t* passCalls = nullptr) {
  Left left;
  mvxtest::Scenario s(machine);
  EXPECT_EQ(s.Control(mvx::kCmdStart), 0);
  const uint64_t before = sim::Counters().platformCallsByThread["HlthMain"];
  sim::Fault hang;
  hang.kind = sim::Fault::Kind::Hang;
  hang.name = "HlthMain";
  hang.skip = call;
  hang.count = 1;
  sim::FaultAdd(hang);
  // A new entry in each log and an event of everything, so that the pass
  // takes a snapshot of both logs and rewrites their records.
  const uint8_t critical[8] = {0x01, 0x10, 0xCE, 0x17, 0x01, 0x00, 0x00, 0x04};
  const uint8_t corrected[8] = {0x01, 0xED, 0xCD, 0x17, 0x10, 0x00, 0x00, 0x0E};
  s.Machine().SetLogEntry(mvx::kLogCritical, 4, critical, true);
  s.Machine().SetLogEntry(mvx::kLogCorrected, 2, corrected, true);
  mvx::HealthEventRecord event{};
  event.corrErrCount = 1;
  event.critErrCount = 1;
  event.fanFailMask = 0x0001;
  event.tempCondition = 1;
  event.ftpsCondition = 1;
  s.Event(event);
  if (passCalls != nullptr) *passCalls = sim::Counters().platformCallsByThread["HlthMain"] - before;
  EXPECT_EQ(s.Control(mvx::kCmdStop), 0);
  sim::FaultClear();
  for (const sim::ThreadInfo& t : sim::Threads()) {
    if (t.name != "HlthMain" || !t.abrupt) continue;
    left.ended = true;
    left.heldThen = t.leftHeld.heapBlocks;
  }
  left.liveBlocks = sim::HeapLiveBlocks();
  left.handles = sim::OpenHandles();
  return left;
}

class HungPass : public ::testing::TestWithParam<const char*> {};

TEST_P(HungPass, AStopThatEndsThePollThreadGivesBackWhatItHeld) {
  const std::string machine = MachineText(GetParam());
  ASSERT_FALSE(machine.empty());
  uint64_t calls = 0;
  const Left clean = RunHung(machine, 1u << 30, &calls);
  ASSERT_FALSE(clean.ended);
  ASSERT_GT(calls, 0u);
  for (uint64_t n = 0; n < calls; ++n) {
    SCOPED_TRACE("hung at call " + std::to_string(n + 1) + " of " + std::to_string(calls));
    const Left r = RunHung(machine, n);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.liveBlocks, clean.liveBlocks) << r.heldThen << " blocks held where it hung";
    EXPECT_EQ(r.handles.total(), clean.handles.total());
  }
}

// no-thermal has no utilisation thread: the stop ends the poll thread alone.
INSTANTIATE_TEST_SUITE_P(Machines, HungPass, ::testing::Values("default", "no-thermal"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
