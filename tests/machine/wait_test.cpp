// The wait request: an agent thread blocks in the driver until the host
// queues a health event or a wake arrives; what arrives while nobody waits
// is kept for the next wait.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "platform/sim/clock_control.h"
#include "platform/sync.h"

namespace {

using machinetest::MachineTest;

struct WaitCall {
  plat::UniqueDevice device;  // its own: a handle takes one request at a time
  std::atomic<bool> done{false};
  plat::NtStatus status = 0;
  mvx::HealthEventRecord record{};
};

uint32_t WaitOnce(void* argument) {
  auto* call = static_cast<WaitCall*>(argument);
  mvx::HealthEventRecord record{0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
  call->status =
      plat::DeviceControl(call->device.get(), mvx::HLTH_WAIT_EVENT, nullptr, 0, &record, sizeof record);
  call->record = record;
  call->done = true;
  return 0;
}

std::vector<uint16_t> Fields(const mvx::HealthEventRecord& r) {
  return {r.corrErrCount, r.fanFailMask, r.tempCondition, r.ftpsCondition, r.critErrCount};
}

class WaitTest : public MachineTest {
 protected:
  void SetUp() override { Load("{}"); }
  // Ends the world, and so every thread still waiting, before the calls
  // they were given go away.
  void TearDown() override {
    threads_.clear();
    for (auto& call : calls_) call->device.release();
    driver_.reset();
    sim::WorldDestroy();
  }

  // Starts an agent thread that sends one wait request, and settles.
  WaitCall* StartWait(const std::string& name) {
    calls_.push_back(std::make_unique<WaitCall>());
    WaitCall* call = calls_.back().get();
    call->device = machinetest::OpenDriver();
    threads_.emplace_back(plat::ThreadCreate(&WaitOnce, call, name.c_str()));
    EXPECT_TRUE(threads_.back());
    EXPECT_TRUE(sim::Settle().settled);
    return call;
  }

  static sim::ThreadState StateOf(const std::string& name) {
    for (const sim::ThreadInfo& t : sim::Threads())
      if (t.name == name) return t.state;
    ADD_FAILURE() << "no thread " << name;
    return sim::ThreadState::Ended;
  }

  void Wake() { EXPECT_EQ(Control(mvx::HLTH_WAKE, nullptr, 0, nullptr, 0), plat::kStatusSuccess); }

  std::vector<std::unique_ptr<WaitCall>> calls_;
  std::vector<plat::UniqueHandle> threads_;
};

TEST_F(WaitTest, AHealthEventCompletesThePendingWait) {
  WaitCall* call = StartWait("poll");
  EXPECT_EQ(StateOf("poll"), sim::ThreadState::Blocked);
  EXPECT_FALSE(call->done);

  machine_->QueueHealthEvent({1, 2, 3, 4, 5});
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_TRUE(call->done);
  EXPECT_EQ(call->status, plat::kStatusSuccess);
  EXPECT_EQ(Fields(call->record), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(StateOf("poll"), sim::ThreadState::Ended);
}

TEST_F(WaitTest, AWakeFromAnotherHandleCompletesItWithAZeroRecord) {
  WaitCall* call = StartWait("poll");
  const plat::UniqueDevice own = machinetest::OpenDriver();
  EXPECT_EQ(plat::DeviceControl(own.get(), mvx::HLTH_WAKE, nullptr, 0, nullptr, 0), plat::kStatusSuccess);
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_TRUE(call->done);
  EXPECT_EQ(Fields(call->record), (std::vector<uint16_t>{0, 0, 0, 0, 0}));
  // Nothing is left over for the next wait.
  StartWait("next");
  EXPECT_EQ(StateOf("next"), sim::ThreadState::Blocked);
}

// A driver host that cancels requests (the real one) names them by tag; on
// the simulation every request's tag is 0.
TEST_F(WaitTest, ACancelledWaitEndsWithoutTakingAnEvent) {
  WaitCall* call = StartWait("poll");
  machine_->CancelWait(0);
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_TRUE(call->done);
  EXPECT_EQ(call->status, plat::kStatusCancelled);
  machine_->RequestEnded(0);
  // The next event goes to the next wait.
  machine_->QueueHealthEvent({7, 0, 0, 0, 0});
  WaitCall* next = StartWait("next");
  ASSERT_TRUE(next->done);
  EXPECT_EQ(Fields(next->record), (std::vector<uint16_t>{7, 0, 0, 0, 0}));
}

// The cancel takes the wait off the list: an event that comes before the
// cancelled wait has run on is not handed to it (it would answer the
// cancelled request and be lost) but kept for the next wait.
TEST_F(WaitTest, AnEventRightAfterACancelIsKeptForTheNextWait) {
  WaitCall* call = StartWait("poll");
  machine_->CancelWait(0);
  machine_->QueueHealthEvent({7, 0, 0, 0, 0});
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_TRUE(call->done);
  EXPECT_EQ(call->status, plat::kStatusCancelled);
  machine_->RequestEnded(0);
  WaitCall* next = StartWait("next");
  ASSERT_TRUE(next->done);
  EXPECT_EQ(Fields(next->record), (std::vector<uint16_t>{7, 0, 0, 0, 0}));
}

TEST_F(WaitTest, ACancelBeforeItsWaitIsKeptUntilTheRequestEnds) {
  machine_->CancelWait(0);
  WaitCall* early = StartWait("early");
  ASSERT_TRUE(early->done);
  EXPECT_EQ(early->status, plat::kStatusCancelled);
  // Taken by that wait: the next one blocks.
  EXPECT_EQ(StateOf("early"), sim::ThreadState::Ended);
  StartWait("second");
  EXPECT_EQ(StateOf("second"), sim::ThreadState::Blocked);
  // A cancel whose request was answered first is forgotten when it ends.
  Wake();
  ASSERT_TRUE(sim::Settle().settled);
  machine_->CancelWait(0);
  machine_->RequestEnded(0);
  StartWait("third");
  EXPECT_EQ(StateOf("third"), sim::ThreadState::Blocked);
}

TEST_F(WaitTest, AWakeWithNoWaitPendingIsKeptOnce) {
  Wake();
  Wake();
  WaitCall* first = StartWait("first");
  EXPECT_TRUE(first->done);
  EXPECT_EQ(Fields(first->record), (std::vector<uint16_t>{0, 0, 0, 0, 0}));
  WaitCall* second = StartWait("second");
  EXPECT_FALSE(second->done);
  EXPECT_EQ(StateOf("second"), sim::ThreadState::Blocked);
  Wake();
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_TRUE(second->done);
}

TEST_F(WaitTest, EventsWithNoWaitPendingAreQueuedInOrder) {
  machine_->QueueHealthEvent({1, 0, 0, 0, 0});
  machine_->QueueHealthEvent({0, 0, 0, 0, 2});
  Wake();  // the queued events already end the next waits
  WaitCall* a = StartWait("a");
  WaitCall* b = StartWait("b");
  WaitCall* c = StartWait("c");
  ASSERT_TRUE(a->done);
  ASSERT_TRUE(b->done);
  EXPECT_EQ(Fields(a->record), (std::vector<uint16_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(Fields(b->record), (std::vector<uint16_t>{0, 0, 0, 0, 2}));
  EXPECT_FALSE(c->done);
  EXPECT_EQ(StateOf("c"), sim::ThreadState::Blocked);
}

// A second caller's wait never takes an event from the agent's: every wait
// pending takes it, and none is kept for a later one.
TEST_F(WaitTest, TwoPendingWaitsBothTakeTheEvent) {
  WaitCall* a = StartWait("a");
  WaitCall* b = StartWait("b");
  machine_->QueueHealthEvent({7, 0, 0, 0, 0});
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_TRUE(a->done);
  EXPECT_TRUE(b->done);
  EXPECT_EQ(a->record.corrErrCount, 7);
  EXPECT_EQ(b->record.corrErrCount, 7);
  WaitCall* c = StartWait("c");
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_FALSE(c->done);
  Wake();  // releases every wait still pending
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_TRUE(c->done);
}

TEST_F(WaitTest, AShortRecordBufferIsRefusedAtOnce) {
  machine_->QueueHealthEvent({1, 2, 3, 4, 5});
  uint8_t out[10];
  std::fill(std::begin(out), std::end(out), 0xEE);
  EXPECT_EQ(Control(mvx::HLTH_WAIT_EVENT, nullptr, 0, out, 9), plat::kStatusBufferTooSmall);
  EXPECT_EQ(out[0], 0xEE);
  WaitCall* call = StartWait("poll");  // the event is still there
  EXPECT_TRUE(call->done);
  EXPECT_EQ(call->record.critErrCount, 5);
}

// A world that ends under a pending wait ends the waiting thread; the
// driver forgets the wait, and what arrives later is kept.
TEST(WaitAcrossWorlds, AnEndedWaitIsForgotten) {
  sim::WorldCreate({});
  const auto m = machinetest::Build("{}");
  ASSERT_NE(m, nullptr);
  m->PowerOn();
  auto call = std::make_unique<WaitCall>();
  {
    call->device = machinetest::OpenDriver();
    plat::UniqueHandle thread(plat::ThreadCreate(&WaitOnce, call.get(), "poll"));
    ASSERT_TRUE(sim::Settle().settled);
    ASSERT_FALSE(call->done);
    thread.reset();
    call->device.reset();
  }
  sim::WorldDestroy();
  EXPECT_FALSE(call->done);  // ended forcibly, inside the request

  m->QueueHealthEvent({0, 0, 0, 0, 9});
  sim::ScopedWorld world;
  m->PowerOn();
  auto again = std::make_unique<WaitCall>();
  again->device = machinetest::OpenDriver();
  plat::UniqueHandle thread(plat::ThreadCreate(&WaitOnce, again.get(), "poll"));
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_TRUE(again->done);
  EXPECT_EQ(again->record.critErrCount, 9);
  again->device.reset();
}

}  // namespace
