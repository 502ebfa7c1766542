// The virtual clock and the scheduler: agent threads, waits and sleep,
// settle and advance, and the waitable process objects.
//
// A thread made by plat::ThreadCreate is an agent thread and is counted while
// runnable. Any other thread is a controlling thread (the host's, a test's).
// On the manual clock a controlling thread never blocks on a condition
// variable: its sleeps and timed waits move the clock themselves, deadline by
// deadline, letting the woken agent threads run until all block again after
// each. On the real-time clock the clock follows the wall clock: a ticker
// sleeps until the earliest deadline and carries it out then, and
// controlling threads block like agent threads, without being counted.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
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
#include "platform/sim/explore_control.h"
#include "platform/sim/internal.h"
#include "platform/sim/os_thread_end.h"
#include "platform/sim/platform_call.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/signal_mask.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace sim::detail {

Scheduler* gScheduler = nullptr;

namespace {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

// The agent thread running on this OS thread; null on a controlling thread.
thread_local AgentThread* tCurrent = nullptr;
// Platform calls in progress on this thread, and the outermost one's name.
thread_local int tCallDepth = 0;
thread_local const char* tCallName = nullptr;
// ScheduledCall scopes open on this thread.
thread_local int tScheduledCalls = 0;

std::atomic<uint64_t> gNextThreadSerial{1};

// The longest the real-time ticker sleeps at once: a deadline further off
// (or none) is looked at again then, so that no wall time it computes can
// overflow.
constexpr auto kLongestTickerSleep = std::chrono::hours(1);

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                       : a + b;
}

std::optional<uint64_t> DeadlineAfter(const Scheduler& s, uint32_t timeoutMs) {
  if (timeoutMs == plat::kInfinite) return std::nullopt;
  return SaturatingAdd(s.now, timeoutMs);
}

bool Manual(const Scheduler& s) { return s.options.clock == ClockMode::Manual; }

// Queues a deadline. On the real-time clock a new earliest deadline wakes the
// ticker, which sleeps until the earliest one.
TimerKey QueueTimerLocked(Scheduler& s, uint64_t at, TimerTarget target) {
  const TimerKey key{at, s.nextSequence++};
  const auto queued = s.timers.emplace(key, std::move(target)).first;
  if (!Manual(s) && queued == s.timers.begin()) s.tickerWake.notify_all();
  return key;
}

uint64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

// What one read of the thread's CPU clock costs (a system call, not the
// vDSO's): the least of the steps between back-to-back reads, taken once.
uint64_t ClockReadNs() {
  static const uint64_t cost = [] {
    uint64_t least = UINT64_MAX;
    uint64_t previous = ThreadCpuNs();
    for (int i = 0; i < 32; ++i) {
      const uint64_t now = ThreadCpuNs();
      least = std::min(least, now - previous);
      previous = now;
    }
    return least;
  }();
  return cost;
}

// Adds the calling thread's CPU time across its life to the hand-over's:
// around each wait and each notify of the scheduler, where threads hand
// control to each other. Its two reads of the clock are the hand-over's too:
// the part of them outside the span they measure, the first one's way in and
// the second one's way out, is about one read, added with the span.
class HandoverTimer {
 public:
  explicit HandoverTimer(Scheduler& s) : s_(s), start_(ThreadCpuNs()) {}
  ~HandoverTimer() {
    s_.handoverCpuNs.fetch_add(ThreadCpuNs() - start_ + ClockReadNs(), std::memory_order_relaxed);
  }
  HandoverTimer(const HandoverTimer&) = delete;
  HandoverTimer& operator=(const HandoverTimer&) = delete;

 private:
  Scheduler& s_;
  const uint64_t start_;
};

// --- explored schedules (all with the lock held) ---

Explorer* Exploring(Scheduler& s) {
  return s.explorer && !s.explorer->released ? s.explorer.get() : nullptr;
}

HostParticipant* HostOf(Explorer& e, std::thread::id who) {
  for (auto& [id, host] : e.hosts)
    if (host.thread == who) return &host;
  return nullptr;
}

