// A forced end as Windows makes it: the thread stops at whatever platform
// call it makes next and runs nothing more, leaving held what it held (and
// the world says what); the kernel mutex with its abandoned state; a call
// made to hang until its thread is ended.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace {

using Body = std::function<uint32_t()>;

// Adapts a std::function to the plain function and pointer that ThreadCreate takes. The pointed-to
// Body must stay alive and in place for as long as the thread may run it.
uint32_t RunBody(void* body) { return (*static_cast<Body*>(body))(); }

class ForcedEnd : public ::testing::Test {
 protected:
  // The handle returned is still owned by handles_, so callers use it without closing it.
  plat::Handle Start(const char* name, Body body) {
    bodies_.push_back(std::move(body));
    handles_.emplace_back(plat::ThreadCreate(&RunBody, &bodies_.back(), name));
    return handles_.back().get();
  }
  // Returns a copy of the first record with that name, so a test should give its threads distinct
  // names. An unknown name fails the test but still returns an empty record, and the caller
  // carries on.
  sim::ThreadInfo Thread(const std::string& name) {
    for (const sim::ThreadInfo& t : sim::Threads())
      if (t.name == name) return t;
    ADD_FAILURE() << "no thread " << name;
    return {};
  }

  sim::ScopedWorld world_;  // strict by default
  // A list, because each thread holds a pointer to its element: adding another body to a list
  // moves none of the others, as a growing vector could.
  std::list<Body> bodies_;
  // Declared after the world, so the handles are closed before it is destroyed.
  std::vector<plat::UniqueHandle> handles_;
};

TEST_F(ForcedEnd, StopsAtANonBlockingCallRunningNothingAndReportsWhatItLeftHeld) {
  // Counts destructor runs. A count of 0 after the end shows that the thread's stack was not
  // unwound, which is also why its block, event and key stay held.
  struct Guard {
    std::atomic<int>* ran;
    ~Guard() { ran->fetch_add(1); }
  };
  std::atomic<int> destructors{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> hold{true};
  std::atomic<bool> pastTheCall{false};
  plat::UniqueHandle mutex(plat::SyncCreateMutex());
  ASSERT_TRUE(mutex);
  const uint64_t blocksBefore = sim::HeapLiveBlocks();

  const plat::Handle thread = Start("victim", [&] {
    Guard guard{&destructors};
    plat::UniqueHeap<> block(static_cast<unsigned char*>(plat::HeapAllocate(16)));
    plat::UniqueHandle event(plat::SyncCreateEvent(true, false));
    plat::UniqueKey key;
    plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM", plat::RegAccess::Read, key.put());
    plat::SyncWait(mutex.get(), plat::kInfinite);
    holding = true;
    // Spins without a platform call, so the thread cannot be stopped here. The test can thus
    // request the end first and then choose the call at which it takes effect.
    while (hold.load()) {
    }
    // The thread ends on entering this call. The request for one byte is never carried out, so
    // only the 16-byte block counts as left held.
    plat::UniqueHeap<> more(static_cast<unsigned char*>(plat::HeapAllocate(1)));
    pastTheCall = true;
    plat::SyncReleaseMutex(mutex.get());
    return 0u;
  });
  while (!holding.load()) {
  }
  ASSERT_TRUE(plat::ThreadTerminate(thread, 3));
  // Must follow the terminate request; released earlier, the thread could get past the allocation
  // and finish normally.
  hold = false;
  ASSERT_TRUE(sim::Settle().settled);

  EXPECT_EQ(plat::SyncWait(thread, 0), plat::kWaitObject0) << "an ended thread is signalled";
  EXPECT_EQ(destructors.load(), 0);
  EXPECT_FALSE(pastTheCall.load());
  const sim::ThreadInfo t = Thread("victim");
  EXPECT_TRUE(t.terminated);
  EXPECT_TRUE(t.abrupt);
  EXPECT_EQ(t.leftHeld.call, "HeapAllocate");
  EXPECT_EQ(t.leftHeld.heapBlocks, 1u);
  EXPECT_EQ(t.leftHeld.handles.events, 1u);
  EXPECT_EQ(t.leftHeld.handles.keys, 1u);
  // The event and the key make 2. The owned mutex is counted separately, and its handle belongs to
  // the test.
  EXPECT_EQ(t.leftHeld.handles.total(), 2u);
  EXPECT_EQ(t.leftHeld.mutexes, 1u);
  EXPECT_EQ(sim::HeapLiveBlocks(), blocksBefore + 1) << "its block stays allocated";

  // The next owner is told, once.
  EXPECT_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitAbandoned);
  EXPECT_TRUE(plat::SyncReleaseMutex(mutex.get()));
  // The abandoned state was used up by the previous wait, so taking the mutex again gives the
  // ordinary result.
  EXPECT_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitObject0);
  EXPECT_TRUE(plat::SyncReleaseMutex(mutex.get()));
}

