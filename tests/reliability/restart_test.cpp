// A second start in the same load of the library, after a stop, publishes
// the store the first start published, field by field: every reader
// collects again from its sources, and nothing the first run left in the
// library's memory (the ASR configuration, the slot tables, the summaries)
// changes what the second one writes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/reliability/store_check.h"
#include "tests/support/agent_scenario.h"

namespace {

std::string MachineText(const std::string& name) {
  std::ifstream in(std::string(MVX_MACHINES_DIR) + "/" + name + ".json");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a second start may show otherwise, and why.
const std::vector<mvxtest::AllowedDifference> kAllowed = {
    {"Thermal\\Status", "latchedFlag",
     "the first start clears the firmware's latched byte once it has taken it"},
    // The memory controller's status bytes are a stream that runs on: the
    // second start's bank map probe reads the bytes after the first's, zero
    // on this machine, and the Corvina bank codes follow the other map.
    {"CorrectedMem\\CorrectedMem000", "text", "the bank map read from the running status stream"},
    {"CriticalErr\\CriticalErr001", "text", "the bank map read from the running status stream"},
};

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
  for (const std::string& d : mvxtest::StoreDifferences(first, second, kAllowed)) ADD_FAILURE() << d;
}

}  // namespace
