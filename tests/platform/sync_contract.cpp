// Events, mutexes and waits, threads that return, and threads ended
// forcibly.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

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
// once, wherever it is; the simulation lets it run to its next platform call
// and ends it there. Either way its handle is signalled promptly and nothing
// after that call runs, which is all the stop sequence relies on.
CHECK_CASE(Sync, AThreadEndedWhileItRunsStopsByItsNextPlatformCall) {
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
        s->reached.store(1);  // on Windows only when its end comes later than the release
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

// One set of a manual-reset event releases every waiter; of an auto-reset
// event, exactly one, and the event is then clear again.
CHECK_CASE(Sync, OneSetReleasesEveryWaiterOrJustOne) {
  struct Shared {
    plat::Handle event = nullptr;
    std::atomic<uint32_t> started{0};
    std::atomic<uint32_t> released{0};
  };
  for (const bool manual : {true, false}) {
    Shared shared;
    const plat::UniqueHandle event(plat::SyncCreateEvent(manual, false));
    CHECK(event);
    if (!event) continue;
    shared.event = event.get();
    plat::UniqueHandle waiters[3];
    for (plat::UniqueHandle& waiter : waiters) {
      waiter.reset(plat::ThreadCreate(
          [](void* argument) -> uint32_t {
            auto* s = static_cast<Shared*>(argument);
            s->started.fetch_add(1);
            if (plat::SyncWait(s->event, plat::kInfinite) == plat::kWaitObject0) s->released.fetch_add(1);
            return 0;
          },
          &shared, "Waiter"));
      CHECK(waiter);
    }
    for (int i = 0; i < 500 && shared.started.load() != 3; ++i) plat::SyncSleep(10);
    CHECK_EQ(shared.started.load(), 3u);
    CHECK(plat::SyncSetEvent(event.get()));
    const uint32_t expected = manual ? 3u : 1u;
    for (int i = 0; i < 500 && shared.released.load() < expected; ++i) plat::SyncSleep(10);
    plat::SyncSleep(50);  // time for a waiter released in error to show
    CHECK_EQ(shared.released.load(), expected);
    CHECK_EQ(plat::SyncWait(event.get(), 0), manual ? plat::kWaitObject0 : plat::kWaitTimeout);
    // The rest are released one set each.
    for (uint32_t more = expected; more < 3; ++more) CHECK(plat::SyncSetEvent(event.get()));
    for (const plat::UniqueHandle& waiter : waiters)
      CHECK_EQ(plat::SyncWait(waiter.get(), kPromptlyMs), plat::kWaitObject0);
    CHECK_EQ(shared.released.load(), 3u);
  }
}

// Each call refuses a null handle and one of a kind it does not take, with
// the last error 6. (A closed or made-up handle may name another object on
// Windows, which reuses handle values; the simulation's tests cover those.)
CHECK_CASE(Sync, BadHandlesFailWithInvalidHandle) {
  const plat::UniqueHandle event(plat::SyncCreateEvent(true, false));
  const plat::UniqueHandle thread(plat::ThreadCreate([](void*) -> uint32_t { return 0; }, nullptr, "Returns"));
  CHECK(event && thread);
  CHECK_EQ(plat::SyncWait(thread.get(), kPromptlyMs), plat::kWaitObject0);
  struct Case {
    const char* call;
    bool (*fails)(plat::Handle);
    plat::Handle wrongKind;
  };
  const Case cases[] = {
      {"SetEvent", [](plat::Handle h) { return !plat::SyncSetEvent(h); }, thread.get()},
      {"ResetEvent", [](plat::Handle h) { return !plat::SyncResetEvent(h); }, thread.get()},
      {"Wait", [](plat::Handle h) { return plat::SyncWait(h, 0) == plat::kWaitFailed; }, nullptr},
      {"Terminate", [](plat::Handle h) { return !plat::ThreadTerminate(h, 0); }, event.get()},
      {"Close", [](plat::Handle h) { return !plat::HandleClose(h); }, nullptr},
  };
  for (const Case& c : cases) {
    const plat::Handle bad[] = {nullptr, c.wrongKind};
    for (size_t i = 0; i < (c.wrongKind != nullptr ? 2u : 1u); ++i) {
      plat::LastErrorSet(plat::kErrorSuccess);
      if (!c.fails(bad[i])) check::Fail(__FILE__, __LINE__, std::string(c.call) + " took a bad handle");
      CHECK_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
    }
  }
}

// A mutex is taken again by its owner and given up as many times; another
// thread can neither release it nor take it meanwhile.
CHECK_CASE(Sync, AMutexIsOwnedByOneThreadAtATime) {
  struct Shared {
    plat::Handle mutex = nullptr;
    std::atomic<uint32_t> waited{0};
    std::atomic<bool> releasedByOther{true};
    std::atomic<uint32_t> errorOfOther{0};
  } shared;
  const plat::UniqueHandle mutex(plat::SyncCreateMutex());
  CHECK(mutex);
  if (!mutex) return;
  shared.mutex = mutex.get();
  CHECK_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitObject0);
  CHECK_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitObject0);
  const plat::UniqueHandle other(plat::ThreadCreate(
      [](void* argument) -> uint32_t {
        auto* s = static_cast<Shared*>(argument);
        s->releasedByOther.store(plat::SyncReleaseMutex(s->mutex));
        s->errorOfOther.store(plat::LastErrorGet());
        s->waited.store(plat::SyncWait(s->mutex, 0) == plat::kWaitTimeout ? 1 : 2);
        return 0;
      },
      &shared, "Other"));
  CHECK(other);
  CHECK_EQ(plat::SyncWait(other.get(), kPromptlyMs), plat::kWaitObject0);
  CHECK(!shared.releasedByOther.load());
  CHECK_EQ(shared.errorOfOther.load(), plat::kErrorNotOwner);
  CHECK_EQ(shared.waited.load(), 1u);
  CHECK(plat::SyncReleaseMutex(mutex.get()));
  CHECK(plat::SyncReleaseMutex(mutex.get()));
  plat::LastErrorSet(0);
  CHECK(!plat::SyncReleaseMutex(mutex.get()));
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorNotOwner);
}

