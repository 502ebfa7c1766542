// The simulated heap: the account of live blocks, resizing, and the
// allocation fault; the creation faults of the other kinds of object.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/raii.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/system_control.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace {

// The fault that makes the Nth allocation from now fail, and only that one.
sim::Fault NthAllocationFails(uint64_t n) {
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::Alloc;
  // n counts from 1: for n = 3 two allocations pass and the third fails. Zero must not be passed,
  // as the unsigned subtraction would wrap to a huge skip.
  fault.skip = n - 1;
  // Without this limit the fault would go on failing later allocations too.
  fault.count = 1;
  return fault;
}

TEST(Heap, CountsLiveBlocksOfTheWorld) {
  sim::ScopedWorld world;
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
  void* a = plat::HeapAllocate(16);
  // A request for zero bytes still yields a real block, which is counted and has to be released.
  void* b = plat::HeapAllocate(0);
  void* c = plat::HeapAllocate(1000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sim::HeapLiveBlocks(), 3u);

  plat::HeapRelease(b);
  EXPECT_EQ(sim::HeapLiveBlocks(), 2u);
  // Releasing null does nothing to the count.
  plat::HeapRelease(nullptr);
  EXPECT_EQ(sim::HeapLiveBlocks(), 2u);

  // Releasing a block twice is refused and leaves the account alone.
  plat::LastErrorSet(plat::kErrorSuccess);
  plat::HeapRelease(b);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidParameter);
  EXPECT_EQ(sim::HeapLiveBlocks(), 2u);

  {
    // The owner releases its block at the end of this scope, which brings the count back to 2.
    plat::UniqueHeap<uint8_t> owned(static_cast<uint8_t*>(plat::HeapAllocate(8)));
    EXPECT_EQ(sim::HeapLiveBlocks(), 3u);
  }
  EXPECT_EQ(sim::HeapLiveBlocks(), 2u);
  plat::HeapRelease(a);
  plat::HeapRelease(c);
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
}

TEST(Heap, AccountHoldsUnderConcurrentUse) {
  sim::ScopedWorld world;
  auto churn = [](void*) -> uint32_t {
    for (int i = 0; i < 200; ++i) {
      void* a = plat::HeapAllocate(24);
      // This line counts as two allocations, one for the block and one for the resize, yet leaves
      // a single live block.
      void* b = plat::HeapResize(plat::HeapAllocate(8), 64);
      if (a == nullptr || b == nullptr) return 1;
      plat::HeapRelease(a);
      plat::HeapRelease(b);
    }
    return 0;
  };
  std::vector<plat::UniqueHandle> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(plat::ThreadCreate(churn, nullptr, "churn"));
  // Allocated from the test's own thread after the workers were created; it is the one block that
  // should remain when they are done.
  void* kept = plat::HeapAllocate(4);
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(sim::HeapLiveBlocks(), 1u);
  // Each pass makes three counted calls, so the total is 4 * 200 * 3 + 1 = 2401.
  EXPECT_EQ(sim::Counters().allocations, 4u * 200u * 3u + 1u);
  plat::HeapRelease(kept);
}

// Worlds are created by hand because blocks of the first must still be live when the second
// replaces it.
TEST(Heap, BlockOfAnEarlierWorldIsReleasedWithoutTouchingTheNewAccount) {
  sim::WorldCreate();
  void* old = plat::HeapAllocate(32);
  auto* older = static_cast<uint8_t*>(plat::HeapAllocate(4));
  ASSERT_NE(old, nullptr);
  ASSERT_NE(older, nullptr);
  std::memcpy(older, "\x05\x06\x07\x08", 4);
  sim::WorldCreate();
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
  void* fresh = plat::HeapAllocate(32);
  // The old block belongs to the account of its own world, so the new count stays at 1 for fresh.
  plat::HeapRelease(old);
  EXPECT_EQ(sim::HeapLiveBlocks(), 1u);
  // Resized in the new world, it keeps its content and its own world.
  auto* moved = static_cast<uint8_t*>(plat::HeapResize(older, 64));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::memcmp(moved, "\x05\x06\x07\x08", 4), 0);
  // Had the resize moved the block into the new world's account, this would be 2.
  EXPECT_EQ(sim::HeapLiveBlocks(), 1u);
  plat::HeapRelease(moved);
  EXPECT_EQ(sim::HeapLiveBlocks(), 1u);
  plat::LastErrorSet(plat::kErrorSuccess);
  plat::HeapRelease(old);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidParameter) << "released twice";
  plat::HeapRelease(fresh);
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
  sim::WorldDestroy();
}

