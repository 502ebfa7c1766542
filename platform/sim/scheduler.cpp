// The virtual clock and the scheduler: agent threads, waits and sleep,
// settle and advance, and the waitable process objects.
//
// A thread made by plat::ThreadCreate is an agent thread and is counted while
// runnable. Any other thread is a controlling thread (the host's, a test's).
// On the manual clock a controlling thread never blocks on a condition
// variable: its sleeps and timed waits move the clock themselves, deadline by
// deadline, letting the woken agent threads run until all block again after
// each. On the real-time clock a ticker moves the clock with the wall clock
// and controlling threads block like agent threads, without being counted.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/clock_control.h"
#include "platform/sim/internal.h"
#include "platform/sim/scheduler.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace sim::detail {

Scheduler* gScheduler = nullptr;

namespace {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

// The agent thread running on this OS thread; null on a controlling thread.
thread_local AgentThread* tCurrent = nullptr;

// How often the real-time ticker moves the clock, in wall time.
constexpr auto kTickPeriod = std::chrono::milliseconds(1);

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                       : a + b;
}

std::optional<uint64_t> DeadlineAfter(const Scheduler& s, uint32_t timeoutMs) {
  if (timeoutMs == plat::kInfinite) return std::nullopt;
  return SaturatingAdd(s.now, timeoutMs);
}

bool Manual(const Scheduler& s) { return s.options.clock == ClockMode::Manual; }

// Ends a blocking call in progress: takes the waiter off its object and the
// timer queue and, for an agent thread, counts it runnable before notifying.
void WakeLocked(Scheduler& s, Waiter& w, Waiter::Outcome outcome) {
  if (w.outcome != Waiter::Outcome::Pending) return;
  w.outcome = outcome;
  if (w.object) w.object->waiters.remove(&w);
  if (w.timer) {
    s.timers.erase(*w.timer);
    w.timer.reset();
  }
  if (w.thread != nullptr) {
    w.thread->state = ThreadState::Runnable;
    w.thread->waiter = nullptr;
    ++w.thread->wakeups;
    ++s.runnable;
  }
  w.wake->notify_one();
}

// A wait that finds the object signalled takes the signal of an auto-reset
// event; threads and processes stay signalled.
bool TakeSignalLocked(Waitable& object) {
  if (!object.signalled) return false;
  if (object.autoReset) object.signalled = false;
  return true;
}

void EndProcessLocked(Scheduler& s, ProcessObject& p, bool terminated, uint32_t exitCode) {
  if (p.signalled) return;
  if (p.timer) {
    s.timers.erase(*p.timer);
    p.timer.reset();
  }
  p.terminated = terminated;
  if (terminated) p.exitCode = exitCode;
  SignalLocked(s, p);
}

// Moves the clock to the earliest deadline and carries it out.
void FireFirstLocked(Scheduler& s) {
  auto first = s.timers.begin();
  s.now = std::max(s.now, first->first.first);
  const TimerTarget target = std::move(first->second);
  s.timers.erase(first);
  if (target.waiter != nullptr) {
    target.waiter->timer.reset();
    WakeLocked(s, *target.waiter, Waiter::Outcome::TimedOut);
  } else if (target.process) {
    target.process->timer.reset();
    EndProcessLocked(s, *target.process, false, 0);
  }
}

double Speed(const Scheduler& s) {
  const double speed = s.options.speed;
  return std::isfinite(speed) && speed > 0 ? speed : 1.0;
}

// The virtual time the wall clock says it is, on the real-time clock.
uint64_t WallVirtualNow(const Scheduler& s) {
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(Clock::now() - s.wallStart).count();
  const double virtualMs = elapsedMs * Speed(s);
  constexpr double kMax = 9.0e18;  // below 2^63, far beyond any run
  if (!(virtualMs > 0)) return 0;
  return virtualMs >= kMax ? static_cast<uint64_t>(kMax) : static_cast<uint64_t>(virtualMs);
}

// On the real-time clock: catches the clock up with the wall clock, carrying
// out every deadline passed on the way, in order.
void TickLocked(Scheduler& s) {
  if (Manual(s)) return;
  const uint64_t target = WallVirtualNow(s);
  while (!s.timers.empty() && s.timers.begin()->first.first <= target) FireFirstLocked(s);
  s.now = std::max(s.now, target);
}

