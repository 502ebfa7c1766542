// The scheduler's state, shared by the clock and waits (scheduler.cpp), the
// handle table and events (handles.cpp) and the device namespace
// (devices.cpp). Only those files include it.
//
// One lock guards everything here. Agent threads are counted while runnable;
// every blocking call records what the thread waits for, drops the count and
// waits on the thread's own condition variable, and whoever makes it ready
// raises the count before notifying it, so that the count never reads zero
// while a woken thread has yet to run.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sim/clock_control.h"
#include "platform/sim/device_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace sim::detail {

// Thrown out of the blocking call of a thread ended by plat::ThreadTerminate
// and caught only by the thread's entry trampoline, so that every destructor
// on the way runs. Deliberately not a std::exception: no handler of the
// agent's takes it for one of its own.
struct ThreadTerminated {};

struct Waiter;

// Something a thread can wait for: an event, a mutex (signalled while no
// thread owns it), an agent thread (signalled when it has ended) or a process
// (signalled when it has ended).
struct Waitable {
  enum class Type : uint8_t { Event, Mutex, Thread, Process };
  Waitable(Type t, bool autoResetEvent) : type(t), autoReset(autoResetEvent) {}
  virtual ~Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  const Type type;
  const bool autoReset;  // an auto-reset event: a wait that returns takes the signal
  bool signalled = false;
  std::list<Waiter*> waiters;  // in the order they began to wait
};

// A deadline in the timer queue: virtual time, then the order it was set.
using TimerKey = std::pair<uint64_t, uint64_t>;

// A kernel mutex: owned by one thread at a time, any number of times over.
// A thread that ends while owning it abandons it: the next owner's wait says
// so (plat::kWaitAbandoned).
struct MutexObject : Waitable {
  MutexObject() : Waitable(Type::Mutex, false) { signalled = true; }
  std::thread::id owner;  // none while signalled
  uint32_t recursion = 0;
  bool abandoned = false;  // until the next owner has been told
};

struct AgentThread : Waitable {
  AgentThread(uint64_t threadSerial, std::string threadName, plat::ThreadProc threadProc,
              void* threadArgument)
      : Waitable(Type::Thread, false),
        serial(threadSerial),
        name(std::move(threadName)),
        proc(threadProc),
        argument(threadArgument) {}

  const uint64_t serial;  // owner number of what it opens and allocates
  const std::string name;
  const plat::ThreadProc proc;
  void* const argument;
  ThreadState state = ThreadState::Runnable;
  bool terminateRequested = false;  // ThreadTerminate was called
  // The same, readable without the lock at every platform call.
  std::atomic<bool> terminatePending{false};
  bool endedByTermination = false;  // it unwound, parked or never ran because of it
  bool abrupt = false;              // parked where it stood (Fidelity::Strict)
  LeftHeld leftHeld;                // what it held then
  std::thread::id osThread;         // set as it starts
  uint32_t exitCode = 0;
  uint64_t priority = 0;         // while the world explores (Explorer)
  uint64_t wakeups = 0;          // blocking calls ended by someone else
  // Its platform calls (outermost only), counted by the thread itself and
  // added up by name when the counters are read.
  std::atomic<uint64_t> platformCalls{0};
  std::condition_variable wake;  // this thread's own condition variable
  Waiter* waiter = nullptr;      // while blocked
  std::thread thread;            // touched only by the creating and the joining side
};

struct ProcessObject : Waitable {
  explicit ProcessObject(uint32_t code) : Waitable(Type::Process, false), exitCode(code) {}
  uint32_t exitCode;
  bool terminated = false;
  std::optional<TimerKey> timer;  // its natural end, while it runs
};

// One blocking call in progress, on the blocking thread's stack.
struct Waiter {
  enum class Outcome : uint8_t { Pending, Signalled, TimedOut, Terminated };
  AgentThread* thread = nullptr;  // null: the controlling thread
  std::thread::id who = std::this_thread::get_id();  // the owner a mutex is handed to
  std::condition_variable* wake = nullptr;
  std::shared_ptr<Waitable> object;  // null for a sleep
  std::optional<TimerKey> timer;
  Outcome outcome = Outcome::Pending;
};

// What a deadline does when the clock reaches it: end a wait or a process.
struct TimerTarget {
  Waiter* waiter = nullptr;
  std::shared_ptr<ProcessObject> process;
};

enum class HandleKind : uint8_t { Event, Mutex, Thread, Process, Device };

