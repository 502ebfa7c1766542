// The simulated world: one current instance per process, created fresh by
// each test and by the host. Everything the platform calls reach (registry,
// event logs, clock and threads, devices, files, processes) lives in it.
//
// This header and the other *_control.h headers of platform/sim are the
// world's control surface for the host, the machine and the tests; the agent
// never includes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class ClockMode : uint8_t {
  Manual,  // time moves only by Advance and by timed waits of the controlling thread
  Real,    // virtual time follows the wall clock times `speed`
};

// How closely the world holds the agent to Windows where Windows is harsher
// than a convenient simulation would be.
enum class Fidelity : uint8_t {
  // A thread ended by plat::ThreadTerminate stops at its next platform call,
  // whatever the call, and runs nothing more: no destructor, no lock
  // release; what it held stays held (ThreadInfo::leftHeld). A device handle
  // (opened for synchronous I/O) lets one request through at a time.
  Strict,
  // A thread ended by plat::ThreadTerminate stops at its next blocking call
  // and unwinds, running every destructor on the way; a device handle takes
  // requests from several threads at once.
  Lenient,
};

// A schedule chosen from a seed (explore_control.h): the world's threads run
// one at a time, and at each switch point the runnable thread of the highest
// priority goes on. Each thread draws its priority from the seed as it joins;
// at `priorityChanges` switch points, drawn from those at which another
// thread could go on (the choices) after the first `from` and up to the
// `horizon`th, the running thread drops below every other. A window that
// leaves out the choices of a stretch the scenario does not aim at (a
// start-up, say) puts the changes where the race can be. The same seed and
// the same steps give the same schedule. Manual clock only.
struct Exploration {
  uint64_t seed = 0;
  uint32_t priorityChanges = 2;
  uint64_t horizon = 1000;
  uint64_t from = 0;
};

struct WorldOptions {
  ClockMode clock = ClockMode::Manual;
  Fidelity fidelity = Fidelity::Strict;
  double speed = 1.0;
  // Real time allowed for a settle before the run fails naming the threads
  // that never block.
  uint32_t settleLimitMs = 10000;
  // Absent: threads run side by side as the OS schedules them.
  std::optional<Exploration> explore = std::nullopt;
};

// Creates the current world (destroying any previous one first).
void WorldCreate(const WorldOptions& options = {});
// Ends every thread still alive (forcibly, as ThreadTerminate does), waits
// for them, and releases everything.
void WorldDestroy();
bool WorldExists();

// A simulated power cycle: every volatile registry key is dropped and the
// machine-wide words return to their initial values. The caller lays the
// hardware keys again.
void WorldPowerCycle();

// RAII helper for tests.
class ScopedWorld {
 public:
  explicit ScopedWorld(const WorldOptions& options = {}) { WorldCreate(options); }
  ~ScopedWorld() { WorldDestroy(); }
  ScopedWorld(const ScopedWorld&) = delete;
  ScopedWorld& operator=(const ScopedWorld&) = delete;
};

}  // namespace sim
