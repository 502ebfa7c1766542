// Events and waits, threads that return, and threads ended forcibly.
#include <atomic>
#include <cstdint>

#include "platform/raii.h"
#include "platform/status.h"
#include "platform/sync.h"
#include "tests/platform/backend.h"
#include "tests/support/check.h"

using contract::kPromptlyMs;

// Manual-reset events stay signalled until reset; auto-reset events release
// one wait each time they are set.
CHECK_CASE(Sync, EventsAndWaits) {
  struct Case {
    bool manual;
    bool initial;
    uint32_t firstWait;
    uint32_t afterSetTwice[2];
  };
  const Case cases[] = {
      {true, false, plat::kWaitTimeout, {plat::kWaitObject0, plat::kWaitObject0}},
      {true, true, plat::kWaitObject0, {plat::kWaitObject0, plat::kWaitObject0}},
      {false, false, plat::kWaitTimeout, {plat::kWaitObject0, plat::kWaitTimeout}},
      {false, true, plat::kWaitObject0, {plat::kWaitObject0, plat::kWaitTimeout}},
  };
  for (const Case& c : cases) {
    const plat::UniqueHandle event(plat::SyncCreateEvent(c.manual, c.initial));
    CHECK(event);
    CHECK_EQ(plat::SyncWait(event.get(), 0), c.firstWait);
    CHECK(plat::SyncResetEvent(event.get()));
    CHECK_EQ(plat::SyncWait(event.get(), 10), plat::kWaitTimeout);
    CHECK(plat::SyncSetEvent(event.get()));
    CHECK_EQ(plat::SyncWait(event.get(), 0), c.afterSetTwice[0]);
    CHECK_EQ(plat::SyncWait(event.get(), 0), c.afterSetTwice[1]);
  }
  plat::LastErrorSet(0);
  CHECK_EQ(plat::SyncWait(nullptr, 0), plat::kWaitFailed);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
}

CHECK_CASE(Sync, ThreadsRunAndAreEndedForcibly) {
  struct Shared {
    std::atomic<uint32_t> ran{0};
    plat::Handle never = nullptr;
  } shared;
  const plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  shared.never = never.get();

  const plat::UniqueHandle returns(plat::ThreadCreate(
      [](void* argument) -> uint32_t {
        static_cast<Shared*>(argument)->ran.store(1);
        return 7;
      },
      &shared, "Returns"));
  CHECK(returns);
  CHECK_EQ(plat::SyncWait(returns.get(), kPromptlyMs), plat::kWaitObject0);
  CHECK_EQ(shared.ran.load(), 1u);
  // A thread that has already returned is not affected.
  plat::ThreadTerminate(returns.get(), 0);
  CHECK_EQ(plat::SyncWait(returns.get(), 0), plat::kWaitObject0);

  const plat::UniqueHandle blocked(plat::ThreadCreate(
      [](void* argument) -> uint32_t {
        auto* s = static_cast<Shared*>(argument);
        s->ran.store(2);
        plat::SyncWait(s->never, plat::kInfinite);
        s->ran.store(3);
        return 0;
      },
      &shared, "Blocked"));
  CHECK(blocked);
  for (int i = 0; i < 500 && shared.ran.load() != 2; ++i) plat::SyncSleep(10);
  CHECK_EQ(shared.ran.load(), 2u);
  CHECK_EQ(plat::SyncWait(blocked.get(), 50), plat::kWaitTimeout);
  CHECK(plat::ThreadTerminate(blocked.get(), 0));
  CHECK_EQ(plat::SyncWait(blocked.get(), kPromptlyMs), plat::kWaitObject0);
  CHECK_EQ(shared.ran.load(), 2u);  // ended inside the wait
}


// A thread ended while it runs between platform calls: Windows ends it at
// once, wherever it is; the simulation lets it run to its next blocking call
// and ends it there. Either way its handle is signalled promptly and nothing
// after that call runs, which is all the stop sequence relies on.
CHECK_CASE(Sync, AThreadEndedWhileItRunsStopsByItsNextBlockingCall) {
  struct Shared {
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    std::atomic<uint32_t> reached{0};
    plat::Handle never = nullptr;
  } shared;
  const plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  shared.never = never.get();
  const plat::UniqueHandle busy(plat::ThreadCreate(
      [](void* argument) -> uint32_t {
        auto* s = static_cast<Shared*>(argument);
        s->running.store(true);
        while (!s->release.load()) {
        }
        s->reached.store(1);  // on Windows, never: the thread ended while it spun
        plat::SyncWait(s->never, plat::kInfinite);
        s->reached.store(2);  // on no platform
        return 0;
      },
      &shared, "Busy"));
  CHECK(busy);
  if (!busy) return;
  while (!shared.running.load()) {
  }
  CHECK(plat::ThreadTerminate(busy.get(), 5));
  shared.release.store(true);
  CHECK_EQ(plat::SyncWait(busy.get(), kPromptlyMs), plat::kWaitObject0);
  CHECK(shared.reached.load() <= 1u);
}
