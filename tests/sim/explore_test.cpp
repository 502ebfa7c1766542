// Explored schedules: threads that run one at a time, the order chosen at
// each switch point from a seed. A read-modify-write cycle split by a
// platform call loses an update in some schedule and in none once a kernel
// mutex guards it; a seed gives the same schedule every time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <thread>

#include "platform/raii.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/explore_control.h"
#include "platform/sim/world.h"
#include "platform/sync.h"

namespace {

using Body = std::function<uint32_t()>;

uint32_t RunBody(void* body) { return (*static_cast<Body*>(body))(); }

constexpr int kIncrements = 2;

// A counter raised by read, platform call, write: the call between (one
// that never blocks, as a host thread's sleep would settle every agent
// thread) is a switch point, where another writer may come in.
struct SharedCounter {
  std::atomic<int> value{0};
  plat::Handle lock = nullptr;  // taken around each cycle when set
  plat::UniqueHandle step{plat::SyncCreateEvent(true, false)};

  void Raise() {
    if (lock != nullptr) plat::SyncWait(lock, plat::kInfinite);
    const int read = value.load(std::memory_order_relaxed);
    plat::SyncSetEvent(step.get());
    value.store(read + 1, std::memory_order_relaxed);
    if (lock != nullptr) plat::SyncReleaseMutex(lock);
  }
};

struct Outcome {
  int total = 0;
  sim::ScheduleStats schedule;
};

enum class Writers { TwoAgentThreads, AgentThreadAndHost };

// One schedule: the writers raise the counter kIncrements times each.
Outcome RunSchedule(uint64_t seed, Writers writers, bool locked) {
  sim::WorldOptions options;
  options.explore = sim::Exploration{seed, 1, 12};
  sim::ScopedWorld world(options);
  SharedCounter counter;
  plat::UniqueHandle mutex(locked ? plat::SyncCreateMutex() : nullptr);
  counter.lock = mutex.get();
  std::list<Body> bodies;
  std::list<plat::UniqueHandle> threads;
  const int agents = writers == Writers::TwoAgentThreads ? 2 : 1;
  for (int i = 0; i < agents; ++i) {
    bodies.emplace_back([&counter] {
      for (int n = 0; n < kIncrements; ++n) counter.Raise();
      return 0u;
    });
    threads.emplace_back(plat::ThreadCreate(&RunBody, &bodies.back(), "writer"));
  }
  if (writers == Writers::AgentThreadAndHost) {
    const sim::ScheduledCall call;
    for (int n = 0; n < kIncrements; ++n) counter.Raise();
  }
  EXPECT_TRUE(sim::Settle().settled);
  return {counter.value.load(), sim::Schedule()};
}

struct ExploreCase {
  const char* name;
  Writers writers;
};

class Explore : public ::testing::TestWithParam<ExploreCase> {};

TEST_P(Explore, SomeScheduleLosesAnUnguardedUpdateAndNoneAGuardedOne) {
  constexpr uint64_t kSeeds = 40;
  const int expected = 2 * kIncrements;
  uint64_t lost = 0;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    const Outcome unguarded = RunSchedule(seed, GetParam().writers, false);
    ASSERT_TRUE(unguarded.schedule.exploring);
    ASSERT_LE(unguarded.total, expected);
    if (unguarded.total < expected) ++lost;
    const Outcome guarded = RunSchedule(seed, GetParam().writers, true);
    EXPECT_EQ(guarded.total, expected) << "seed " << seed;
  }
  EXPECT_GT(lost, 0u) << "no schedule of " << kSeeds << " split a cycle";
  EXPECT_LT(lost, kSeeds) << "every schedule split a cycle: the priorities choose nothing";
}

