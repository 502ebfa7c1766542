// A thread's ledger of owners: what a thread ended by force held is given
// back, and owners of any other thread, or of a thread that returned, are
// never entered in it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "mvxmgmt/common/held.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "platform/sync.h"

namespace {

using Body = std::function<void()>;

uint32_t RunBody(void* body) {
  (*static_cast<Body*>(body))();
  return 0;
}

// Takes a key, a block moved from one owner to another and a nested key, as
// a pass does, then calls `last`.
void TakeAndCall(const std::function<void()>& last) {
  mvx::HeldKey outer;
  ASSERT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM", plat::RegAccess::Read,
                                  outer.put()),
            plat::kErrorSuccess);
  mvx::HeldHeap<> first(static_cast<unsigned char*>(plat::HeapAllocate(16)));
  const mvx::HeldHeap<> block(std::move(first));
  mvx::HeldKey inner;
  ASSERT_EQ(plat::RegistryOpenKey(outer.get(), "", plat::RegAccess::Read, inner.put()),
            plat::kErrorSuccess);
  last();
}

class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = sim::HeapLiveBlocks();
    handles_ = sim::OpenHandles().total();
  }
  // The thread's own handle is open until the test closes it.
  void ExpectAllGivenBack() {
    EXPECT_EQ(sim::HeapLiveBlocks(), blocks_);
    EXPECT_EQ(sim::OpenHandles().total(), handles_ + 1);
    EXPECT_EQ(published_, nullptr);
  }
  sim::ScopedWorld world_;
  uint64_t blocks_ = 0, handles_ = 0;
  mvx::Ledger* published_ = nullptr;
};

TEST_F(Ledger, GivesBackWhatARecordingThreadEndedByForceHeld) {
  plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  Body body = [&] {
    mvx::Ledger ledger(&published_);
    TakeAndCall([&] { plat::SyncWait(never.get(), plat::kInfinite); });
  };
  const plat::UniqueHandle thread(plat::ThreadCreate(&RunBody, &body, "recorder"));
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_NE(published_, nullptr);
  EXPECT_EQ(published_->Count(), 4u) << "every live owner, the emptied one too";
  ASSERT_TRUE(plat::ThreadTerminate(thread.get(), 0));
  ASSERT_EQ(plat::SyncWait(thread.get(), plat::kInfinite), plat::kWaitObject0);
  EXPECT_EQ(sim::HeapLiveBlocks(), blocks_ + 1) << "left held by the forced end";

  published_->Reclaim();
  EXPECT_EQ(published_->Count(), 0u);
  published_ = nullptr;  // as the stop forgets it
  handles_ += 1;         // the event it waited on
  ExpectAllGivenBack();
}

// An owner moved from and destroyed before the one it moved into leaves out
// of turn: the owners entered before and after it stay entered, and a forced
// end gives back what they hold.
TEST_F(Ledger, AnOwnerLeavingOutOfTurnLeavesTheOthersEntered) {
  plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  std::atomic<unsigned> afterLeave{99};
  Body body = [&] {
    mvx::Ledger ledger(&published_);
    mvx::HeldKey outer;
    ASSERT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM", plat::RegAccess::Read,
                                    outer.put()),
              plat::kErrorSuccess);
    std::optional<mvx::HeldHeap<>> first(std::in_place,
                                         static_cast<unsigned char*>(plat::HeapAllocate(16)));
    const mvx::HeldHeap<> block(std::move(*first));
    first.reset();
    afterLeave = ledger.Count();
    plat::SyncWait(never.get(), plat::kInfinite);
  };
  const plat::UniqueHandle thread(plat::ThreadCreate(&RunBody, &body, "recorder"));
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_NE(published_, nullptr);
  EXPECT_EQ(afterLeave.load(), 2u);
  ASSERT_TRUE(plat::ThreadTerminate(thread.get(), 0));
  ASSERT_EQ(plat::SyncWait(thread.get(), plat::kInfinite), plat::kWaitObject0);
  EXPECT_EQ(sim::OpenHandles().total(), handles_ + 3) << "the key left open by the forced end";

  published_->Reclaim();
  published_ = nullptr;
  handles_ += 1;  // the event it waited on
  ExpectAllGivenBack();
}

TEST_F(Ledger, EntersNoOwnerOfAnotherThreadAndNoneOutlivesAReturn) {
  std::atomic<unsigned> whileHeld{99};
  std::atomic<unsigned> othersWhileHeld{99};
  Body recorder = [&] {
    mvx::Ledger ledger(&published_);
    // An agent thread that keeps no ledger (a SET's caller) takes owners
    // while this one is kept.
    Body other = [&] { TakeAndCall([&] { othersWhileHeld = ledger.Count(); }); };
    const plat::UniqueHandle thread(plat::ThreadCreate(&RunBody, &other, "caller"));
    plat::SyncWait(thread.get(), plat::kInfinite);
    TakeAndCall([&] { whileHeld = ledger.Count(); });
  };
  ASSERT_EQ(published_, nullptr);
  const plat::UniqueHandle returned(plat::ThreadCreate(&RunBody, &recorder, "recorder"));
  ASSERT_EQ(plat::SyncWait(returned.get(), plat::kInfinite), plat::kWaitObject0);
  EXPECT_EQ(othersWhileHeld.load(), 0u);
  EXPECT_EQ(whileHeld.load(), 4u);
  ExpectAllGivenBack();
}

}  // namespace
