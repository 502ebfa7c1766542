// The simulated scheduler: events, waits and sleep on the manual clock, the
// controlling thread moving time, advance and settle, termination at a
// blocking call, the settle limit, the real-time clock and the handle table.

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/raii.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace {

using Body = std::function<uint32_t()>;

// Entry point for every simulated thread. It receives a pointer to the Body and not a copy, so
// that object must stay alive at the same address until the thread has ended.
uint32_t RunBody(void* body) { return (*static_cast<Body*>(body))(); }

// What agent threads saw, in the order they saw it.
class Log {
 public:
  // Called from agent threads, which may run at the same time, so the lock protects the vector.
  // The order of entries is the order in which the threads get the lock.
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so a test can compare it while threads are still adding.
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Joins a label with the virtual time at the moment of the call, as in "slept@250". Tests thereby
// check what happened and when in one comparison.
std::string At(const std::string& what) { return what + "@" + std::to_string(sim::ClockNow()); }

// The result points into the vector passed in and is valid as long as that vector is, so the
// caller must hold the list in a variable. Returns null when no thread has the name.
const sim::ThreadInfo* FindThread(const std::vector<sim::ThreadInfo>& threads,
                                  const std::string& name) {
  for (const sim::ThreadInfo& t : threads)
    if (t.name == name) return &t;
  return nullptr;
}

// A fresh world per test. The bodies outlive the world, whose end ends and
// joins every thread still alive.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() { world_.emplace(); }

  // Replaces the default world with one of other options. Tests call it before they create events
  // or threads, since handles of the earlier world mean nothing in the new one.
  void Recreate(const sim::WorldOptions& options) { world_.emplace(options); }

  // Stores the body and the handle in the fixture, then returns the handle on loan. The thread
  // gets the address of the stored body, so the body is put in place before the thread is created.
  plat::Handle Start(const char* name, Body body) {
    bodies_.push_back(std::move(body));
    handles_.emplace_back(plat::ThreadCreate(&RunBody, &bodies_.back(), name));
    return handles_.back().get();
  }

  sim::ThreadState StateOf(const std::string& name) {
    const auto threads = sim::Threads();
    const sim::ThreadInfo* t = FindThread(threads, name);
    // A wrong name ends the test with an exception, so a misspelt thread cannot pass for one in
    // some default state.
    if (t == nullptr) throw std::runtime_error("no thread " + name);
    return t->state;
  }

  // A list, because its elements keep their addresses when more are added. In a vector, starting a
  // second thread could move the body that the first is running.
  std::list<Body> bodies_;
  Log log_;
  std::vector<plat::UniqueHandle> handles_;
  // Declared last and so destroyed first. The world's end joins the threads while the bodies and
  // the log they use still exist. It is optional so that a test can replace the world or end it
  // early.
  std::optional<sim::ScopedWorld> world_;
};

struct PollCase {
  const char* name;
  bool manualReset;
  bool initiallySignalled;
  uint32_t firstPoll;
  uint32_t secondPoll;
};

class EventPolls : public SchedulerTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(EventPolls, TakeTheSignalOnlyOfAnAutoResetEvent) {
  // The wait time of 0 makes each wait a poll. Two in a row tell the kinds apart: a signalled
  // auto-reset event gives kWaitObject0 and then kWaitTimeout, while a manual-reset one gives
  // kWaitObject0 twice.
  const PollCase& c = GetParam();
  plat::UniqueHandle event(plat::SyncCreateEvent(c.manualReset, c.initiallySignalled));
  ASSERT_TRUE(event);
  EXPECT_EQ(plat::SyncWait(event.get(), 0), c.firstPoll);
  EXPECT_EQ(plat::SyncWait(event.get(), 0), c.secondPoll);

  // A set followed by a reset must leave both kinds clear, whatever state the case began with.
  ASSERT_TRUE(plat::SyncSetEvent(event.get()));
  ASSERT_TRUE(plat::SyncResetEvent(event.get()));
  EXPECT_EQ(plat::SyncWait(event.get(), 0), plat::kWaitTimeout) << "reset clears the signal";
  EXPECT_EQ(sim::ClockNow(), 0u) << "polls do not move the clock";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventPolls,
    ::testing::Values(
        PollCase{"ManualSignalled", true, true, plat::kWaitObject0, plat::kWaitObject0},
        PollCase{"ManualClear", true, false, plat::kWaitTimeout, plat::kWaitTimeout},
        PollCase{"AutoSignalled", false, true, plat::kWaitObject0, plat::kWaitTimeout},
        PollCase{"AutoClear", false, false, plat::kWaitTimeout, plat::kWaitTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

struct WakeCase {
  const char* name;
  bool manualReset;
  std::vector<std::string> woken;  // of the three waiters, by one set
  uint32_t pollAfterSet;           // what a poll finds afterwards
};

class EventWakes : public SchedulerTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(EventWakes, OneSetWakesEveryWaiterOrJustTheFirst) {
  const WakeCase& c = GetParam();
  plat::UniqueHandle event(plat::SyncCreateEvent(c.manualReset, false));
  ASSERT_TRUE(event);
  // Settling after each start makes sure w1 waits before w2 and w2 before w3. Without it the order
  // of waiting would depend on the machine, and the auto-reset case could wake any of them.
  for (const char* name : {"w1", "w2", "w3"}) {
    Start(name, [&, name] {
      if (plat::SyncWait(event.get(), plat::kInfinite) == plat::kWaitObject0) log_.Add(name);
      return 0u;
    });
    ASSERT_TRUE(sim::Settle().settled);  // each begins to wait in turn
  }

  ASSERT_TRUE(plat::SyncSetEvent(event.get()));
  // The set makes threads runnable but does not wait for them. The log is complete once they have
  // blocked again or ended.
  ASSERT_TRUE(sim::Settle().settled);
  std::vector<std::string> woken = log_.Entries();
  std::sort(woken.begin(), woken.end());  // woken together, they run in any order
  EXPECT_EQ(woken, c.woken);
  // A manual-reset event stays signalled after waking all three. An auto-reset event gave its
  // signal to w1, so the poll finds nothing and w2 and w3 are still waiting when the test ends.
  EXPECT_EQ(plat::SyncWait(event.get(), 0), c.pollAfterSet);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventWakes,
    ::testing::Values(WakeCase{"Manual", true, {"w1", "w2", "w3"}, plat::kWaitObject0},
                      WakeCase{"Auto", false, {"w1"}, plat::kWaitTimeout}),  // the first to wait
    [](const auto& info) { return std::string(info.param.name); });

// An agent thread waits (or sleeps); the controlling thread may set the event
// at some time; the clock is then advanced.
struct AgentWaitCase {
  // Times are in virtual milliseconds. setAt and advanceTo are points on the clock, while timeout
  // is a length counted from the start of the wait.
  const char* name;
  bool sleep;                  // SyncSleep(timeout) instead of a wait on the event
  uint32_t timeout;
  std::optional<uint64_t> setAt;
  uint64_t advanceTo;
  std::string seen;            // what the thread saw, and when
};

class AgentWaits : public SchedulerTest, public ::testing::WithParamInterface<AgentWaitCase> {};

TEST_P(AgentWaits, EndAtTheSignalOrTheDeadline) {
  const AgentWaitCase& c = GetParam();
  // Created for the sleep case too, where the thread does not touch it.
  plat::UniqueHandle event(plat::SyncCreateEvent(false, false));
  Start("waiter", [&] {
    if (c.sleep) {
      plat::SyncSleep(c.timeout);
      log_.Add(At("slept"));
    } else {
      const uint32_t r = plat::SyncWait(event.get(), c.timeout);
      log_.Add(At(r == plat::kWaitObject0 ? "signalled" : r == plat::kWaitTimeout ? "timeout"
                                                                                  : "failed"));
    }
    return 0u;
  });
  // The waiter must reach its blocking call while the clock is at 0, so that its deadline equals
  // its timeout.
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(StateOf("waiter"), sim::ThreadState::Blocked);

  if (c.setAt) {
    // The clock is still at 0, so advancing by setAt arrives at setAt. In the case with 499 the
    // log must still be empty there, one millisecond before the deadline of 500.
    ASSERT_TRUE(sim::Advance(*c.setAt).settled);
    EXPECT_TRUE(log_.Entries().empty());
    ASSERT_TRUE(plat::SyncSetEvent(event.get()));
  }
  // Advance takes a distance and not a target, hence the subtraction: with the event set at 499
  // and a target of 800 it moves by 301.
  ASSERT_TRUE(sim::Advance(c.advanceTo - sim::ClockNow()).settled);
  EXPECT_EQ(sim::ClockNow(), c.advanceTo);
  // Exactly one entry, and stamped with its own time and not with 800. For the case set at 499 it
  // also shows that the old deadline at 500 causes nothing more.
  EXPECT_EQ(log_.Entries(), std::vector<std::string>{c.seen});
  EXPECT_EQ(StateOf("waiter"), sim::ThreadState::Ended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentWaits,
    ::testing::Values(
        AgentWaitCase{"TimedOut", false, 500, std::nullopt, 800, "timeout@500"},
        AgentWaitCase{"SignalledBeforeTheDeadline", false, 500, 499, 800, "signalled@499"},
        AgentWaitCase{"SignalledWithoutTimeOut", false, plat::kInfinite, 12345, 20000,
                      "signalled@12345"},
        AgentWaitCase{"Sleep", true, 250, std::nullopt, 1000, "slept@250"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, ASleepEndsExactlyAtItsDeadline) {
  Start("sleeper", [&] {
    plat::SyncSleep(250);
    log_.Add(At("slept"));
    return 0u;
  });
  // There is no settle before this call. The sleeper can end at 250 only if Advance lets it reach
  // its sleep before the clock starts to move.
  ASSERT_TRUE(sim::Advance(249).settled);
  EXPECT_EQ(StateOf("sleeper"), sim::ThreadState::Blocked);
  EXPECT_TRUE(log_.Entries().empty());
  ASSERT_TRUE(sim::Advance(1).settled);
  EXPECT_EQ(log_.Entries(), std::vector<std::string>{"slept@250"});
}

TEST_F(SchedulerTest, AdvanceWakesInDeadlineOrderWithTiesInTheOrderSet) {
  // Two pairs share a deadline, b with d at 10 and a with e at 30. Neither start order nor
  // alphabetical order gives the expected result, so the log proves the sorting by time and then
  // by the order set.
  const std::vector<std::pair<std::string, uint32_t>> sleepers = {
      {"a", 30}, {"b", 10}, {"c", 20}, {"d", 10}, {"e", 30}};
  for (const auto& [name, ms] : sleepers) {
    Start(name.c_str(), [&, name, ms] {
      plat::SyncSleep(ms);
      log_.Add(At(name));
      return 0u;
    });
    ASSERT_TRUE(sim::Settle().settled);  // deadlines set in this order
  }
  // A single advance crosses every deadline. The stamps are right only if the clock stops at each
  // one and lets the woken thread log before moving on.
  ASSERT_TRUE(sim::Advance(100).settled);
  EXPECT_EQ(log_.Entries(),
            (std::vector<std::string>{"b@10", "d@10", "c@20", "a@30", "e@30"}));
  EXPECT_EQ(sim::ClockNow(), 100u);
}

TEST_F(SchedulerTest, AdvanceReachesDeadlinesSetWhileItRuns) {
  // Each sleep starts from the time of the last wake-up, so the deadlines are 40, 80 and 120, and
  // the later ones do not exist yet when the advance begins. Advancing to 100 gives two ticks and
  // leaves the third pending.
  Start("ticker", [&] {
    for (;;) {
      plat::SyncSleep(40);
      log_.Add(At("tick"));
    }
    // Never reached, but it gives the lambda the uint32_t result that Body needs.
    return 0u;
  });
  ASSERT_TRUE(sim::Advance(100).settled);
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"tick@40", "tick@80"}));
  // Goes from 100 to exactly 120, which shows that a deadline lying on the end of an advance is
  // still carried out.
  ASSERT_TRUE(sim::Advance(20).settled);
  EXPECT_EQ(log_.Entries().back(), "tick@120");
}

// Wake-ups count the blocking calls that a deadline, a signal or an end
// ended; a call that returns at once is none.
TEST_F(SchedulerTest, WakeupsCountOnlyBlockingCallsEndedByOthers) {
  // An auto-reset event, so the one set below ends a single wait and the waiter's next round
  // blocks again.
  plat::UniqueHandle event(plat::SyncCreateEvent(false, false));
  plat::UniqueHandle open(plat::SyncCreateEvent(true, true));
  plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  Start("ticker", [&] {
    for (;;) plat::SyncSleep(40);
    return 0u;
  });
  Start("waiter", [&] {
    for (;;) plat::SyncWait(event.get(), plat::kInfinite);
    return 0u;
  });
  // None of these calls counts as a wake-up: five waits on a signalled event and a sleep of 0
  // return at once, and the last wait blocks but is never ended.
  Start("poller", [&] {
    for (int i = 0; i < 5; ++i) plat::SyncWait(open.get(), plat::kInfinite);
    plat::SyncSleep(0);
    plat::SyncWait(never.get(), plat::kInfinite);
    return 0u;
  });
  ASSERT_TRUE(sim::Advance(100).settled);
  ASSERT_TRUE(plat::SyncSetEvent(event.get()));
  ASSERT_TRUE(sim::Settle().settled);
  const auto threads = sim::Threads();
  // The ticker is woken at 40 and 80 within the 100 ms, and the waiter once by the set.
  const std::pair<const char*, uint64_t> expected[] = {{"ticker", 2}, {"waiter", 1}, {"poller", 0}};
  for (const auto& [name, wakeups] : expected) {
    const sim::ThreadInfo* t = FindThread(threads, name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->wakeups, wakeups) << name;
  }
}

TEST_F(SchedulerTest, TheControllingThreadsSleepMovesTheClock) {
  Start("early", [&] {
    plat::SyncSleep(300);
    log_.Add(At("early"));
    return 0u;
  });
  // The test's own thread sleeps here, and nobody calls Advance. The sleep itself has to carry the
  // clock forward and stop at 300 on the way for the other thread.
  plat::SyncSleep(1000);
  EXPECT_EQ(sim::ClockNow(), 1000u);
  EXPECT_EQ(log_.Entries(), std::vector<std::string>{"early@300"})
      << "threads with deadlines on the way ran at their own time";
}

// The controlling thread waits with a time-out on the event that an agent
// thread sets after a sleep (or never).
struct ControlWaitCase {
  // clockAfter is where the clock must stand when the wait returns. It shows whether the wait
  // stopped at the signal or ran on to its deadline.
  const char* name;
  std::optional<uint32_t> setAfter;
  uint32_t timeout;
  uint32_t result;
  uint64_t clockAfter;
};

class ControllingWaits : public SchedulerTest,
                         public ::testing::WithParamInterface<ControlWaitCase> {};

TEST_P(ControllingWaits, StepTheClockUntilSignalledOrTheDeadline) {
  const ControlWaitCase& c = GetParam();
  plat::UniqueHandle event(plat::SyncCreateEvent(true, false));
  // Without a setter no thread exists, so no deadline but the wait's own can move the clock.
  if (c.setAfter) {
    Start("setter", [&] {
      plat::SyncSleep(*c.setAfter);
      plat::SyncSetEvent(event.get());
      return 0u;
    });
  }
  // Cleared first, so that the error checked below must come from this wait and not from an
  // earlier call.
  plat::LastErrorSet(plat::kErrorSuccess);
  // A signal set at the very deadline still counts, as with 1000 and 1000, while one set at 1001
  // is too late. An infinite wait with no deadline left to step to fails at once, with the clock
  // still at 0, where it would otherwise hang the test.
  EXPECT_EQ(plat::SyncWait(event.get(), c.timeout), c.result);
  EXPECT_EQ(sim::ClockNow(), c.clockAfter);
  if (c.result == plat::kWaitFailed) {
    EXPECT_EQ(plat::LastErrorGet(), plat::kErrorPossibleDeadlock);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllingWaits,
    ::testing::Values(
        ControlWaitCase{"SignalledOnTheWay", 300, 1000, plat::kWaitObject0, 300},
        ControlWaitCase{"SignalledAtTheDeadline", 1000, 1000, plat::kWaitObject0, 1000},
        ControlWaitCase{"TooLate", 1001, 1000, plat::kWaitTimeout, 1000},
        ControlWaitCase{"NothingToWaitFor", std::nullopt, 700, plat::kWaitTimeout, 700},
        ControlWaitCase{"InfiniteSignalled", 5000, plat::kInfinite, plat::kWaitObject0, 5000},
        ControlWaitCase{"InfiniteThatNothingEnds", std::nullopt, plat::kInfinite,
                        plat::kWaitFailed, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, SettleWaitsForEveryThreadToBlockOrEnd) {
  EXPECT_TRUE(sim::Settle().settled) << "no threads";
  std::atomic<int> steps{0};
  plat::UniqueHandle gate(plat::SyncCreateEvent(true, false));
  // Does a stretch of work before it blocks. A settle that returned as soon as the thread had
  // started would see fewer than 1000 steps.
  Start("worker", [&] {
    for (int i = 0; i < 1000; ++i) steps.fetch_add(1);
    plat::SyncWait(gate.get(), plat::kInfinite);
    return 0u;
  });
  // Returns without any blocking call, so the settle must accept an ended thread just as it does a
  // blocked one.
  Start("quick", [] { return 7u; });
  const sim::SettleResult r = sim::Settle();
  EXPECT_TRUE(r.settled);
  EXPECT_TRUE(r.runnable.empty());
  EXPECT_EQ(steps.load(), 1000) << "the worker ran up to its wait";
  EXPECT_EQ(StateOf("worker"), sim::ThreadState::Blocked);
  EXPECT_EQ(StateOf("quick"), sim::ThreadState::Ended);
}

// How a thread meets ThreadTerminate.
enum class Meets : uint8_t {
  BlockedInAWait,    // terminated while waiting
  AtItsNextBlock,    // terminated while running, then it blocks
  AfterReturning,    // already returned: not affected
};

struct TerminateCase {
  // The last three fields say what must be seen afterwards: whether the thread counts as
  // terminated, whether its local object was destroyed, and whether code after the wait ran.
  const char* name;
  sim::Fidelity fidelity;
  Meets meets;
  bool endedByTermination;
  bool destructorRan;
  bool pastTheWait;  // code after its blocking call ran
};

class Termination : public SchedulerTest, public ::testing::WithParamInterface<TerminateCase> {};

TEST_P(Termination, UnwindsAtABlockingCallAndSignalsTheHandle) {
  const TerminateCase& c = GetParam();
  // Comes first, because the event and the thread below have to belong to the world with the
  // chosen fidelity.
  Recreate({.fidelity = c.fidelity});
  struct Guard {
    std::atomic<int>* ran;
    ~Guard() { ran->fetch_add(1); }
  };
  std::atomic<int> destructorRan{0};
  // True in the one case where the thread must still be running when it is terminated. It then
  // spins until the test lets it go.
  std::atomic<bool> hold{c.meets == Meets::AtItsNextBlock};
  std::atomic<bool> spinning{false};
  std::atomic<bool> pastTheWait{false};
  std::atomic<bool> caughtAsError{false};
  // Already signalled in the AfterReturning case, so the wait passes at once and the thread runs
  // to its end before it is terminated.
  plat::UniqueHandle event(plat::SyncCreateEvent(true, c.meets == Meets::AfterReturning));

  const plat::Handle thread = Start("victim", [&] {
    Guard guard{&destructorRan};
    spinning = true;
    while (hold.load()) {
    }
    try {
      // In lenient mode the termination unwinds from this call. The handler around it must not see
      // that, so whatever is thrown must not derive from std::exception.
      plat::SyncWait(event.get(), plat::kInfinite);
    } catch (const std::exception&) {
      caughtAsError = true;  // the unwinding is no error of the thread's own
    }
    pastTheWait = true;
    return 5u;
  });
  if (c.meets == Meets::AtItsNextBlock) {
    // Waits in real time for the thread to reach its loop. Settling cannot be used for this,
    // because a spinning thread never blocks.
    while (!spinning.load()) {
    }
  } else {
    // (A poll of the controlling thread settles first: not while it spins.)
    EXPECT_EQ(plat::SyncWait(thread, 0), c.meets == Meets::AfterReturning ? plat::kWaitObject0
                                                                           : plat::kWaitTimeout);
  }

  // Succeeds in every case here, including the one where the thread has already returned.
  ASSERT_TRUE(plat::ThreadTerminate(thread, 9));
  // Cleared after the termination and not before, so that the spinning thread meets its next
  // blocking call already marked to end.
  hold = false;
  ASSERT_TRUE(sim::Settle().settled);

  EXPECT_EQ(plat::SyncWait(thread, 0), plat::kWaitObject0) << "an ended thread is signalled";
  const auto threads = sim::Threads();
  // An ASSERT, because the checks that follow index the first element.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].state, sim::ThreadState::Ended);
  EXPECT_EQ(threads[0].terminated, c.endedByTermination);
  EXPECT_EQ(destructorRan.load(), c.destructorRan ? 1 : 0);
  EXPECT_EQ(pastTheWait.load(), c.pastTheWait);
  EXPECT_FALSE(caughtAsError.load());
  // A thread is listed as abrupt when a termination ended it in strict mode. Unwinding leniently
  // or returning normally is not abrupt.
  const bool abrupt = c.endedByTermination && c.fidelity == sim::Fidelity::Strict;
  EXPECT_EQ(threads[0].abrupt, abrupt);
  if (abrupt) {
    // For an abrupt end the record names the blocking call the thread stopped in. That is SyncWait
    // both for the thread already waiting and for the one that arrived there later.
    EXPECT_EQ(threads[0].leftHeld.call, "SyncWait");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Termination,
    ::testing::Values(
        // Strictly, as TerminateThread: nothing of the thread runs any more.
        TerminateCase{"BlockedInAWait", sim::Fidelity::Strict, Meets::BlockedInAWait, true, false,
                      false},
        TerminateCase{"AtItsNextCall", sim::Fidelity::Strict, Meets::AtItsNextBlock, true, false,
                      false},
        TerminateCase{"AfterReturning", sim::Fidelity::Strict, Meets::AfterReturning, false, true,
                      true},
        // Leniently: it unwinds, every destructor running.
        TerminateCase{"BlockedInAWaitLeniently", sim::Fidelity::Lenient, Meets::BlockedInAWait,
                      true, true, false},
        TerminateCase{"AtItsNextBlockLeniently", sim::Fidelity::Lenient, Meets::AtItsNextBlock,
                      true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, ATerminatedSleeperLeavesNoDeadlineBehind) {
  const plat::Handle thread = Start("sleeper", [&] {
    plat::SyncSleep(100);
    log_.Add("woke");
    return 0u;
  });
  // Makes sure the sleep has begun and its deadline at 100 is queued before the thread is
  // terminated.
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_TRUE(plat::ThreadTerminate(thread, 0));
  ASSERT_TRUE(sim::Settle().settled);
  // With its deadline gone, the controlling thread's infinite wait on an
  // event nobody sets has nothing left to reach.
  plat::UniqueHandle event(plat::SyncCreateEvent(true, false));
  // If the deadline at 100 were still queued, this wait would step the clock to it before failing,
  // and the clock check below would see 100.
  EXPECT_EQ(plat::SyncWait(event.get(), plat::kInfinite), plat::kWaitFailed);
  EXPECT_EQ(sim::ClockNow(), 0u);
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(SchedulerTest, TheControllingThreadWaitsForATerminatedThreadWithoutMovingTime) {
  plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  const plat::Handle thread = Start("poll", [&] {
    plat::SyncWait(never.get(), plat::kInfinite);
    return 0u;
  });
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_TRUE(plat::ThreadTerminate(thread, 0));
  // There is no settle between the termination and this wait. The wait must let the thread finish
  // ending before it considers time, or it would run towards its own deadline at 1000.
  EXPECT_EQ(plat::SyncWait(thread, 1000), plat::kWaitObject0);
  EXPECT_EQ(sim::ClockNow(), 0u);
}

// A settle that is to succeed, tried again for up to 10 s of real time while
// the settle limit passes first: on a loaded machine a thread can wait longer
// than the limit for the processor before it reaches its blocking call.
sim::SettleResult SettledWithin10s(sim::SettleResult r) {
  // Measured on the steady clock, since the virtual clock may stand still while a settle fails.
  // The last result is returned even when it is still unsettled, so the caller has to check it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!r.settled && std::chrono::steady_clock::now() < deadline) r = sim::Settle();
  return r;
}

TEST_F(SchedulerTest, TheSettleLimitNamesAThreadThatNeverBlocks) {
  sim::WorldOptions options;
  // Short, because the test waits out one full limit on purpose, and again in the failed advance.
  options.settleLimitMs = 50;
  Recreate(options);
  // The sleeper is blocked before the spinner starts, so that the failed
  // settle below names the spinner alone however slowly threads start.
  Start("sleeper", [] {
    plat::SyncSleep(plat::kInfinite);
    return 0u;
  });
  ASSERT_TRUE(SettledWithin10s(sim::Settle()).settled);
  ASSERT_EQ(StateOf("sleeper"), sim::ThreadState::Blocked);
  // Keeps the spinner runnable for as long as the test wants. Once released it blocks in a sleep
  // of 10, so a later settle can succeed.
  std::atomic<bool> spin{true};
  Start("spinner", [&] {
    while (spin.load()) {
    }
    plat::SyncSleep(10);
    return 0u;
  });

  const auto began = std::chrono::steady_clock::now();
  sim::SettleResult r = sim::Settle();
  // The settle may give up only after its limit has passed in real time. A faster failure would
  // mean it had not given the thread its full time.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));
  EXPECT_FALSE(r.settled);
  EXPECT_EQ(r.runnable, std::vector<std::string>{"spinner"});
  EXPECT_EQ(StateOf("spinner"), sim::ThreadState::Runnable);

  // Advance has to settle before it moves the clock. As the spinner does not block, it must report
  // failure and leave the time where it was.
  r = sim::Advance(100);
  EXPECT_FALSE(r.settled);
  EXPECT_EQ(sim::ClockNow(), 0u) << "time does not move past a failed settle";

  spin = false;
  r = SettledWithin10s(sim::Settle());
  EXPECT_TRUE(r.settled);
  EXPECT_TRUE(r.runnable.empty());
  EXPECT_EQ(StateOf("spinner"), sim::ThreadState::Blocked);
  ASSERT_TRUE(SettledWithin10s(sim::Advance(100)).settled);
  EXPECT_EQ(StateOf("spinner"), sim::ThreadState::Ended);
}

TEST_F(SchedulerTest, TheRealTimeClockFollowsTheWallClockTimesTheSpeed) {
  sim::WorldOptions options;
  options.clock = sim::ClockMode::Real;
  // Virtual milliseconds per wall millisecond, which keeps the test short: the sleep of 5000 takes
  // about 5 ms, and the hour allowed for the wait would take 3.6 s.
  options.speed = 1000;
  Recreate(options);
  const plat::Handle thread = Start("sleeper", [&] {
    plat::SyncSleep(5000);
    log_.Add("woke");
    return 0u;
  });
  // Five virtual seconds are five wall milliseconds at this speed.
  EXPECT_EQ(plat::SyncWait(thread, 3600000), plat::kWaitObject0);
  // Checked as a lower bound, because this clock runs on while the test does and is past 5000 by
  // the time it is read.
  EXPECT_GE(sim::ClockNow(), 5000u);
  EXPECT_EQ(log_.Entries(), std::vector<std::string>{"woke"});

  const uint64_t before = sim::ClockNow();
  const auto sleepBegan = std::chrono::steady_clock::now();
  // Here the controlling thread sleeps. Unlike on the manual clock it must really wait, but scaled
  // by the speed: 2000 virtual take about 2 ms, and the bound of 1500 ms rules out an unscaled
  // wait.
  plat::SyncSleep(2000);
  EXPECT_GE(sim::ClockNow() - before, 2000u);
  EXPECT_LT(std::chrono::steady_clock::now() - sleepBegan, std::chrono::milliseconds(1500))
      << "two virtual seconds are two wall milliseconds";

  const uint64_t beforeAdvance = sim::ClockNow();
  // At this speed the distance would take 100 s of real time. The call has to come back settled
  // without jumping the clock or waiting it out.
  EXPECT_TRUE(sim::Advance(100000000).settled);
  EXPECT_LT(sim::ClockNow() - beforeAdvance, 100000000u) << "advance only settles";
}

// The CPU time of the whole process so far, ticker included.
std::chrono::nanoseconds ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Between deadlines the real-time clock costs nothing: threads blocked for
// good, or until a deadline an hour off, leave the process asleep.
TEST_F(SchedulerTest, AnIdleRealTimeWorldUsesNoCpuBetweenDeadlines) {
  sim::WorldOptions options;
  options.clock = sim::ClockMode::Real;
  Recreate(options);
  plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  // Its wait has no deadline, while the next thread's is an hour away. Between them they cover a
  // clock with nothing to do and one with something to do much later.
  Start("forever", [&] { return plat::SyncWait(never.get(), plat::kInfinite); });
  Start("hourly", [&] { return plat::SyncWait(never.get(), 3600000); });
  // Starting the threads costs CPU time, so both must be blocked before the measurement begins.
  ASSERT_TRUE(sim::Settle().settled);
  const auto cpuBefore = ProcessCpu();
  const auto wallBefore = std::chrono::steady_clock::now();
  // A plain sleep and not SyncSleep, which would queue a deadline of its own and disturb the idle
  // state being measured.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto wall = std::chrono::steady_clock::now() - wallBefore;
  const auto cpu = ProcessCpu() - cpuBefore;
  // A clock moved every millisecond costs tens of milliseconds here.
  EXPECT_LT(cpu, std::chrono::milliseconds(4))
      << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
  EXPECT_GE(sim::ClockNow(), 2000u) << "the clock still follows the wall clock when read";
  // The event is manual-reset, so one set releases both threads and neither has to wait for its
  // deadline.
  ASSERT_TRUE(plat::SyncSetEvent(never.get()));
}

// A deadline nearer than the one the ticker sleeps for is carried out at its
// time, however it was queued: an agent thread's sleep or timed wait, the
// controlling thread's, a process's natural end.
struct NearerCase {
  const char* name;
  // Runs on the controlling thread and returns when the near deadline has been met. The argument
  // is an event that stays clear, for the case that needs something to time out on.
  std::function<void(plat::Handle never)> wait;  // returns after about 200 virtual ms
};

class RealTimeDeadlines : public SchedulerTest, public ::testing::WithParamInterface<NearerCase> {};

TEST_P(RealTimeDeadlines, ANearerDeadlineQueuedLaterComesAtItsTime) {
  sim::WorldOptions options;
  options.clock = sim::ClockMode::Real;
  Recreate(options);
  // Registered for the ProcessEnd case, where a process started from this file ends by itself
  // after 200 virtual milliseconds.
  sim::FileAdd("C:\\short.cmd", {'x'}, 200, 0);
  plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  // Puts a deadline 30 s ahead, so that the ticker has a long sleep to be woken from when the near
  // one is queued.
  Start("far", [&] { return plat::SyncWait(never.get(), 30000); });
  ASSERT_TRUE(sim::Settle().settled);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the ticker asleep for the far one

  const uint64_t before = sim::ClockNow();
  const auto wallBefore = std::chrono::steady_clock::now();
  GetParam().wait(never.get());
  const auto took = std::chrono::steady_clock::now() - wallBefore;
  // The lower bound shows that the near deadline did not come early. The upper bound of 10 s lies
  // well under the 30 s that a ticker asleep until the far deadline would take.
  EXPECT_GE(sim::ClockNow() - before, 200u);
  // Generous for a loaded machine; the far deadline is half a minute off.
  EXPECT_LT(took, std::chrono::seconds(10));
  ASSERT_TRUE(plat::SyncSetEvent(never.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RealTimeDeadlines,
    ::testing::Values(
        NearerCase{"ControllingSleep", [](plat::Handle) { plat::SyncSleep(200); }},
        NearerCase{"ControllingTimedWait",
                   [](plat::Handle never) { EXPECT_EQ(plat::SyncWait(never, 200), plat::kWaitTimeout); }},
        NearerCase{"AgentThreadSleep",
                   [](plat::Handle) {
                     // A local body is enough here, because the infinite wait on the thread's
                     // handle does not return until the thread has ended.
                     Body body = [] {
                       plat::SyncSleep(200);
                       return 0u;
                     };
                     plat::UniqueHandle t(plat::ThreadCreate(&RunBody, &body, "near"));
                     EXPECT_EQ(plat::SyncWait(t.get(), plat::kInfinite), plat::kWaitObject0);
                   }},
        NearerCase{"ProcessEnd",
                   [](plat::Handle) {
                     plat::StartupInfo startup;
                     plat::ProcessStartupInfo(&startup);
                     plat::ProcessInfo info;
                     ASSERT_TRUE(plat::ProcessCreate("C:\\short.cmd", startup, &info));
                     // Creating a process yields two handles, and both are owned here so that both
                     // are closed.
                     plat::UniqueHandle process(info.process), thread(info.thread);
                     EXPECT_EQ(plat::SyncWait(process.get(), plat::kInfinite), plat::kWaitObject0);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

class WorldEnd : public SchedulerTest, public ::testing::WithParamInterface<sim::Fidelity> {};

// Strictly every live thread stops where it is; leniently each unwinds.
TEST_P(WorldEnd, EndsEveryLiveThread) {
  Recreate({.fidelity = GetParam()});
  struct Guard {
    std::atomic<int>* ran;
    ~Guard() { ran->fetch_add(1); }
  };
  // Counts the guards whose destructor ran. Three of the four threads hold one, so a full
  // unwinding gives 3.
  std::atomic<int> destructors{0};
  std::atomic<bool> hold{true};
  plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  Start("blocked", [&] {
    Guard guard{&destructors};
    plat::SyncWait(never.get(), plat::kInfinite);
    return 0u;
  });
  Start("sleeping", [&] {
    Guard guard{&destructors};
    plat::SyncSleep(60000);
    return 0u;
  });
  Start("done", [] { return 0u; });
  // Settles before the spinning thread is started, since no settle could succeed while it runs.
  ASSERT_TRUE(sim::Settle().settled);
  std::atomic<bool> spinning{false};
  Start("running", [&] {
    Guard guard{&destructors};
    spinning = true;
    while (hold.load()) {
    }
    plat::SyncSleep(1);
    return 0u;
  });
  // Without this the world could end before the thread had made its guard, and the lenient count
  // would come out as 2.
  while (!spinning.load()) {
  }
  // Let the running one go while the world ends (or before: it ends the same).
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hold = false;
  });
  // Ends the world while one thread is still spinning. The call joins that thread, so a helper
  // outside the simulation has to clear `hold` meanwhile, or it would wait for ever.
  world_.reset();
  release.join();
  // The thread named "done" has no guard and had already returned. The blocked, the sleeping and
  // the running one make up the 3.
  EXPECT_EQ(destructors.load(), GetParam() == sim::Fidelity::Strict ? 0 : 3);
  EXPECT_FALSE(sim::WorldExists());
}

INSTANTIATE_TEST_SUITE_P(Fidelities, WorldEnd,
                         ::testing::Values(sim::Fidelity::Strict, sim::Fidelity::Lenient),
                         [](const auto& info) {
                           return info.param == sim::Fidelity::Strict ? "Strict" : "Lenient";
                         });

// Each call with the handles that are bad for it: closed, null, made up, or
// of a kind it does not take.
struct BadHandleCase {
  const char* name;
  // Makes the call and returns true when the call reported failure, which evens out the different
  // ways the calls say so.
  std::function<bool(plat::Handle)> fails;
  std::vector<std::string> kinds;
};

class BadHandles : public SchedulerTest, public ::testing::WithParamInterface<BadHandleCase> {
 protected:
  // Turns a name from the case table into a handle. A kind that none of the branches knows gives
  // the made-up value at the end, so a misspelt name is tested as "made-up".
  plat::Handle Made(const std::string& kind) {
    if (kind == "closed") {
      // Keeps the raw value past the close, to stand for a handle that was good once.
      const plat::Handle h = plat::SyncCreateEvent(true, false);
      plat::HandleClose(h);
      return h;
    }
    if (kind == "thread") return Start("t", [] { return 0u; });
    if (kind == "event") {
      handles_.emplace_back(plat::SyncCreateEvent(true, false));
      return handles_.back().get();
    }
    if (kind == "null") return nullptr;
    return reinterpret_cast<plat::Handle>(uintptr_t{0x7FF0});
  }
};

TEST_P(BadHandles, FailWithInvalidHandle) {
  const BadHandleCase& c = GetParam();
  for (const std::string& kind : c.kinds) {
    const plat::Handle h = Made(kind);
    // Reset after the handle is made, because making it involves calls of its own. The error read
    // below then belongs to the call under test.
    plat::LastErrorSet(plat::kErrorSuccess);
    EXPECT_TRUE(c.fails(h)) << kind;
    EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle) << kind;
  }
}

// The kinds differ by call because a thread handle is bad for Set and Reset and an event handle
// for Terminate, while Wait and Close take both. Those two are tried with the other three kinds
// alone.
INSTANTIATE_TEST_SUITE_P(
    Calls, BadHandles,
    ::testing::Values(
        BadHandleCase{"Set", [](plat::Handle h) { return !plat::SyncSetEvent(h); },
                      {"closed", "null", "made-up", "thread"}},
        BadHandleCase{"Reset", [](plat::Handle h) { return !plat::SyncResetEvent(h); },
                      {"closed", "null", "made-up", "thread"}},
        BadHandleCase{"Wait",
                      [](plat::Handle h) { return plat::SyncWait(h, 0) == plat::kWaitFailed; },
                      {"closed", "null", "made-up"}},
        BadHandleCase{"Terminate", [](plat::Handle h) { return !plat::ThreadTerminate(h, 0); },
                      {"closed", "null", "made-up", "event"}},
        BadHandleCase{"Close", [](plat::Handle h) { return !plat::HandleClose(h); },
                      {"closed", "null", "made-up"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, HandleCountsReturnToZero) {
  {
    plat::UniqueHandle a(plat::SyncCreateEvent(true, false));
    plat::UniqueHandle b(plat::SyncCreateEvent(false, true));
    // Created directly and not through Start, which would keep the handle in the fixture and the
    // count above zero. The body still goes into bodies_, so it lives as long as the thread needs
    // it.
    plat::UniqueHandle t(plat::ThreadCreate(&RunBody, &bodies_.emplace_back([] { return 0u; }),
                                            "counted"));
    ASSERT_TRUE(a && b && t);
    const sim::HandleCounts open = sim::OpenHandles();
    EXPECT_EQ(open.events, 2u);
    EXPECT_EQ(open.threads, 1u);
    ASSERT_TRUE(sim::Settle().settled);
    EXPECT_EQ(sim::OpenHandles().threads, 1u) << "an ended thread's handle stays open";
  }
  const sim::HandleCounts open = sim::OpenHandles();
  // One sum over the four kinds is enough, as the counts cannot be negative in a way that hides a
  // leftover here: each is expected to be zero.
  EXPECT_EQ(open.events + open.threads + open.processes + open.devices, 0u);
  EXPECT_EQ(sim::Threads().size(), 1u) << "the thread is still listed";
}

TEST_F(SchedulerTest, AProcessEndsAtItsDeadlineAmongTheThreadsDeadlines) {
  // The process gets its deadline at 150 when it is created, before any thread below has set one.
  // That order decides the tie with the last thread.
  sim::FileAdd("C:\\job.cmd", {'x'}, 150, 4);
  plat::StartupInfo startup;
  plat::ProcessInfo info;
  ASSERT_TRUE(plat::ProcessCreate("C:\\job.cmd", startup, &info));
  const plat::UniqueHandle process(info.process);
  const plat::UniqueHandle primary(info.thread);
  EXPECT_EQ(sim::OpenHandles().processes, 1u);
  EXPECT_EQ(sim::OpenHandles().threads, 1u);
  Start("before", [&] {
    plat::SyncSleep(100);
    log_.Add(At("before"));
    return 0u;
  });
  ASSERT_TRUE(sim::Settle().settled);
  // Waits on the handle of the process's primary thread, which has to be signalled when the
  // process ends. It has no deadline of its own.
  Start("waiter", [&] {
    if (plat::SyncWait(primary.get(), plat::kInfinite) == plat::kWaitObject0)
      log_.Add(At("ended"));
    return 0u;
  });
  ASSERT_TRUE(sim::Settle().settled);
  Start("after", [&] {
    // Shares the time 150 with the end of the process but was queued later. The expected log
    // therefore has "ended" first, and the waiter must run before this thread wakes.
    plat::SyncSleep(150);
    log_.Add(At("after"));
    return 0u;
  });
  ASSERT_TRUE(sim::Settle().settled);

  plat::LastErrorSet(plat::kErrorSuccess);
  EXPECT_FALSE(plat::ThreadTerminate(primary.get(), 1)) << "ended through the process table";
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorAccessDenied);
  ASSERT_TRUE(sim::Advance(1000).settled);
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"before@100", "ended@150", "after@150"}));
  EXPECT_EQ(sim::Processes().at(0).ended, "exited");
}

TEST_F(SchedulerTest, AThreadRunsFromItsCreationAndOutlivesItsHandle) {
  // Keeps the thread from blocking or ending, so its state can be read reliably and its handle is
  // closed while it is still running.
  std::atomic<bool> hold{true};
  std::atomic<bool> ran{false};
  {
    plat::UniqueHandle t(plat::ThreadCreate(&RunBody, &bodies_.emplace_back([&] {
      while (hold.load()) {
      }
      plat::SyncSleep(10);
      ran = true;
      return 0u;
    }),
                                            "detached"));
    ASSERT_TRUE(t);
    EXPECT_EQ(sim::Threads()[0].state, sim::ThreadState::Runnable) << "counted from creation";
  }
  hold = false;
  // The sleep has yet to begin, so Advance must first let the thread reach it at time 0 and then
  // arrive at its deadline of 10. The flag is set only if the thread went on after its handle was
  // closed.
  ASSERT_TRUE(sim::Advance(10).settled);
  EXPECT_TRUE(ran.load());
  // Without an entry point no thread is made: the call returns null and leaves the reason in the
  // last error.
  EXPECT_EQ(plat::ThreadCreate(nullptr, nullptr, "none"), nullptr);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidParameter);
}

}  // namespace