struct HandleEntry {
  HandleKind kind = HandleKind::Event;
  std::shared_ptr<Waitable> object;        // events, mutexes, threads, processes
  std::shared_ptr<DeviceHandler> device;   // devices
  // A device handle's request slot under Fidelity::Strict: an auto-reset
  // event, signalled while no request is in progress on this handle.
  std::shared_ptr<Waitable> ioSlot;
  uint64_t owner = 0;  // ThreadSerial() of the opener (set by HandleInsert)
};

// A host thread taking part in an explored schedule.
struct HostParticipant {
  uint64_t id = 0;       // kHostIds and up, never an agent thread's serial
  uint64_t ordinal = 0;  // the order it joined in, for the digest
  uint64_t priority = 0;
  bool runnable = true;  // false while it settles or blocks
  std::thread::id thread;
};

// The schedule of a world that explores (WorldOptions::explore): one thread
// holds the turn; at each switch point the runnable participant of the
// highest priority takes it. Agent threads take part from their creation.
struct Explorer {
  explicit Explorer(const Exploration& e);

  static constexpr uint64_t kNobody = 0;
  static constexpr uint64_t kHostIds = uint64_t{1} << 63;
  // Priorities a change gives are 1, 2, ...: below every drawn one.
  static constexpr uint64_t kDrawnPriorities = uint64_t{1} << 32;

  std::mt19937_64 random;
  std::vector<uint64_t> changeAt;  // choice points at which the running thread drops, ascending
  size_t changesMade = 0;
  uint64_t switchPoints = 0;
  uint64_t choicePoints = 0;  // switch points where another participant was runnable
  uint64_t handoffs = 0;
  uint64_t digest = 0xcbf29ce484222325u;
  uint64_t running = kNobody;  // the participant holding the turn
  uint64_t nextHost = kHostIds;
  std::map<uint64_t, HostParticipant> hosts;  // by id: the order they joined
  std::condition_variable turn;  // notified whenever `running` changes
  bool released = false;         // the world ends: every thread runs freely

  uint64_t DrawPriority() { return kDrawnPriorities + (random() >> 24); }
};

struct Scheduler {
  explicit Scheduler(const WorldOptions& worldOptions) : options(worldOptions) {}

  const WorldOptions options;
  std::mutex mutex;

  uint64_t now = 0;        // virtual milliseconds
  int64_t runnable = 0;    // agent threads neither blocked nor ended
  std::condition_variable runnableFell;  // settle waits on it
  std::map<TimerKey, TimerTarget> timers;
  uint64_t nextSequence = 0;

  std::vector<std::shared_ptr<AgentThread>> threads;  // every thread of this world, in order
  // CPU time every thread has spent handing control over: agent threads
  // asleep in a blocking call and woken, the controlling thread in settle.
  std::atomic<uint64_t> handoverCpuNs{0};
  bool ending = false;  // the world is being destroyed: no new threads

  std::unordered_map<uintptr_t, HandleEntry> handles;
  std::map<std::string, std::shared_ptr<DeviceHandler>> devices;  // by folded name

  // Real-time mode.
  std::chrono::steady_clock::time_point wallStart;
  std::thread ticker;
  std::condition_variable tickerWake;
  bool tickerStop = false;

  std::unique_ptr<Explorer> explorer;  // while the world explores
};

// The current world's scheduler; null when there is none. Set before any
// thread of the world exists and cleared after the last one has been joined.
extern Scheduler* gScheduler;

bool Strict(const Scheduler& s);

// Handle table (handles.cpp). All with the scheduler lock held.
plat::Handle HandleInsert(Scheduler& s, HandleEntry entry);
HandleEntry* HandleFind(Scheduler& s, plat::Handle handle);
// Takes the entry out of the table; the caller lets go of it after unlocking,
// since the last reference to a device may run the driver's destructor.
std::optional<HandleEntry> HandleTake(Scheduler& s, plat::Handle handle);

// Scheduler internals (scheduler.cpp). All with the scheduler lock held.
void SignalLocked(Scheduler& s, Waitable& object);

// The check at the start of a blocking call made without the lock held: a
// thread whose termination is pending unwinds or parks here (unless it is
// already unwinding or inside a driver, when the call goes on).
void TerminationPoint();

// Waits for an object of the scheduler's own (not a handle), as SyncWait
// does; kWaitObject0, kWaitTimeout or kWaitFailed with the last error set.
uint32_t WaitObject(const std::shared_ptr<Waitable>& object, uint32_t timeoutMs);
void SignalObject(Waitable& object);
// Takes the object's signal when it is signalled now, without waiting or
// settling; false when it is not.
bool TakeObjectNow(Waitable& object);
// True on a controlling thread of a world on the manual clock, whose waits
// move time themselves.
bool ControllingOnManualClock();

}  // namespace sim::detail
