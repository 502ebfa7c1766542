// SET requests whose value is not of the kind their type takes, through the
// library's export on the default machine: every type refuses them, reports
// the refusal, and changes no stored value, firmware variable or CMOS
// register, whatever the value's other fields hold. The value of a text type
// is given as an INTEGER whose length field is the sample text's, so that a
// handler that took it for text would read through the integer; the value
// of an integer type is given under another tag with the sample integer in
// it, so that a handler that read the integer without its kind would carry
// it out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "health/set_table.h"
#include "health/subservice.h"
#include "machine/machine.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "tests/reliability/store_check.h"
#include "tests/support/agent_scenario.h"

namespace {

constexpr uint8_t kAsnNull = 5;

class SetValues : public ::testing::TestWithParam<mvx::SetType> {};

TEST_P(SetValues, AValueOfAnotherKindIsRefusedAndChangesNothing) {
  const mvx::SetType& type = GetParam();
  mvxtest::Scenario s(machine::DefaultMachineText());
  s.PrepareSetSample(type);
  ASSERT_EQ(s.Control(mvx::kCmdStart), 0);
  const mvxtest::StoreContents store = mvxtest::StoreContentsNow();
  const auto settings = s.Machine().ExportSettings();
  const size_t refusals = mvxtest::Scenario::Events(mvx::evt::kSetHandlerFailed).size();

  const mvx::SetSample& sample = type.sample;
  mvx::SetInstance instance{};
  std::vector<uint32_t> subIds(sample.subIds, sample.subIds + sample.subIdCount);
  instance.subIdCount = sample.subIdCount;
  instance.subIds = subIds.empty() ? nullptr : subIds.data();
  mvx::SetValue value{};
  if (sample.text != nullptr) {
    value.valueType = mvx::kAsnInteger;
    value.intValue = 3;
    value.octetLength = static_cast<uint32_t>(std::strlen(sample.text));
  } else {
    value.valueType = kAsnNull;
    value.intValue = sample.integer;
  }
  const uint32_t result = s.Library().SetData(type.number, &instance, &value);
  s.Settle();

  EXPECT_EQ(result, mvx::kSetRefused);
  const auto reported = mvxtest::Scenario::Events(mvx::evt::kSetHandlerFailed);
  EXPECT_EQ(reported.size(), refusals + 1);
  for (const std::string& d : mvxtest::StoreDifferences(store, mvxtest::StoreContentsNow(), {}))
    ADD_FAILURE() << d;
  EXPECT_EQ(s.Machine().ExportSettings(), settings);
  ASSERT_EQ(s.Control(mvx::kCmdStop), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryType, SetValues, ::testing::ValuesIn(mvx::kSetTypes),
                         [](const ::testing::TestParamInfo<mvx::SetType>& info) {
                           return "set_" + std::to_string(info.param.number);
                         });

}  // namespace
