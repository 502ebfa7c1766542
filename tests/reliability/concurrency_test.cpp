// SET requests of every kind on the host's thread while the poll thread runs
// pass after pass and the utilisation thread takes its samples, with a reader
// of the store walking every value all the while: no reader ever sees a
// record that is not whole, and no writer's fields of the shared summary
// records (LastCriticalErr, Cpr) are lost to another writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "health/records/cpr.h"
#include "health/records/lastcrit.h"
#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "machine/machine.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/registry_control.h"
#include "tests/reliability/store_check.h"
#include "tests/support/agent_scenario.h"

namespace {

using mvxtest::Scenario;

const std::string kComponentKey = std::string(mvxtest::kStoreRoot) + "\\Health\\Component";
const std::string kCprKey = kComponentKey + "\\CPR";

template <class Record>
std::optional<Record> ReadRecord(const std::string& key, const char* name) {
  const std::optional<sim::RegistryValue> v = sim::RegistryGetValue(key, name);
  if (!v || v->data.size() != sizeof(Record)) return std::nullopt;
  Record r;
  std::memcpy(&r, v->data.data(), sizeof r);
  return r;
}

// Leads of the numbers the test sets; the default machine's own pager and
// dial-out numbers ("5551234", "5559876") use neither, so the record written
// at start is not taken for one of the test's.
constexpr char kPagerLead[] = "771";
constexpr char kDialOutLead[] = "772";

// The number after a text's fixed three-digit lead ("5550042" gives 42),
// or -1 when the text is not one the test set.
long Serial(const char* text, size_t room, const char* lead) {
  const size_t length = strnlen(text, room);
  if (length != 7 || std::strncmp(text, lead, 3) != 0) return -1;
  return std::strtol(text + 3, nullptr, 10);
}

// The reader thread: every value of the store, over and over, each checked
// whole; and the fields the writers own checked never to go back.
class StoreReader {
 public:
  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    stop_.store(true);
    thread_.join();
  }
  // Set by the host's thread once the POST messages were cleared: from then
  // on every LastCriticalErr read shows them cleared.
  void PostCleared() { postCleared_.store(true); }

  std::vector<std::string> problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  uint64_t reads() const { return reads_.load(); }

 private:
  void Problem(const std::string& p) {
    std::lock_guard lock(mutex_);
    if (problems_.size() < 20) problems_.push_back(p);
  }