void TickerMain(Scheduler* s) {
  Lock lock(s->mutex);
  while (!s->tickerStop) {
    TickLocked(*s);
    s->tickerWake.wait_for(lock, kTickPeriod, [s] { return s->tickerStop; });
  }
}

// Waits until no agent thread is runnable (the caller aside, when it is one),
// at most the world's settle limit in real time.
SettleResult SettleLocked(Scheduler& s, Lock& lock) {
  const int64_t self = tCurrent != nullptr ? 1 : 0;
  const auto limit = Clock::now() + std::chrono::milliseconds(s.options.settleLimitMs);
  SettleResult result;
  if (s.runnableFell.wait_until(lock, limit, [&] { return s.runnable <= self; })) return result;
  result.settled = false;
  for (const auto& t : s.threads)
    if (t->state == ThreadState::Runnable && t.get() != tCurrent) result.runnable.push_back(t->name);
  return result;
}

enum class StepEnd : uint8_t {
  Signalled,  // the object was signalled, and its signal taken
  Reached,    // the clock stands at the deadline
  Stuck,      // no deadline: every thread blocked and no deadline left to reach
  Unsettled,  // a thread never blocked within the settle limit
};

// The manual clock, moved by a controlling thread: settle, then to the
// earliest deadline not after `deadline` (none: any), settle, and so on,
// until `object` (may be null) is signalled or the deadline is reached. The
// clock does not move past a settle that fails.
StepEnd StepLocked(Scheduler& s, Lock& lock, Waitable* object, std::optional<uint64_t> deadline,
                   SettleResult* settle) {
  for (;;) {
    *settle = SettleLocked(s, lock);
    if (object != nullptr && TakeSignalLocked(*object)) return StepEnd::Signalled;
    if (!settle->settled) return StepEnd::Unsettled;
    if (!s.timers.empty() && (!deadline || s.timers.begin()->first.first <= *deadline)) {
      FireFirstLocked(s);
      continue;
    }
    if (!deadline) return StepEnd::Stuck;
    s.now = std::max(s.now, *deadline);
    return StepEnd::Reached;
  }
}

// Blocks the caller on `object` (may be null) until it is signalled, the
// deadline passes or, for an agent thread, it is terminated.
Waiter::Outcome BlockLocked(Scheduler& s, Lock& lock, std::shared_ptr<Waitable> object,
                            std::optional<uint64_t> deadline) {
  AgentThread* const self = tCurrent;
  std::condition_variable controllingWake;
  Waiter w;
  w.thread = self;
  w.wake = self != nullptr ? &self->wake : &controllingWake;
  w.object = std::move(object);
  if (w.object) w.object->waiters.push_back(&w);
  if (deadline) {
    const TimerKey key{*deadline, s.nextSequence++};
    s.timers.emplace(key, TimerTarget{&w, nullptr});
    w.timer = key;
  }
  if (self != nullptr) {
    self->state = ThreadState::Blocked;
    self->waiter = &w;
    --s.runnable;
    s.runnableFell.notify_all();
  }
  w.wake->wait(lock, [&w] { return w.outcome != Waiter::Outcome::Pending; });
  return w.outcome;
}

// At every blocking call of an agent thread whose termination is pending:
// unwinds it (releasing the lock first), or, when the thread is already
// unwinding and this call comes from a destructor, returns true so that the
// call returns at once without blocking.
bool TerminationPointLocked(Lock& lock) {
  AgentThread* const self = tCurrent;
  if (self == nullptr || !self->terminateRequested) return false;
  if (std::uncaught_exceptions() > 0) return true;
  self->endedByTermination = true;
  lock.unlock();
  throw ThreadTerminated{};
}

// The entry of every agent thread: runs its procedure unless it was
// terminated before it began, and takes the unwinding of a termination.
void Trampoline(Scheduler* s, AgentThread* t) {
  tCurrent = t;
  bool run = false;
  {
    Lock lock(s->mutex);
    run = !t->terminateRequested;
    if (!run) t->endedByTermination = true;
  }
  uint32_t exitCode = 0;
  if (run) {
    try {
      exitCode = t->proc(t->argument);
    } catch (const ThreadTerminated&) {
      // Every destructor between the blocking call and here has run.
    }
  }
  Lock lock(s->mutex);
  if (!t->endedByTermination) t->exitCode = exitCode;
  t->state = ThreadState::Ended;
  --s->runnable;
  s->runnableFell.notify_all();
  SignalLocked(*s, *t);
  tCurrent = nullptr;
}

