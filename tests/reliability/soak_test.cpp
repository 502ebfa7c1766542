// The soak: a simulated month on the manual clock, with the utilisation
// thread sampling every 10 seconds, a health event every hour (new entries in
// both error logs, failing fans and temperature now and then) and SET
// requests every day. Heap blocks, open handles and the store's values stay
// flat from the day both logs are full on, and every record stays whole.
//
// MVX_SOAK_DAYS shortens or lengthens the run (30 by default).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "machine/machine.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "tests/reliability/store_check.h"
#include "tests/support/agent_scenario.h"

namespace {

using mvxtest::Scenario;

constexpr uint64_t kHourMs = 3600ull * 1000;
constexpr uint32_t kCriticalSlots = 16;
constexpr uint32_t kCorrectedSlots = 32;
// Both logs are full by the end of this day (a critical entry every six
// hours in 16 slots); from then on the store holds as many records each day.
constexpr int kSettledDay = 4;

int SoakDays() {
  const char* text = std::getenv("MVX_SOAK_DAYS");
  const int days = text != nullptr ? std::atoi(text) : 30;
  return days > kSettledDay + 1 ? days : kSettledDay + 2;
}

// An error-log entry stamped with the hour of the run: the stamp packs the
// hour into bits 0-4 of byte 1 and the day into bits 5-7 of byte 1 and bits
// 0-1 of byte 2; the machine's firmware takes the bytes as they are.
void LogHour(Scenario& s, uint64_t hour) {
  const uint8_t h = static_cast<uint8_t>(hour % 24);
  const uint8_t day = static_cast<uint8_t>(1 + (hour / 24) % 28);
  const uint8_t b1 = static_cast<uint8_t>(h | ((day & 0x07) << 5));
  const uint8_t b2 = static_cast<uint8_t>(0xC0 | (day >> 3));
  const uint8_t corrected[8] = {1, b1, b2, 0x17, 0x10, 0x00, 0x00, 0x0E};
  s.Machine().SetLogEntry(mvx::kLogCorrected, static_cast<uint32_t>(hour % kCorrectedSlots),
                          corrected, true);
  if (hour % 6 == 0) {
    const uint8_t critical[8] = {0x01, b1, b2, 0x17, 0x01, 0x00, 0x00, 0x04};
    s.Machine().SetLogEntry(mvx::kLogCritical, static_cast<uint32_t>((hour / 6) % kCriticalSlots),
                            critical, true);
  }
}

struct Figures {
  uint64_t liveBlocks;
  sim::HandleCounts handles;
  size_t values;
};

Figures Measure() {
  return {sim::HeapLiveBlocks(), sim::OpenHandles(), mvxtest::StoreValueNames().size()};
}

TEST(Soak, AMonthOfEventsAndSamplesKeepsMemoryHandlesAndStoreFlat) {
  const int days = SoakDays();
  const auto wallStart = std::chrono::steady_clock::now();
  Scenario s(machine::DefaultMachineText());
  ASSERT_EQ(s.Control(mvx::kCmdStart), 0);

  Figures first{};
  uint64_t hour = 0;
  for (int day = 0; day < days; ++day) {
    for (int h = 0; h < 24; ++h, ++hour) {
      s.Advance(kHourMs);
      LogHour(s, hour);
      mvx::HealthEventRecord e{};
      e.corrErrCount = 1;
      e.critErrCount = static_cast<uint16_t>(hour % 6 == 0);
      e.fanFailMask = static_cast<uint16_t>(hour % 24 == 5 ? 0x01 : 0);
      e.tempCondition = static_cast<uint16_t>(hour % 24 == 7);
      s.Event(e);
    }
    // The day's requests: a pager number, the thermal mode back and forth,
    // the ASR reset count, a mark on the newest critical entry.
    EXPECT_EQ(s.SetText(627, "555" + std::to_string(1000 + day)), mvx::kSetDone);
    EXPECT_EQ(s.SetInteger(638, 3), mvx::kSetDone);
    EXPECT_EQ(s.SetInteger(638, 2), mvx::kSetDone);
    s.SetInteger(625, 0);
    s.SetInteger(609, 2, {2, 200});

    const std::vector<std::string> problems = mvxtest::StoreProblems();
    ASSERT_TRUE(problems.empty()) << "day " << day << ": " << problems.front();
    const Figures now = Measure();
    if (day < kSettledDay) continue;
    if (day == kSettledDay) {
      first = now;
      continue;
    }
    ASSERT_EQ(now.liveBlocks, first.liveBlocks) << "day " << day << ": heap blocks";
    ASSERT_EQ(now.handles.total(), first.handles.total()) << "day " << day << ": handles";
    ASSERT_EQ(now.values, first.values) << "day " << day << ": store values";
  }

  const uint64_t samples = Scenario::Requests(mvx::HLTH_GET_EISA_UTIL);
  const uint64_t passes = Scenario::Requests(mvx::HLTH_WAIT_EVENT);
  EXPECT_GE(samples, static_cast<uint64_t>(days) * 24 * 360) << "a sample every 10 seconds";
  EXPECT_GE(passes, hour) << "a pass for every event";
  ASSERT_EQ(s.Control(mvx::kCmdStop), 0);
  const sim::HandleCounts after = sim::OpenHandles();
  EXPECT_EQ(after.devices + after.events + after.threads, 0u);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::printf(
      "soak: %d simulated days, %llu utilisation samples, %llu poll passes, %zu events logged, "
      "%llu heap blocks and %llu handles throughout, %zu store values, %.1f s\n",
      days, static_cast<unsigned long long>(samples), static_cast<unsigned long long>(passes),
      sim::EventLogEntries().size(), static_cast<unsigned long long>(first.liveBlocks),
      static_cast<unsigned long long>(first.handles.total()), first.values, seconds);
}

}  // namespace

namespace {

// Start and stop, over and over, as a host that cycles its service does:
// every cycle gives back what the one before took, and a pass runs every
// time.
TEST(Soak, StartStopCyclesKeepMemoryAndHandlesFlat) {
  constexpr int kCycles = 200;
  Scenario s(machine::DefaultMachineText());
  uint64_t firstBlocks = 0;
  sim::HandleCounts firstHandles;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(s.Control(mvx::kCmdStart), 0) << cycle;
    s.Event({1, 0, 0, 0, 1});
    ASSERT_EQ(s.Control(mvx::kCmdStop), 0) << cycle;
    if (cycle == 0) {
      firstBlocks = sim::HeapLiveBlocks();
      firstHandles = sim::OpenHandles();
      continue;
    }
    ASSERT_EQ(sim::HeapLiveBlocks(), firstBlocks) << "cycle " << cycle;
    ASSERT_EQ(sim::OpenHandles().total(), firstHandles.total()) << "cycle " << cycle;
  }
  EXPECT_TRUE(mvxtest::StoreProblems().empty());
  EXPECT_GE(Scenario::Requests(mvx::HLTH_WAIT_EVENT), uint64_t{2 * kCycles});
  std::printf("%d start and stop cycles: %llu heap blocks and %llu handles after each\n", kCycles,
              static_cast<unsigned long long>(firstBlocks),
              static_cast<unsigned long long>(firstHandles.total()));
}

}  // namespace
