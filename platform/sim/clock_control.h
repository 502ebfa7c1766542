// The virtual clock and the scheduler of simulated threads.
//
// A thread made by plat::ThreadCreate is an agent thread: it counts as
// runnable from its creation until it blocks in a platform call or ends. Any
// other thread (the host's or a test's) is the controlling thread and is not
// counted; in manual mode its sleeps and timed waits move the clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Virtual milliseconds since the world was created.
uint64_t ClockNow();

struct SettleResult {
  bool settled = true;
  std::vector<std::string> runnable;  // names of threads that never blocked
};

// Returns when every agent thread is blocked or ended, or after the world's
// settle limit in real time, naming the threads still runnable.
SettleResult Settle();

// Moves virtual time forward by `ms`: to each deadline in turn (ties in the
// order they were set), letting the woken threads run until all block again,
// then to the target. In real-time mode it only settles.
SettleResult Advance(uint64_t ms);

enum class ThreadState : uint8_t { Runnable, Blocked, Ended };

// Open handles of every kind (events, mutexes, threads, processes, devices,
// keys, files, event sources), for leak checks.
struct HandleCounts {
  uint64_t events = 0, mutexes = 0, threads = 0, processes = 0, devices = 0, keys = 0,
           files = 0, eventSources = 0;
  uint64_t total() const {
    return events + mutexes + threads + processes + devices + keys + files + eventSources;
  }
};
HandleCounts OpenHandles();

// What a thread ended abruptly (Fidelity::Strict) left behind: the platform
// call it was ended in, the handles it had opened and the heap blocks it had
// allocated that were still open and live at that moment, and the mutexes it
// owned (each now abandoned).
struct LeftHeld {
  std::string call;  // "" when it was ended before its first platform call
  HandleCounts handles;
  uint64_t heapBlocks = 0;
  uint64_t mutexes = 0;
};

struct ThreadInfo {
  std::string name;
  ThreadState state;
  bool terminated;  // ended by ThreadTerminate
  uint64_t wakeups = 0;  // blocking calls ended by a signal, a deadline or a termination
  bool abrupt = false;   // ended where it stood, running nothing more
  LeftHeld leftHeld;     // when abrupt
};
std::vector<ThreadInfo> Threads();

// The CPU time, in nanoseconds, the world's threads have spent handing
// control to each other: agent threads asleep in a blocking call until woken,
// the controlling thread waiting in settle. It is the cost of the simulation's
// hand-over, not of the work handed over.
uint64_t HandoverCpuNs();

}  // namespace sim