// Joins the OS threads of agent threads that have ended, so that a long run
// that starts and stops threads does not keep them all.
void ReapEndedThreads(Scheduler& s) {
  std::vector<std::thread> ended;
  {
    Lock lock(s.mutex);
    for (const auto& t : s.threads)
      if (t->state == ThreadState::Ended && t->thread.joinable())
        ended.push_back(std::move(t->thread));
  }
  for (std::thread& thread : ended) thread.join();
}

void Create(const WorldOptions& options) {
  auto* s = new Scheduler(options);
  s->wallStart = Clock::now();
  gScheduler = s;
  if (!Manual(*s)) s->ticker = std::thread(&TickerMain, s);
}

// Ends every thread still alive at its next blocking call, waits for all of
// them, joins them and lets go of every handle and device.
void Destroy() {
  Scheduler* const s = gScheduler;
  if (s == nullptr) return;
  {
    Lock lock(s->mutex);
    s->ending = true;
    for (const auto& t : s->threads) {
      if (t->state == ThreadState::Ended) continue;
      t->terminateRequested = true;
      if (t->state == ThreadState::Blocked && t->waiter != nullptr)
        WakeLocked(*s, *t->waiter, Waiter::Outcome::Terminated);
    }
    s->runnableFell.wait(lock, [s] {
      return std::all_of(s->threads.begin(), s->threads.end(),
                         [](const auto& t) { return t->state == ThreadState::Ended; });
    });
    s->tickerStop = true;
    s->tickerWake.notify_all();
  }
  if (s->ticker.joinable()) s->ticker.join();
  for (const auto& t : s->threads)
    if (t->thread.joinable()) t->thread.join();

  // The last reference to a driver may run its destructor, which may call
  // back into the platform: let go of everything outside the lock.
  decltype(s->handles) handles;
  decltype(s->devices) devices;
  decltype(s->timers) timers;
  {
    Lock lock(s->mutex);
    handles.swap(s->handles);
    devices.swap(s->devices);
    timers.swap(s->timers);
  }
  handles.clear();
  devices.clear();
  timers.clear();
  gScheduler = nullptr;
  delete s;
}

void CountHandles(HandleCounts* counts) {
  Scheduler* const s = gScheduler;
  if (s == nullptr) return;
  Lock lock(s->mutex);
  for (const auto& [number, entry] : s->handles) {
    switch (entry.kind) {
      case HandleKind::Event: counts->events++; break;
      case HandleKind::Thread: counts->threads++; break;
      case HandleKind::Process: counts->processes++; break;
      case HandleKind::Device: counts->devices++; break;
    }
  }
}

const SubsystemRegistrar kRegistrar{
    {"scheduler", kOrderScheduler, &Create, &Destroy, nullptr, &CountHandles}};

}  // namespace

void SignalLocked(Scheduler& s, Waitable& object) {
  if (object.autoReset) {
    // One waiter takes the signal; with none, it stays until a wait takes it.
    if (object.waiters.empty())
      object.signalled = true;
    else
      WakeLocked(s, *object.waiters.front(), Waiter::Outcome::Signalled);
    return;
  }
  object.signalled = true;
  while (!object.waiters.empty())
    WakeLocked(s, *object.waiters.front(), Waiter::Outcome::Signalled);
}

void TerminationPoint() {
  Scheduler* const s = gScheduler;
  if (s == nullptr || tCurrent == nullptr) return;
  Lock lock(s->mutex);
  TerminationPointLocked(lock);
}

uint64_t SchedulerNow() {
  Scheduler* const s = gScheduler;
  if (s == nullptr) return 0;
  Lock lock(s->mutex);
  TickLocked(*s);
  return s->now;
}