TEST_P(Explore, ASeedGivesTheSameScheduleEveryTime) {
  std::set<uint64_t> digests;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const Outcome first = RunSchedule(seed, GetParam().writers, false);
    const Outcome again = RunSchedule(seed, GetParam().writers, false);
    EXPECT_EQ(first.schedule.digest, again.schedule.digest) << "seed " << seed;
    EXPECT_EQ(first.schedule.switchPoints, again.schedule.switchPoints) << "seed " << seed;
    EXPECT_EQ(first.total, again.total) << "seed " << seed;
    EXPECT_GE(first.schedule.switchPoints, uint64_t{2 * kIncrements});
    digests.insert(first.schedule.digest);
  }
  EXPECT_GT(digests.size(), 2u) << "the seeds chose hardly any different schedules";
}

INSTANTIATE_TEST_SUITE_P(Writers, Explore,
                         ::testing::Values(ExploreCase{"two_agent_threads", Writers::TwoAgentThreads},
                                           ExploreCase{"agent_thread_and_host", Writers::AgentThreadAndHost}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExploreWorld, AWorldThatDoesNotExploreCountsNothing) {
  sim::ScopedWorld world;
  plat::SyncSleep(0);
  EXPECT_FALSE(sim::Schedule().exploring);
  EXPECT_EQ(sim::Schedule().switchPoints, 0u);
}

// A second host thread joins for its call and leaves after it. It runs only
// when the world's own host thread hands the turn over: at its switch points
// inside its call, or in a settle, each of which lets the other take a step.
TEST(ExploreWorld, AHostThreadTakesPartOnlyInsideItsCall) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::set<int> totals;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    sim::WorldOptions options;
    options.explore = sim::Exploration{seed, 1, 8};
    sim::ScopedWorld world(options);
    SharedCounter counter;
    std::atomic<bool> done{false};
    std::thread other([&] {
      {
        const sim::ScheduledCall call;
        for (int n = 0; n < kIncrements; ++n) counter.Raise();
      }
      done.store(true);
    });
    while (sim::Schedule().hosts < 2 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sim::Schedule().hosts, 2u);
    {
      const sim::ScheduledCall call;
      for (int n = 0; n < kIncrements; ++n) counter.Raise();
    }
    while (!done.load() && std::chrono::steady_clock::now() < limit) sim::Settle();
    other.join();
    EXPECT_EQ(sim::Schedule().hosts, 1u) << "the other thread left with its call";
    totals.insert(counter.value.load());
  }
  EXPECT_TRUE(totals.count(2 * kIncrements)) << "no schedule kept the calls apart";
  EXPECT_GT(totals.size(), 1u) << "no schedule split one call by the other";
}

// Two host threads whose cycles a kernel mutex guards: a thread that finds
// the mutex taken by the other (free when it began to wait, taken while it
// settled) blocks until the other releases it, in every schedule; no wait
// fails as a deadlock, and no update is lost.
TEST(ExploreWorld, AHostThreadWaitsForAMutexAnotherHostThreadHolds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<int> failedWaits{0};
  std::set<int> totals;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    sim::WorldOptions options;
    options.explore = sim::Exploration{seed, 1, 8};
    sim::ScopedWorld world(options);
    SharedCounter counter;
    plat::UniqueHandle mutex(plat::SyncCreateMutex());
    const auto Raise = [&] {
      for (int n = 0; n < kIncrements; ++n) {
        if (plat::SyncWait(mutex.get(), plat::kInfinite) != plat::kWaitObject0) {
          failedWaits.fetch_add(1);
          continue;
        }
        const int read = counter.value.load(std::memory_order_relaxed);
        plat::SyncSetEvent(counter.step.get());
        counter.value.store(read + 1, std::memory_order_relaxed);
        plat::SyncReleaseMutex(mutex.get());
      }
    };
    std::atomic<bool> done{false};
    std::thread other([&] {
      {
        const sim::ScheduledCall call;
        Raise();
      }
      done.store(true);
    });
    while (sim::Schedule().hosts < 2 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sim::Schedule().hosts, 2u);
    {
      const sim::ScheduledCall call;
      Raise();
    }
    while (!done.load() && std::chrono::steady_clock::now() < limit) sim::Settle();
    other.join();
    totals.insert(counter.value.load());
  }
  EXPECT_EQ(failedWaits.load(), 0);
  EXPECT_EQ(totals, std::set<int>{2 * kIncrements});
}

}  // namespace