TEST_F(ForcedEnd, AMutexIsOwnedByOneThreadAtATimeAndHandedOverInTurn) {
  plat::UniqueHandle mutex(plat::SyncCreateMutex());
  ASSERT_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitObject0);
  // Ownership is counted: two successful waits need two releases before the waiter can get the
  // mutex.
  ASSERT_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitObject0) << "its owner takes it again";
  std::atomic<uint32_t> seen{0};
  // Starts true, so reading false later proves that the waiter made the call and was refused.
  std::atomic<bool> releasedByOther{true};
  Start("waiter", [&] {
    releasedByOther = plat::SyncReleaseMutex(mutex.get());
    seen = plat::LastErrorGet();
    const uint32_t waited = plat::SyncWait(mutex.get(), plat::kInfinite);
    seen = waited == plat::kWaitObject0 ? 1 : 2;
    return 0u;  // returns owning it: that abandons it too
  });
  // Settling returns once the waiter is blocked in its infinite wait, after it has stored the
  // error of the refused release.
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_FALSE(releasedByOther.load());
  EXPECT_EQ(seen.load(), plat::kErrorNotOwner);
  EXPECT_EQ(Thread("waiter").state, sim::ThreadState::Blocked);

  ASSERT_TRUE(plat::SyncReleaseMutex(mutex.get()));
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(Thread("waiter").state, sim::ThreadState::Blocked) << "owned once more";
  ASSERT_TRUE(plat::SyncReleaseMutex(mutex.get()));
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(seen.load(), 1u);
  EXPECT_EQ(Thread("waiter").state, sim::ThreadState::Ended);
  // The test thread has already given back both of its holds, so a third release is refused.
  EXPECT_FALSE(plat::SyncReleaseMutex(mutex.get()));
  EXPECT_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitAbandoned);
}

// A hang holds a call of the named thread: for a time, after which the call
// goes on, or until the thread is ended there.
struct HangCase {
  const char* name;
  // Without a value the call hangs until its thread is ended.
  std::optional<uint32_t> hangMs;
  uint64_t eventsMade;  // by the time the thread is ended or has returned
};

class Hangs : public ForcedEnd, public ::testing::WithParamInterface<HangCase> {};

TEST_P(Hangs, HoldTheNthCallOfTheThread) {
  const HangCase& c = GetParam();
  sim::Fault hang;
  hang.kind = sim::Fault::Kind::Hang;
  hang.name = "hanger";
  // Lets the first call through and holds only the second; the third would run freely.
  hang.skip = 1;
  hang.count = 1;
  hang.hangMs = c.hangMs;
  sim::FaultAdd(hang);
  std::atomic<uint64_t> made{0};
  const plat::Handle thread = Start("hanger", [&] {
    for (int i = 0; i < 3; ++i)
      if (plat::SyncCreateEvent(true, false) != nullptr) ++made;
    return 0u;
  });
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(Thread("hanger").state, sim::ThreadState::Blocked) << "held in its second call";
  EXPECT_EQ(made.load(), 1u);
  if (c.hangMs) {
    // Moves simulated time to the end of the hang. The held call then completes, the loop makes
    // its third event and the thread returns.
    sim::Advance(*c.hangMs);
  } else {
    ASSERT_TRUE(plat::ThreadTerminate(thread, 1));
    ASSERT_TRUE(sim::Settle().settled);
    EXPECT_EQ(Thread("hanger").leftHeld.call, "SyncCreateEvent");
    // Only the first event exists, since the held call had not created its own when the thread was
    // ended.
    EXPECT_EQ(Thread("hanger").leftHeld.handles.events, 1u);
  }
  EXPECT_EQ(Thread("hanger").state, sim::ThreadState::Ended);
  EXPECT_EQ(made.load(), c.eventsMade);
  // A call is counted when it is entered, so the held one is included: 2 when the thread ends
  // there, 3 when it goes on.
  EXPECT_EQ(sim::Counters().platformCallsByThread.at("hanger"), c.hangMs ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Ways, Hangs,
                         ::testing::Values(HangCase{"ForAWhile", 50, 3},
                                           HangCase{"UntilEnded", std::nullopt, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