  void Loop() {
    uint32_t corrTotal = 0;
    long pager = -1, dialOut = -1;
    while (!stop_.load()) {
      for (const std::string& p : mvxtest::StoreProblems()) Problem(p);
      const bool cleared = postCleared_.load();
      if (const auto lce = ReadRecord<mvx::LastCriticalErrRecord>(
              kComponentKey, mvx::AgentValueName(mvx::kRowHealthComponent))) {
        if (lce->corrErrTotal < corrTotal)
          Problem("LastCriticalErr corrErrTotal went back from " + std::to_string(corrTotal) +
                  " to " + std::to_string(lce->corrErrTotal));
        corrTotal = lce->corrErrTotal;
        if (cleared && lce->postStatus != 2)
          Problem("LastCriticalErr POST status " + std::to_string(lce->postStatus) +
                  " after the clear");
      }
      if (const auto cpr = ReadRecord<mvx::CprRecord>(kCprKey, mvx::AgentValueName(mvx::kRowCpr))) {
        const long p = Serial(cpr->pnmText.data(), cpr->pnmText.size(), kPagerLead);
        const long d = Serial(cpr->donText.data(), cpr->donText.size(), kDialOutLead);
        if (p >= 0 && p < pager) Problem("Cpr pager number went back");
        if (d >= 0 && d < dialOut) Problem("Cpr dial-out number went back");
        if (p >= 0) pager = p;
        if (d >= 0) dialOut = d;
      }
      reads_.fetch_add(1);
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> postCleared_{false};
  std::atomic<uint64_t> reads_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> problems_;
};

uint32_t SetInteger(Scenario& s, uint32_t type, int32_t value, std::vector<uint32_t> instance = {}) {
  mvx::SetValue v{};
  v.valueType = mvx::kAsnInteger;
  v.intValue = value;
  mvx::SetInstance i{static_cast<uint32_t>(instance.size()), instance.data()};
  return s.Library().SetData(type, &i, &v);
}

uint32_t SetText(Scenario& s, uint32_t type, const std::string& text) {
  mvx::SetValue v{};
  v.valueType = mvx::kAsnOctetString;
  v.octets = reinterpret_cast<const uint8_t*>(text.data());
  v.octetLength = static_cast<uint32_t>(text.size());
  mvx::SetInstance i{0, nullptr};
  return s.Library().SetData(type, &i, &v);
}

std::string Numbered(const char* lead, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%04d", lead, n);
  return text;
}

TEST(Concurrency, SetsDuringPollPassesLoseNoFieldAndNoReaderSeesATornRecord) {
  // Real time at a thousand times the wall clock: the utilisation thread
  // samples every 10 ms while the poll thread runs its passes.
  sim::WorldOptions options;
  options.clock = sim::ClockMode::Real;
  options.speed = 1000;
  Scenario s(machine::DefaultMachineText(), options);

  constexpr int kRounds = 12;
  constexpr int kRequests = 60;
  uint64_t reads = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(s.Control(mvx::kCmdStart), 0);
    const uint64_t waitsBefore = Scenario::Requests(mvx::HLTH_WAIT_EVENT);
    const uint64_t samplesBefore = Scenario::Requests(mvx::HLTH_GET_EISA_UTIL);
    StoreReader reader;
    reader.Start();
    // The POST messages are cleared while a burst of passes rewrites the
    // summary record they share with the error logs.
    for (int i = 0; i < 20; ++i) s.Machine().QueueHealthEvent({1, 0, 0, 0, 1});
    ASSERT_EQ(SetText(s, 652, ""), mvx::kSetDone);
    reader.PostCleared();
    int lastPager = -1, lastDialOut = -1;
    for (int i = 0; i < kRequests; ++i) {
      mvx::HealthEventRecord e{};
      e.corrErrCount = 1;
      e.critErrCount = static_cast<uint16_t>(i % 7 == 0);
      e.fanFailMask = static_cast<uint16_t>(i % 5 == 0 ? 0x01 : 0);
      e.tempCondition = static_cast<uint16_t>(i % 11 == 0);
      s.Machine().QueueHealthEvent(e);

      const int n = round * kRequests + i;
      ASSERT_EQ(SetText(s, 627, Numbered(kPagerLead, n)), mvx::kSetDone) << n;
      lastPager = n;
      ASSERT_EQ(SetText(s, 635, Numbered(kDialOutLead, n)), mvx::kSetDone) << n;
      lastDialOut = n;
      // Every other kind of request, whatever its answer: none may crash,
      // hang or tear a record.
      const int32_t onOff = 2 + (i % 2);
      for (uint32_t type : {623u, 626u, 633u, 634u, 636u, 638u}) {
        const uint32_t r = SetInteger(s, type, onOff);
        EXPECT_TRUE(r == mvx::kSetDone || r == mvx::kSetRefused) << type << " answered " << r;
      }
      const uint32_t others[] = {
          SetInteger(s, 616, 3 + (i % 2)),         SetInteger(s, 628, 1 + (i % 2)),
          SetText(s, 630, i % 2 ? "12#" : "34*"),  SetInteger(s, 207, i % 2 ? 4 : 6),
          SetInteger(s, 609, 2, {2, 200}),         SetInteger(s, 614, 0, {2, 198}),
          SetInteger(s, 622, 4),                   SetInteger(s, 625, 0),
      };
      for (uint32_t r : others) EXPECT_TRUE(r == mvx::kSetDone || r == mvx::kSetRefused) << r;
    }
    // The round lasts at least one utilisation period, however fast the
    // machine runs it: the clock follows the wall clock, so a quick round
    // could otherwise end before the thread's first sample.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Scenario::Requests(mvx::HLTH_GET_EISA_UTIL) == samplesBefore &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.Settle();
    reader.Stop();
    EXPECT_GE(Scenario::Requests(mvx::HLTH_WAIT_EVENT) - waitsBefore, uint64_t{kRequests + 20})
        << "a pass ran for every event";
    EXPECT_GT(Scenario::Requests(mvx::HLTH_GET_EISA_UTIL), samplesBefore)
        << "the utilisation thread ran meanwhile";
    reads += reader.reads();
    for (const std::string& p : reader.problems()) ADD_FAILURE() << "round " << round << ": " << p;

    // The last request of each kind is what the store holds.
    const auto cpr = ReadRecord<mvx::CprRecord>(kCprKey, mvx::AgentValueName(mvx::kRowCpr));
    ASSERT_TRUE(cpr.has_value());
    EXPECT_STREQ(cpr->pnmText.data(), Numbered(kPagerLead, lastPager).c_str());
    EXPECT_STREQ(cpr->donText.data(), Numbered(kDialOutLead, lastDialOut).c_str());
    const auto lce = ReadRecord<mvx::LastCriticalErrRecord>(
        kComponentKey, mvx::AgentValueName(mvx::kRowHealthComponent));
    ASSERT_TRUE(lce.has_value());
    // Copies of the fields: a packed field is not aligned for a reference.
    EXPECT_EQ(int{lce->postStatus}, 2) << "the POST clear survives the poll passes";
    EXPECT_EQ(uint32_t{lce->critLogStatus}, 3u) << "the critical log fields survive the POST clear";
    EXPECT_EQ(int{lce->corrLogStatus}, 4) << "the corrected log fields survive the POST clear";
    EXPECT_GT(uint32_t{lce->corrErrTotal}, 0u);
    EXPECT_TRUE(mvxtest::StoreProblems().empty());

    ASSERT_EQ(s.Control(mvx::kCmdStop), 0);
    // The POST messages come back for the next round's start.
    s.Machine().SetFirmwareVariable(
        "ZTHPMS", std::vector<uint8_t>{0, 0, 0, 0x21, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  EXPECT_GT(reads, 0u);
  std::printf("%d rounds of %d requests, %llu store walks\n", kRounds, kRequests,
              static_cast<unsigned long long>(reads));
}

}  // namespace