// The calling thread's place in the schedule; kNobody when it takes none.
uint64_t SelfInSchedule(Explorer& e) {
  if (tCurrent != nullptr) return tCurrent->serial;
  const HostParticipant* host = HostOf(e, std::this_thread::get_id());
  return host != nullptr ? host->id : Explorer::kNobody;
}

uint64_t* PriorityOf(Scheduler& s, Explorer& e, uint64_t id) {
  for (const auto& t : s.threads)
    if (t->serial == id) return &t->priority;
  const auto host = e.hosts.find(id);
  return host != e.hosts.end() ? &host->second.priority : nullptr;
}

// Hands the turn to the runnable participant of the highest priority (ties
// to the earliest made), or to nobody when none is runnable.
void PickLocked(Scheduler& s, Explorer& e) {
  uint64_t best = Explorer::kNobody, bestPriority = 0, ordinal = 0;
  for (size_t i = 0; i < s.threads.size(); ++i) {
    const AgentThread& t = *s.threads[i];
    if (t.state != ThreadState::Runnable || t.priority <= bestPriority) continue;
    best = t.serial;
    bestPriority = t.priority;
    ordinal = i + 1;
  }
  for (const auto& [id, host] : e.hosts) {
    if (!host.runnable || host.priority <= bestPriority) continue;
    best = id;
    bestPriority = host.priority;
    ordinal = Explorer::kHostIds | host.ordinal;
  }
  if (best != e.running) ++e.handoffs;
  e.running = best;
  e.digest = (e.digest ^ ordinal) * 0x100000001b3u;
  e.turn.notify_all();
}

void AwaitTurnLocked(Explorer& e, Lock& lock, uint64_t self) {
  e.turn.wait(lock, [&] { return e.released || e.running == self; });
}

// Takes the turn back once the caller can run again: at once when nobody
// holds it, else when the holder hands it over.
void ResumeLocked(Scheduler& s, Explorer& e, Lock& lock, uint64_t self) {
  if (e.running == Explorer::kNobody) PickLocked(s, e);
  AwaitTurnLocked(e, lock, self);
}

// The caller no longer runs (it blocks, settles or ends): the turn goes on.
void YieldLocked(Scheduler& s, Explorer& e, uint64_t self) {
  if (e.running == self) PickLocked(s, e);
}

// Whether a participant other than `self` could go on.
bool OtherRunnableLocked(const Scheduler& s, const Explorer& e, uint64_t self) {
  for (const auto& t : s.threads)
    if (t->state == ThreadState::Runnable && t->serial != self) return true;
  for (const auto& [id, host] : e.hosts)
    if (host.runnable && id != self) return true;
  return false;
}

// A switch point of `self`, which holds the turn: where another thread could
// go on, the priority changes due by now drop it below every other, then the
// turn goes to whoever is first.
void SwitchPointLocked(Scheduler& s, Explorer& e, Lock& lock, uint64_t self) {
  ++e.switchPoints;
  // Only a point where another thread could go on is a choice.
  if (!OtherRunnableLocked(s, e, self)) return;
  ++e.choicePoints;
  while (e.changesMade < e.changeAt.size() && e.changeAt[e.changesMade] <= e.choicePoints) {
    ++e.changesMade;
    if (uint64_t* priority = PriorityOf(s, e, self)) *priority = e.changesMade;
  }
  PickLocked(s, e);
  AwaitTurnLocked(e, lock, self);
}

// Every thread runs freely from here on (the world ends, or a settle failed
// and the run is lost anyway).
void ReleaseLocked(Explorer& e) {
  e.released = true;
  e.turn.notify_all();
}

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
  if (Explorer* e = Exploring(s)) {
    if (w.thread == nullptr)
      if (HostParticipant* host = HostOf(*e, w.who)) host->runnable = true;
    if (e->running == Explorer::kNobody) PickLocked(s, *e);
  }
  const HandoverTimer handover(s);
  w.wake->notify_one();
}