TEST(Heap, ResizeKeepsTheContent) {
  sim::ScopedWorld world;
  auto* block = static_cast<uint8_t*>(plat::HeapAllocate(4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "\x01\x02\x03\x04", 4);

  // Growing may move the block, so from here on only the returned pointer is used.
  auto* grown = static_cast<uint8_t*>(plat::HeapResize(block, 4096));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(sim::HeapLiveBlocks(), 1u);

  // After shrinking to two bytes only the first two may be read. The live count stays at 1 because
  // a resize replaces a block and adds none.
  auto* shrunk = static_cast<uint8_t*>(plat::HeapResize(grown, 2));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(shrunk[0], 1);
  EXPECT_EQ(shrunk[1], 2);
  EXPECT_EQ(sim::HeapLiveBlocks(), 1u);
  plat::HeapRelease(shrunk);
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
}

TEST(Heap, FailedResizeLeavesTheOldBlockValid) {
  sim::ScopedWorld world;
  auto* block = static_cast<uint8_t*>(plat::HeapAllocate(8));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "ABCDEFGH", 8);
  // Added after the block was made, so the next counted call, the resize below, is the one that
  // fails.
  sim::FaultAdd(NthAllocationFails(1));

  plat::LastErrorSet(plat::kErrorSuccess);
  // The injected fault causes this failure, not the size asked for. The caller keeps ownership of
  // the old block.
  EXPECT_EQ(plat::HeapResize(block, 1 << 20), nullptr);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorNotEnoughMemory);
  EXPECT_EQ(std::memcmp(block, "ABCDEFGH", 8), 0);
  EXPECT_EQ(sim::HeapLiveBlocks(), 1u);

  // The old block is still the heap's: it resizes and releases normally.
  auto* resized = static_cast<uint8_t*>(plat::HeapResize(block, 16));
  // The fault was good for one failure and is used up, so this resize goes through.
  ASSERT_NE(resized, nullptr);
  EXPECT_EQ(std::memcmp(resized, "ABCDEFGH", 8), 0);
  plat::HeapRelease(resized);
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
}

TEST(Heap, ResizeOfAForeignBlockIsRefused) {
  sim::ScopedWorld world;
  // An array on the stack never came from HeapAllocate, so the heap must refuse it.
  uint8_t local[8] = {};
  EXPECT_EQ(plat::HeapResize(local, 16), nullptr);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidParameter);
}

// Each n runs in a fresh world, so neither the fault nor the counters carry over from one case to
// the next.
class HeapNthAllocation : public ::testing::TestWithParam<uint64_t> {
 protected:
  sim::ScopedWorld world_;
};

// Allocations and resizes both count; exactly the Nth from the moment the
// fault is added fails.
TEST_P(HeapNthAllocation, FailsOnlyTheNth) {
  const uint64_t n = GetParam();
  void* before = plat::HeapAllocate(4);  // made before the fault: not counted by it
  ASSERT_NE(before, nullptr);
  // The counter already includes the block made above, so the check below works on the difference.
  const uint64_t countedBefore = sim::Counters().allocations;
  sim::FaultAdd(NthAllocationFails(n));

  std::vector<bool> failed;
  std::vector<void*> blocks;
  for (int i = 1; i <= 5; ++i) {
    plat::LastErrorSet(plat::kErrorSuccess);
    // The second call is a resize, to show that it takes its place in the same count as plain
    // allocations.
    void* p = (i == 2) ? plat::HeapResize(before, 64) : plat::HeapAllocate(8);
    failed.push_back(p == nullptr);
    if (p == nullptr) {
      EXPECT_EQ(plat::LastErrorGet(), plat::kErrorNotEnoughMemory) << "call " << i;
    } else if (i == 2) {
      // Only a successful resize replaces the pointer. With n = 2 it fails and before still owns
      // the original block, so the release at the end is right either way.
      before = p;
    } else {
      blocks.push_back(p);
    }
  }
  // Calls count from 1 and the vector from 0: for n = 3 only failed[2] may be true.
  for (size_t i = 0; i < failed.size(); ++i)
    EXPECT_EQ(failed[i], i + 1 == n) << "call " << i + 1;

  // The failed call is counted as well, so the difference is 5 for every n.
  EXPECT_EQ(sim::Counters().allocations - countedBefore, 5u);
  const auto injected = sim::InjectedFailures();
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0].what, "alloc");
  // The extra one is before, which is live whether or not its resize worked. For n = 3, calls 1, 4
  // and 5 add blocks, giving 4 in all; for n = 2 there are four, giving 5.
  EXPECT_EQ(sim::HeapLiveBlocks(), blocks.size() + 1);

  for (void* p : blocks) plat::HeapRelease(p);
  plat::HeapRelease(before);
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
}