plat::Handle SchedulerCreateProcessObject(uint64_t runsMs, uint32_t exitCode,
                                          plat::Handle* primaryThread) {
  if (primaryThread != nullptr) *primaryThread = nullptr;
  Scheduler* const s = gScheduler;
  if (s == nullptr) {
    plat::LastErrorSet(plat::kErrorGenFailure);
    return nullptr;
  }
  Lock lock(s->mutex);
  TickLocked(*s);
  auto process = std::make_shared<ProcessObject>(exitCode);
  if (runsMs == 0) {
    process->signalled = true;
  } else {
    const TimerKey key{SaturatingAdd(s->now, runsMs), s->nextSequence++};
    s->timers.emplace(key, TimerTarget{nullptr, process});
    process->timer = key;
  }
  const plat::Handle handle = HandleInsert(*s, {HandleKind::Process, process, nullptr});
  if (primaryThread != nullptr)
    *primaryThread = HandleInsert(*s, {HandleKind::Thread, process, nullptr});
  return handle;
}

namespace {

// The process object of a handle, with the scheduler's lock held and the
// clock brought up to date; null with the last error set when the handle is
// not a process.
ProcessObject* ProcessOfLocked(Scheduler& s, plat::Handle process) {
  TickLocked(s);
  const HandleEntry* entry = HandleFind(s, process);
  if (entry == nullptr || entry->kind != HandleKind::Process) {
    plat::LastErrorSet(plat::kErrorInvalidHandle);
    return nullptr;
  }
  return static_cast<ProcessObject*>(entry->object.get());
}

}  // namespace

bool SchedulerProcessEnded(plat::Handle process, uint32_t* exitCode, bool* terminated) {
  Scheduler* const s = gScheduler;
  if (s == nullptr) {
    plat::LastErrorSet(plat::kErrorInvalidHandle);
    return false;
  }
  Lock lock(s->mutex);
  const ProcessObject* object = ProcessOfLocked(*s, process);
  if (object == nullptr) return false;
  const ProcessObject& p = *object;
  if (!p.signalled) return false;
  if (exitCode != nullptr) *exitCode = p.exitCode;
  if (terminated != nullptr) *terminated = p.terminated;
  return true;
}

bool SchedulerEndProcess(plat::Handle process, uint32_t exitCode) {
  Scheduler* const s = gScheduler;
  if (s == nullptr) {
    plat::LastErrorSet(plat::kErrorInvalidHandle);
    return false;
  }
  Lock lock(s->mutex);
  ProcessObject* object = ProcessOfLocked(*s, process);
  if (object == nullptr) return false;
  ProcessObject& p = *object;
  if (p.signalled) {
    plat::LastErrorSet(plat::kErrorAccessDenied);
    return false;
  }
  EndProcessLocked(*s, p, true, exitCode);
  return true;
}

}  // namespace sim::detail

namespace sim {

using detail::gScheduler;

uint64_t ClockNow() { return detail::SchedulerNow(); }

SettleResult Settle() {
  detail::Scheduler* const s = gScheduler;
  if (s == nullptr) return {};
  detail::Lock lock(s->mutex);
  return detail::SettleLocked(*s, lock);
}

SettleResult Advance(uint64_t ms) {
  detail::Scheduler* const s = gScheduler;
  if (s == nullptr) return {};
  detail::Lock lock(s->mutex);
  if (!detail::Manual(*s)) return detail::SettleLocked(*s, lock);
  SettleResult result;
  detail::StepLocked(*s, lock, nullptr, detail::SaturatingAdd(s->now, ms), &result);
  return result;
}

std::vector<ThreadInfo> Threads() {
  detail::Scheduler* const s = gScheduler;
  if (s == nullptr) return {};
  detail::Lock lock(s->mutex);
  std::vector<ThreadInfo> out;
  out.reserve(s->threads.size());
  for (const auto& t : s->threads)
    out.push_back({t->name, t->state, t->endedByTermination, t->wakeups});
  return out;
}

}  // namespace sim

namespace plat {

using sim::detail::gScheduler;
using sim::detail::HandleEntry;
using sim::detail::HandleKind;
using sim::detail::Lock;
using sim::detail::StepEnd;
using sim::detail::Waiter;

uint32_t SyncWait(Handle object, uint32_t timeoutMs) {
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return kWaitFailed;
  }
  Lock lock(s->mutex);
  if (sim::detail::TerminationPointLocked(lock)) {
    LastErrorSet(kErrorGenFailure);
    return kWaitFailed;
  }
  const HandleEntry* entry = sim::detail::HandleFind(*s, object);
  if (entry == nullptr || !entry->object) {
    LastErrorSet(kErrorInvalidHandle);
    return kWaitFailed;
  }
  std::shared_ptr<sim::detail::Waitable> waitable = entry->object;
  sim::detail::TickLocked(*s);