// A wait that finds the object signalled takes the signal of an auto-reset
// event and the ownership of a mutex (again, for its owner); threads and
// processes stay signalled.
bool TakeSignalLocked(Waitable& object) {
  if (object.type == Waitable::Type::Mutex) {
    auto& m = static_cast<MutexObject&>(object);
    const std::thread::id self = std::this_thread::get_id();
    if (!m.signalled && m.owner != self) return false;
    if (m.signalled) m.recursion = 0;
    m.signalled = false;
    m.owner = self;
    ++m.recursion;
    return true;
  }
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

// The wall time at which the real-time clock reaches `virtualMs`, at most
// the ticker's longest sleep from now. A wake a little early only finds the
// deadline not yet due and sleeps the rest.
Clock::time_point WallTimeOf(const Scheduler& s, uint64_t virtualMs) {
  const Clock::time_point now = Clock::now();
  const double dueMs = static_cast<double>(virtualMs) / Speed(s) -
                       std::chrono::duration<double, std::milli>(now - s.wallStart).count();
  const auto longest = std::chrono::duration<double, std::milli>(kLongestTickerSleep);
  if (!(dueMs < longest.count())) return now + kLongestTickerSleep;
  // Rounded up, so that the clock has reached the deadline when it wakes.
  return now + std::chrono::ceil<std::chrono::microseconds>(
                   std::chrono::duration<double, std::milli>(std::max(dueMs, 0.0))) +
         std::chrono::microseconds(1);
}

// The real-time clock's ticker: carries out each deadline when the wall
// clock reaches it and otherwise sleeps, so that an idle world costs no CPU.
// Everyone who reads the clock catches it up first (TickLocked); a deadline
// queued before the one it sleeps for wakes it (QueueTimerLocked).
void TickerMain(Scheduler* s) {
  Lock lock(s->mutex);
  while (!s->tickerStop) {
    TickLocked(*s);
    if (s->timers.empty()) {
      s->tickerWake.wait_until(lock, Clock::now() + kLongestTickerSleep,
                               [s] { return s->tickerStop || !s->timers.empty(); });
      continue;
    }
    const TimerKey first = s->timers.begin()->first;
    s->tickerWake.wait_until(lock, WallTimeOf(*s, first.first), [s, first] {
      return s->tickerStop || (!s->timers.empty() && s->timers.begin()->first < first);
    });
  }
}

// Waits until no agent thread is runnable (the caller aside, when it is one),
// at most the world's settle limit in real time.
SettleResult WaitSettledLocked(Scheduler& s, Lock& lock) {
  const int64_t self = tCurrent != nullptr ? 1 : 0;
  const auto limit = Clock::now() + std::chrono::milliseconds(s.options.settleLimitMs);
  SettleResult result;
  if (s.runnable <= self) return result;
  const HandoverTimer handover(s);
  if (s.runnableFell.wait_until(lock, limit, [&] { return s.runnable <= self; })) return result;
  result.settled = false;
  for (const auto& t : s.threads)
    if (t->state == ThreadState::Runnable && t.get() != tCurrent) result.runnable.push_back(t->name);
  return result;
}

// In an explored schedule a host thread hands its turn over while it
// settles and takes it back after.
SettleResult SettleLocked(Scheduler& s, Lock& lock) {
  Explorer* const e = tCurrent == nullptr ? Exploring(s) : nullptr;
  HostParticipant* const host = e != nullptr ? HostOf(*e, std::this_thread::get_id()) : nullptr;
  if (host == nullptr) return WaitSettledLocked(s, lock);
  host->runnable = false;
  YieldLocked(s, *e, host->id);
  SettleResult result = WaitSettledLocked(s, lock);
  host->runnable = true;
  if (!result.settled) {
    ReleaseLocked(*e);
    return result;
  }
  ResumeLocked(s, *e, lock, host->id);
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
  if (deadline) w.timer = QueueTimerLocked(s, *deadline, TimerTarget{&w, nullptr});
  if (self != nullptr) {
    self->state = ThreadState::Blocked;
    self->waiter = &w;
  }
  const HandoverTimer handover(s);
  if (self != nullptr) {
    --s.runnable;
    s.runnableFell.notify_all();
  }
  uint64_t inSchedule = Explorer::kNobody;
  if (Explorer* e = Exploring(s)) {
    inSchedule = SelfInSchedule(*e);
    if (HostParticipant* host = self == nullptr ? HostOf(*e, w.who) : nullptr) host->runnable = false;
    if (inSchedule != Explorer::kNobody) YieldLocked(s, *e, inSchedule);
  }
  w.wake->wait(lock, [&w] { return w.outcome != Waiter::Outcome::Pending; });
  if (Explorer* e = Exploring(s); e != nullptr && inSchedule != Explorer::kNobody)
    ResumeLocked(s, *e, lock, inSchedule);
  return w.outcome;
}

// The mutexes `owner` holds become abandoned: unowned, each handed to its
// first waiter or left signalled, the next owner told. Returns how many.
uint64_t AbandonMutexesLocked(Scheduler& s, std::thread::id owner) {
  uint64_t abandoned = 0;
  for (auto& [number, entry] : s.handles) {
    if (entry.kind != HandleKind::Mutex) continue;
    auto& m = static_cast<MutexObject&>(*entry.object);
    if (m.signalled || m.owner != owner) continue;
    ++abandoned;
    m.owner = {};
    m.recursion = 0;
    m.abandoned = true;
    SignalLocked(s, m);
  }
  return abandoned;
}

// Ends the calling agent thread where it stands, as TerminateThread does:
// nothing more of it runs, so what it holds stays held. What that is gets
// counted first; then the thread counts as ended, its mutexes are abandoned,
// and its OS thread ends without unwinding its stack (os_thread_end.h); the
// std::thread is detached at the next thread's creation or the world's end.
[[noreturn]] void ParkLocked(Scheduler& s, Lock& lock) {
  AgentThread* const self = tCurrent;
  LeftHeld held;
  held.call = tCallName != nullptr ? tCallName : "";
  lock.unlock();
  const uint64_t serial = self->serial;
  held.handles = CountOpenHandles(&serial);
  held.heapBlocks = HeapBlocksOwnedBy(serial);
  lock.lock();
  held.mutexes = AbandonMutexesLocked(s, std::this_thread::get_id());
  self->leftHeld = std::move(held);
  self->abrupt = true;
  self->endedByTermination = true;
  self->state = ThreadState::Ended;
  --s.runnable;
  s.runnableFell.notify_all();
  SignalLocked(s, *self);
  if (Explorer* e = Exploring(s)) YieldLocked(s, *e, self->serial);
  lock.unlock();
  EndOsThreadInPlace();
}

// At every blocking call of an agent thread whose termination is pending.
// Strict: the outermost platform call parks the thread; a call inside it
// (a driver's wait) returns true so that it returns at once and the driver
// finishes. Lenient: unwinds it (releasing the lock first), or, when the
// thread is already unwinding and this call comes from a destructor, returns
// true so that the call returns at once without blocking.
bool TerminationPointLocked(Lock& lock) {
  AgentThread* const self = tCurrent;
  if (self == nullptr || !self->terminateRequested) return false;
  if (Strict(*gScheduler)) {
    if (tCallDepth <= 1) ParkLocked(*gScheduler, lock);
    return true;
  }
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
    t->osThread = std::this_thread::get_id();
    run = !t->terminateRequested;
    if (!run) t->endedByTermination = true;
    if (Explorer* e = Exploring(*s)) AwaitTurnLocked(*e, lock, t->serial);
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
  AbandonMutexesLocked(*s, std::this_thread::get_id());
  t->state = ThreadState::Ended;
  --s->runnable;
  s->runnableFell.notify_all();
  SignalLocked(*s, *t);
  if (Explorer* e = Exploring(*s)) YieldLocked(*s, *e, t->serial);
  tCurrent = nullptr;
}

// Joins the OS threads of agent threads that have ended, so that a long run
// that starts and stops threads does not keep them all; a parked one is let
// go of, as it never returns.
void ReapEndedThreads(Scheduler& s) {
  std::vector<std::thread> ended;
  {
    Lock lock(s.mutex);
    for (const auto& t : s.threads) {
      if (t->state != ThreadState::Ended || !t->thread.joinable()) continue;
      if (t->abrupt)
        t->thread.detach();
      else
        ended.push_back(std::move(t->thread));
    }
  }
  for (std::thread& thread : ended) thread.join();
}

void Create(const WorldOptions& options) {
  // Taken here, before any hand-over it is added to.
  ClockReadNs();
  auto* s = new Scheduler(options);
  s->wallStart = Clock::now();
  if (options.explore && Manual(*s)) {
    // The creating thread takes part from the start, holding the turn.
    s->explorer = std::make_unique<Explorer>(*options.explore);
    Explorer& e = *s->explorer;
    HostParticipant host;
    host.id = e.nextHost++;
    host.ordinal = 0;
    host.priority = e.DrawPriority();
    host.thread = std::this_thread::get_id();
    e.hosts.emplace(host.id, host);
    e.running = host.id;
  }
  gScheduler = s;
  if (!Manual(*s)) {
    const AsyncSignalsBlocked signalsStayWithTheProgram;
    s->ticker = std::thread(&TickerMain, s);
  }
}

// Ends every thread still alive at its next blocking call, waits for all of
// them, joins them and lets go of every handle and device.
void Destroy() {
  Scheduler* const s = gScheduler;
  if (s == nullptr) return;
  {
    Lock lock(s->mutex);
    s->ending = true;
    if (s->explorer) ReleaseLocked(*s->explorer);
    for (const auto& t : s->threads) {
      if (t->state == ThreadState::Ended) continue;
      t->terminateRequested = true;
      t->terminatePending.store(true);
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
  ReapEndedThreads(*s);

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

void CountHandles(HandleCounts* counts, const uint64_t* owner) {
  Scheduler* const s = gScheduler;
  if (s == nullptr) return;
  Lock lock(s->mutex);
  for (const auto& [number, entry] : s->handles) {
    if (owner != nullptr && entry.owner != *owner) continue;
    switch (entry.kind) {
      case HandleKind::Event: counts->events++; break;
      case HandleKind::Mutex: counts->mutexes++; break;
      case HandleKind::Thread: counts->threads++; break;
      case HandleKind::Process: counts->processes++; break;
      case HandleKind::Device: counts->devices++; break;
    }
  }
}

const SubsystemRegistrar kRegistrar{
    {"scheduler", kOrderScheduler, &Create, &Destroy, nullptr, &CountHandles}};

}  // namespace

bool Strict(const Scheduler& s) { return s.options.fidelity == Fidelity::Strict; }

uint64_t ThreadSerial() { return tCurrent != nullptr ? tCurrent->serial : 0; }

bool NestedCall() { return tCallDepth > 1; }

PlatformCall::PlatformCall(const char* name) {
  AgentThread* const self = tCurrent;
  Scheduler* const s = gScheduler;
  if (tCallDepth == 0 && s != nullptr && s->explorer && (self != nullptr || tScheduledCalls > 0)) {
    Lock lock(s->mutex);
    if (Explorer* e = Exploring(*s))
      if (const uint64_t id = SelfInSchedule(*e); id != Explorer::kNobody)
        SwitchPointLocked(*s, *e, lock, id);
  }
  if (tCallDepth != 0 || self == nullptr || s == nullptr) {
    ++tCallDepth;
    return;
  }
  tCallName = name;
  self->platformCalls.fetch_add(1, std::memory_order_relaxed);
  const std::optional<uint32_t> hang =
      HangFaultsArmed() ? FaultForPlatformCall(self->name) : std::nullopt;
  if (hang || (self->terminatePending.load() && Strict(*s))) {
    Lock lock(s->mutex);
    // Counted as the outermost call while it parks or hangs.
    tCallDepth = 1;
    if (Strict(*s)) TerminationPointLocked(lock);
    if (hang) {
      TickLocked(*s);
      const Waiter::Outcome outcome = BlockLocked(*s, lock, nullptr, DeadlineAfter(*s, *hang));
      if (outcome == Waiter::Outcome::Terminated) {
        tCallDepth = 0;  // a lenient end unwinds from here: this call never began
        TerminationPointLocked(lock);
      }
    }
    tCallDepth = 0;
  }
  ++tCallDepth;
}

PlatformCall::~PlatformCall() {
  if (--tCallDepth != 0) return;
  AgentThread* const self = tCurrent;
  Scheduler* const s = gScheduler;
  const char* const name = std::exchange(tCallName, nullptr);
  if (self == nullptr || s == nullptr || !Strict(*s) || !self->terminatePending.load()) return;
  // Ended during this call: it stops as the call returns.
  Lock lock(s->mutex);
  tCallName = name;
  tCallDepth = 1;
  TerminationPointLocked(lock);
}

void SignalLocked(Scheduler& s, Waitable& object) {
  if (object.type == Waitable::Type::Mutex) {
    // Ownership passes to the first waiter; with none, it stays free.
    auto& m = static_cast<MutexObject&>(object);
    if (object.waiters.empty()) {
      object.signalled = true;
      return;
    }
    Waiter& next = *object.waiters.front();
    m.owner = next.who;
    m.recursion = 1;
    WakeLocked(s, next, Waiter::Outcome::Signalled);
    return;
  }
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

void SchedulerAddCounts(CallCounters* counters) {
  Scheduler* const s = gScheduler;
  if (s == nullptr) return;
  Lock lock(s->mutex);
  for (const auto& t : s->threads) {
    const uint64_t n = t->platformCalls.load(std::memory_order_relaxed);
    if (n != 0) counters->platformCallsByThread[t->name] += n;
  }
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
    process->timer = QueueTimerLocked(*s, SaturatingAdd(s->now, runsMs), TimerTarget{nullptr, process});
  }
  const plat::Handle handle = HandleInsert(*s, {HandleKind::Process, process, nullptr, nullptr});
  if (primaryThread != nullptr)
    *primaryThread = HandleInsert(*s, {HandleKind::Thread, process, nullptr, nullptr});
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

namespace {

// A wait that has taken its object: a mutex taken after its owner ended
// while holding it says so, once.
uint32_t TakenLocked(Waitable& object) {
  if (object.type != Waitable::Type::Mutex) return plat::kWaitObject0;
  auto& m = static_cast<MutexObject&>(object);
  return std::exchange(m.abandoned, false) ? plat::kWaitAbandoned : plat::kWaitObject0;
}

// A mutex owned by another thread that is not an agent thread: only that
// thread's own progress frees it, not the clock.
bool HeldByAnotherControllingLocked(const Scheduler& s, const Waitable& object) {
  if (object.type != Waitable::Type::Mutex || object.signalled) return false;
  const std::thread::id owner = static_cast<const MutexObject&>(object).owner;
  if (owner == std::this_thread::get_id()) return false;
  return std::none_of(s.threads.begin(), s.threads.end(), [&](const auto& t) {
    return t->state != ThreadState::Ended && t->osThread == owner;
  });
}

}  // namespace

uint32_t WaitObject(const std::shared_ptr<Waitable>& waitable, uint32_t timeoutMs) {
  Scheduler* const s = gScheduler;
  Lock lock(s->mutex);
  if (TerminationPointLocked(lock)) {
    plat::LastErrorSet(plat::kErrorGenFailure);
    return plat::kWaitFailed;
  }
  TickLocked(*s);

  // In an explored schedule a wait that finds its object signalled takes it
  // at once, as on Windows: the switch point at the start of the call was
  // the other threads' chance to run first. (Settling first would let every
  // agent thread finish what it is doing before a host thread takes a free
  // lock, and hide the interleavings the explorer is there to find.)
  if (tCurrent == nullptr && Exploring(*s) != nullptr && TakeSignalLocked(*waitable))
    return TakenLocked(*waitable);

  // On the manual clock a controlling thread moves time while it waits,
  // unless what it waits for is a mutex another controlling thread holds:
  // then it blocks until that one releases it.
  if (tCurrent == nullptr && Manual(*s) && !HeldByAnotherControllingLocked(*s, *waitable)) {
    SettleResult settle;
    switch (StepLocked(*s, lock, waitable.get(), DeadlineAfter(*s, timeoutMs), &settle)) {
      case StepEnd::Signalled: return TakenLocked(*waitable);
      case StepEnd::Reached: return plat::kWaitTimeout;
      case StepEnd::Unsettled:
        if (timeoutMs != plat::kInfinite) return plat::kWaitTimeout;
        plat::LastErrorSet(plat::kErrorPossibleDeadlock);
        return plat::kWaitFailed;
      case StepEnd::Stuck:
        // Another controlling thread took the mutex while this one settled
        // (one of the host's threads, which the explorer ran meanwhile):
        // its own progress frees it, so the caller blocks as below.
        if (HeldByAnotherControllingLocked(*s, *waitable)) break;
        // Every agent thread is blocked and no deadline is left: nothing
        // can ever signal it.
        plat::LastErrorSet(plat::kErrorPossibleDeadlock);
        return plat::kWaitFailed;
    }
  }

  if (TakeSignalLocked(*waitable)) return TakenLocked(*waitable);
  if (timeoutMs == 0) return plat::kWaitTimeout;
  const Waiter::Outcome outcome = BlockLocked(*s, lock, waitable, DeadlineAfter(*s, timeoutMs));
  if (TerminationPointLocked(lock)) {
    plat::LastErrorSet(plat::kErrorGenFailure);
    return plat::kWaitFailed;
  }
  return outcome == Waiter::Outcome::Signalled ? TakenLocked(*waitable) : plat::kWaitTimeout;
}

bool TakeObjectNow(Waitable& object) {
  Scheduler* const s = gScheduler;
  Lock lock(s->mutex);
  return TakeSignalLocked(object);
}

bool ControllingOnManualClock() {
  Scheduler* const s = gScheduler;
  return tCurrent == nullptr && s != nullptr && Manual(*s);
}

void SignalObject(Waitable& object) {
  Scheduler* const s = gScheduler;
  Lock lock(s->mutex);
  SignalLocked(*s, object);
}

Explorer::Explorer(const Exploration& e) : random(e.seed) {
  const uint64_t width = e.horizon > e.from ? e.horizon - e.from : 1;
  for (uint32_t i = 0; i < e.priorityChanges; ++i)
    changeAt.push_back(e.from + 1 + random() % width);
  std::sort(changeAt.begin(), changeAt.end());
}

}  // namespace sim::detail

namespace sim {

using detail::gScheduler;

ScheduledCall::ScheduledCall() {
  ++detail::tScheduledCalls;
  detail::Scheduler* const s = gScheduler;
  if (s == nullptr || !s->explorer || detail::tCurrent != nullptr) return;
  detail::Lock lock(s->mutex);
  detail::Explorer* const e = detail::Exploring(*s);
  if (e == nullptr || detail::HostOf(*e, std::this_thread::get_id()) != nullptr) return;
  detail::HostParticipant host;
  host.id = e->nextHost++;
  host.ordinal = host.id - detail::Explorer::kHostIds;
  host.priority = e->DrawPriority();
  host.thread = std::this_thread::get_id();
  e->hosts.emplace(host.id, host);
  joined_ = true;
  detail::ResumeLocked(*s, *e, lock, host.id);
}

ScheduledCall::~ScheduledCall() {
  --detail::tScheduledCalls;
  detail::Scheduler* const s = gScheduler;
  if (!joined_ || s == nullptr || !s->explorer) return;
  detail::Lock lock(s->mutex);
  detail::Explorer& e = *s->explorer;
  const detail::HostParticipant* host = detail::HostOf(e, std::this_thread::get_id());
  if (host == nullptr) return;
  const uint64_t id = host->id;
  e.hosts.erase(id);
  if (!e.released) detail::YieldLocked(*s, e, id);
}

ScheduleStats Schedule() {
  detail::Scheduler* const s = gScheduler;
  if (s == nullptr || !s->explorer) return {};
  detail::Lock lock(s->mutex);
  const detail::Explorer& e = *s->explorer;
  return {true,         static_cast<uint32_t>(e.hosts.size()), e.switchPoints, e.choicePoints,
          e.handoffs,   static_cast<uint32_t>(e.changesMade),  e.digest};
}

uint64_t ClockNow() { return detail::SchedulerNow(); }

uint64_t HandoverCpuNs() {
  detail::Scheduler* const s = detail::gScheduler;
  return s != nullptr ? s->handoverCpuNs.load(std::memory_order_relaxed) : 0;
}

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
    out.push_back({t->name, t->state, t->endedByTermination, t->wakeups, t->abrupt, t->leftHeld});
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
  const sim::detail::PlatformCall call("SyncWait");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return kWaitFailed;
  }
  if (const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::Wait)) {
    LastErrorSet(static_cast<Win32Error>(injected->status));
    return kWaitFailed;
  }
  std::shared_ptr<sim::detail::Waitable> waitable;
  {
    Lock lock(s->mutex);
    const HandleEntry* entry = sim::detail::HandleFind(*s, object);
    if (entry == nullptr || !entry->object) {
      if (sim::detail::TerminationPointLocked(lock)) {
        LastErrorSet(kErrorGenFailure);
        return kWaitFailed;
      }
      LastErrorSet(kErrorInvalidHandle);
      return kWaitFailed;
    }
    waitable = entry->object;
  }
  return sim::detail::WaitObject(waitable, timeoutMs);
}

Handle SyncCreateMutex() {
  const sim::detail::PlatformCall call("SyncCreateMutex");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return nullptr;
  }
  if (sim::detail::CreationFails(sim::Fault::Kind::MutexCreate)) return nullptr;
  auto mutex = std::make_shared<sim::detail::MutexObject>();
  Lock lock(s->mutex);
  return sim::detail::HandleInsert(*s, {HandleKind::Mutex, std::move(mutex), nullptr, nullptr});
}

