// What the health driver relays to the machine process and what it lets a
// caller's request complete with (hlthif/relay.h).
#include "hlthif/relay.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Relay, RelaysOnlyTheHealthDriversOwnCodesWithTheirMethods) {
  for (const mvx::ControlCodeName& c : mvx::kControlCodeNames) {
    EXPECT_TRUE(relay::Relayed(c.code)) << c.name;
    const uint32_t method = relay::MethodOf(c.code);
    EXPECT_TRUE(method == relay::kMethodBuffered || method == relay::kMethodOutDirect) << c.name;
    for (uint32_t other = 0; other < 4; ++other) {
      if (other != method) {
        EXPECT_FALSE(relay::Relayed((c.code & ~3u) | other)) << c.name << " method " << other;
      }
    }
  }
  EXPECT_FALSE(relay::Relayed(0x00072200));  // a function the driver does not have
  EXPECT_FALSE(relay::Relayed(0x002200C8));  // another device type
  EXPECT_TRUE(relay::OutputReachesDriver(mvx::HLTH_WAIT_EVENT));
  EXPECT_FALSE(relay::OutputReachesDriver(mvx::HLTH_READ_PHYSMEM));
}

TEST(Relay, MapsTheMachinesStatusToOneACallerCanBeGiven) {
  struct Case {
    uint32_t machine;
    uint32_t completion;
    bool data;
  };
  const Case cases[] = {
      {0x00000000, 0x00000000, true},   // success
      {0x80000005, 0x80000005, true},   // a warning: buffer overflow
      {0xC0000120, 0xC0000120, false},  // an error: cancelled
      {0xC000009A, 0xC000009A, false},  // an error: insufficient resources
      {0x00000103, 0xC0000001, false},  // STATUS_PENDING would leave the request unfinished
      {0x00000104, 0xC0000001, false},  // STATUS_REPARSE means something else to the I/O manager
      {0x00000001, 0xC0000001, false},  // another success code
      {0x40000000, 0xC0000001, false},  // informational
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relay::CompletionStatus(c.machine), c.completion) << std::hex << c.machine;
    EXPECT_EQ(relay::CarriesData(relay::CompletionStatus(c.machine)), c.data) << std::hex << c.machine;
  }
}

}  // namespace