// 2 hits the resize; the others hit plain allocations, among them the first and last of the five
// calls.
INSTANTIATE_TEST_SUITE_P(N, HeapNthAllocation, ::testing::Values(1u, 2u, 3u, 5u));

TEST(Heap, FaultWithoutCountFailsEveryLaterAllocation) {
  sim::ScopedWorld world;
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::Alloc;
  // One allocation passes, and with count left at its default the failures go on until FaultClear.
  fault.skip = 1;
  sim::FaultAdd(fault);
  void* first = plat::HeapAllocate(1);
  EXPECT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::HeapAllocate(1), nullptr);
  sim::FaultClear();
  void* after = plat::HeapAllocate(1);
  EXPECT_NE(after, nullptr);
  plat::HeapRelease(first);
  plat::HeapRelease(after);
}

}  // namespace

namespace {

// Creates one object of a kind and closes it again; true when it was made.
struct CreationCase {
  const char* name;
  sim::Fault::Kind kind;
  // Called three times per case, so it must close whatever it opened; the test ends by expecting
  // no open handles.
  bool (*create)();
};

// The temporary owner closes the event at the end of the expression, after it has been turned into
// the result.
bool CreateEvent() { return static_cast<bool>(plat::UniqueHandle(plat::SyncCreateEvent(true, false))); }
bool CreateMutex() { return static_cast<bool>(plat::UniqueHandle(plat::SyncCreateMutex())); }
bool CreateThread() {
  plat::UniqueHandle thread(plat::ThreadCreate([](void*) -> uint32_t { return 0; }, nullptr, "t"));
  if (!thread) return false;
  // Lets the thread run to its end before its handle is closed on return.
  sim::Settle();
  return true;
}
bool OpenFile() {
  // The test adds this file first, so a failed open can only come from the fault. StartProcess
  // relies on the same file.
  const plat::File file = plat::FileOpenRead("C:\\DATA.TXT");
  if (file == nullptr) return false;
  plat::FileClose(file);
  return true;
}
bool RegisterSource() {
  const plat::EventSource source = plat::EventLogRegisterSource(nullptr, "Test");
  if (source == nullptr) return false;
  plat::EventLogDeregisterSource(source);
  return true;
}
bool StartProcess() {
  plat::StartupInfo startup;
  plat::ProcessStartupInfo(&startup);
  plat::ProcessInfo info;
  if (!plat::ProcessCreate("C:\\DATA.TXT", startup, &info)) return false;
  // A created process comes with two handles, and leaving either open would upset the final count.
  plat::HandleClose(info.thread);
  plat::HandleClose(info.process);
  return true;
}

class CreationFault : public ::testing::TestWithParam<CreationCase> {};

TEST_P(CreationFault, FailsOnlyTheChosenCreationWithItsError) {
  const CreationCase& c = GetParam();
  sim::ScopedWorld world;
  sim::FileAdd("C:\\DATA.TXT", {'x'});
  sim::Fault fault;
  fault.kind = c.kind;
  // The value that the failed creation must leave as the last error.
  fault.status = 1450;
  // With skip 1 and count 1 the first creation works, the second fails and the third works again.
  fault.skip = 1;
  fault.count = 1;
  sim::FaultAdd(fault);
  EXPECT_TRUE(c.create());
  plat::LastErrorSet(plat::kErrorSuccess);
  EXPECT_FALSE(c.create());
  EXPECT_EQ(plat::LastErrorGet(), 1450u);
  EXPECT_TRUE(c.create());
  // The failed attempt is counted too, hence 3 and not 2.
  EXPECT_EQ(sim::Counters().creations[c.kind], 3u);
  const auto injected = sim::InjectedFailures();
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0].what, std::string("create ") + sim::CreationName(c.kind));
  EXPECT_EQ(sim::OpenHandles().total(), 0u) << "a failed creation holds nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CreationFault,
    ::testing::Values(CreationCase{"Event", sim::Fault::Kind::EventCreate, &CreateEvent},
                      CreationCase{"Thread", sim::Fault::Kind::ThreadCreate, &CreateThread},
                      CreationCase{"File", sim::Fault::Kind::FileOpen, &OpenFile},
                      CreationCase{"EventSource", sim::Fault::Kind::EventSource, &RegisterSource},
                      CreationCase{"Process", sim::Fault::Kind::ProcessCreate, &StartProcess},
                      CreationCase{"Mutex", sim::Fault::Kind::MutexCreate, &CreateMutex}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