bool SyncReleaseMutex(Handle mutex) {
  const sim::detail::PlatformCall call("SyncReleaseMutex");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::MutexRelease);
  Lock lock(s->mutex);
  const HandleEntry* entry = sim::detail::HandleFind(*s, mutex);
  if (entry == nullptr || entry->kind != HandleKind::Mutex) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  auto& m = static_cast<sim::detail::MutexObject&>(*entry->object);
  if (m.signalled || m.owner != std::this_thread::get_id()) {
    LastErrorSet(kErrorNotOwner);
    return false;
  }
  if (--m.recursion == 0) {
    m.owner = {};
    sim::detail::SignalLocked(*s, m);
  }
  // An injected failure is reported with the mutex given up all the same.
  if (injected) {
    LastErrorSet(static_cast<Win32Error>(injected->status));
    return false;
  }
  return true;
}

void SyncSleep(uint32_t ms) {
  const sim::detail::PlatformCall call("SyncSleep");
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
  const sim::detail::PlatformCall call("ThreadCreate");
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
  auto thread = std::make_shared<sim::detail::AgentThread>(
      sim::detail::gNextThreadSerial.fetch_add(1), name != nullptr ? name : "", proc, argument);
  if (s->explorer) thread->priority = s->explorer->DrawPriority();
  try {
    // It starts by taking the lock, so it runs only once it is counted.
    const sim::AsyncSignalsBlocked signalsStayWithTheProgram;
    thread->thread = std::thread(&sim::detail::Trampoline, s, thread.get());
  } catch (const std::system_error&) {
    LastErrorSet(kErrorNotEnoughMemory);
    return nullptr;
  }
  ++s->runnable;
  s->threads.push_back(thread);
  return sim::detail::HandleInsert(*s, {HandleKind::Thread, thread, nullptr, nullptr});
}

bool ThreadTerminate(Handle thread, uint32_t exitCode) {
  const sim::detail::PlatformCall call("ThreadTerminate");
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
  t.terminatePending.store(true);
  t.exitCode = exitCode;
  if (t.state == sim::ThreadState::Blocked && t.waiter != nullptr)
    sim::detail::WakeLocked(*s, *t.waiter, Waiter::Outcome::Terminated);
  if (&t == sim::detail::tCurrent) sim::detail::TerminationPointLocked(lock);
  return true;
}

}  // namespace plat