// An owner that ends without releasing the mutex, by returning or ended
// forcibly inside a wait, leaves it abandoned: the next wait takes it with
// kWaitAbandoned, once.
CHECK_CASE(Sync, AMutexLeftByItsOwnerIsTakenAsAbandoned) {
  struct Shared {
    plat::Handle mutex = nullptr;
    plat::Handle never = nullptr;
    bool block = false;
    std::atomic<bool> owns{false};
  };
  const plat::UniqueHandle never(plat::SyncCreateEvent(true, false));
  for (const bool forced : {false, true}) {
    Shared shared;
    const plat::UniqueHandle mutex(plat::SyncCreateMutex());
    CHECK(mutex);
    if (!mutex) continue;
    shared.mutex = mutex.get();
    shared.never = never.get();
    shared.block = forced;
    const plat::UniqueHandle owner(plat::ThreadCreate(
        [](void* argument) -> uint32_t {
          auto* s = static_cast<Shared*>(argument);
          if (plat::SyncWait(s->mutex, plat::kInfinite) != plat::kWaitObject0) return 1;
          s->owns.store(true);
          if (s->block) plat::SyncWait(s->never, plat::kInfinite);
          return 0;
        },
        &shared, "Owner"));
    CHECK(owner);
    for (int i = 0; i < 500 && !shared.owns.load(); ++i) plat::SyncSleep(10);
    CHECK(shared.owns.load());
    if (forced) CHECK(plat::ThreadTerminate(owner.get(), 3));
    CHECK_EQ(plat::SyncWait(owner.get(), kPromptlyMs), plat::kWaitObject0);
    CHECK_EQ(plat::SyncWait(mutex.get(), kPromptlyMs), plat::kWaitAbandoned);
    CHECK(plat::SyncReleaseMutex(mutex.get()));
    CHECK_EQ(plat::SyncWait(mutex.get(), 0), plat::kWaitObject0);
    CHECK(plat::SyncReleaseMutex(mutex.get()));
  }
}