  if (sim::detail::tCurrent == nullptr && sim::detail::Manual(*s)) {
    sim::SettleResult settle;
    switch (sim::detail::StepLocked(*s, lock, waitable.get(),
                                    sim::detail::DeadlineAfter(*s, timeoutMs), &settle)) {
      case StepEnd::Signalled: return kWaitObject0;
      case StepEnd::Reached: return kWaitTimeout;
      case StepEnd::Unsettled:
        if (timeoutMs != kInfinite) return kWaitTimeout;
        LastErrorSet(kErrorPossibleDeadlock);
        return kWaitFailed;
      case StepEnd::Stuck:
        // Every agent thread is blocked and no deadline is left: nothing
        // can ever signal it.
        LastErrorSet(kErrorPossibleDeadlock);
        return kWaitFailed;
    }
  }

  if (sim::detail::TakeSignalLocked(*waitable)) return kWaitObject0;
  if (timeoutMs == 0) return kWaitTimeout;
  const Waiter::Outcome outcome = sim::detail::BlockLocked(
      *s, lock, std::move(waitable), sim::detail::DeadlineAfter(*s, timeoutMs));
  if (sim::detail::TerminationPointLocked(lock)) {
    LastErrorSet(kErrorGenFailure);
    return kWaitFailed;
  }
  return outcome == Waiter::Outcome::Signalled ? kWaitObject0 : kWaitTimeout;
}

void SyncSleep(uint32_t ms) {
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) return;
  Lock lock(s->mutex);
  if (sim::detail::TerminationPointLocked(lock)) return;
  sim::detail::TickLocked(*s);
  if (sim::detail::tCurrent == nullptr && sim::detail::Manual(*s)) {
    sim::SettleResult settle;
    sim::detail::StepLocked(*s, lock, nullptr, sim::detail::DeadlineAfter(*s, ms), &settle);
    return;
  }
  if (ms == 0) return;
  sim::detail::BlockLocked(*s, lock, nullptr, sim::detail::DeadlineAfter(*s, ms));
  sim::detail::TerminationPointLocked(lock);
}

Handle ThreadCreate(ThreadProc proc, void* argument, const char* name) {
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return nullptr;
  }
  if (proc == nullptr) {
    LastErrorSet(kErrorInvalidParameter);
    return nullptr;
  }
  if (sim::detail::CreationFails(sim::Fault::Kind::ThreadCreate)) return nullptr;
  sim::detail::ReapEndedThreads(*s);
  Lock lock(s->mutex);
  if (s->ending) {
    LastErrorSet(kErrorShutdownInProgress);
    return nullptr;
  }
  auto thread =
      std::make_shared<sim::detail::AgentThread>(name != nullptr ? name : "", proc, argument);
  try {
    // It starts by taking the lock, so it runs only once it is counted.
    thread->thread = std::thread(&sim::detail::Trampoline, s, thread.get());
  } catch (const std::system_error&) {
    LastErrorSet(kErrorNotEnoughMemory);
    return nullptr;
  }
  ++s->runnable;
  s->threads.push_back(thread);
  return sim::detail::HandleInsert(*s, {HandleKind::Thread, thread, nullptr});
}

bool ThreadTerminate(Handle thread, uint32_t exitCode) {
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  Lock lock(s->mutex);
  HandleEntry* entry = sim::detail::HandleFind(*s, thread);
  if (entry == nullptr || entry->kind != HandleKind::Thread) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  if (entry->object->type == sim::detail::Waitable::Type::Process) {
    // The primary thread of a simulated process is no thread of this
    // process: the process is ended through the process table alone, which
    // keeps its record.
    LastErrorSet(kErrorAccessDenied);
    return false;
  }
  auto& t = static_cast<sim::detail::AgentThread&>(*entry->object);
  if (t.state == sim::ThreadState::Ended || t.terminateRequested) return true;
  t.terminateRequested = true;
  t.exitCode = exitCode;
  if (t.state == sim::ThreadState::Blocked && t.waiter != nullptr)
    sim::detail::WakeLocked(*s, *t.waiter, Waiter::Outcome::Terminated);
  if (&t == sim::detail::tCurrent) sim::detail::TerminationPointLocked(lock);
  return true;
}

}  // namespace plat
