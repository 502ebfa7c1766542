// What the benchmarks share: the machines they run on, the store as a list
// of keys and values, the floor (the same values written with the registry
// calls alone), and the platform calls a stretch of work makes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"

namespace mvxbench {

// ---- machines ----------------------------------------------------------------

// The built-in default machine and the maximal machine (every log slot and
// every EISA slot in use).
const std::string& DefaultMachine();
const std::string& MaximalMachine();

// The maximal machine with both error logs cut to their first `slots` slots
// (the newest entry in the last of them).
std::string MaximalWithLogSlots(uint32_t slots);
// The maximal machine with only its first `boards` configured EISA slots
// (logical slots 0 to boards - 1) and its virtual naming slot.
std::string MaximalWithBoards(uint32_t boards);

// ---- the store -------------------------------------------------------------------

inline constexpr char kStoreRoot[] = "SYSTEM\\Morvex";  // below HKEY_LOCAL_MACHINE

struct StoreKey {
  std::string path;  // below HKEY_LOCAL_MACHINE, as the registry spells it
  bool hasSubkeys = false;
  std::vector<sim::RegistryValue> values;
};
using StoreImage = std::vector<StoreKey>;

// Every key of the store, parents before children, with all their values.
StoreImage CaptureStore();

// The values a stretch of work wrote, from the images before and after it
// and the registry set calls it made on each key: in each key that was
// written, the values that changed, then (when the key took more set calls
// than it has changed values) the other values in enumeration order, each
// value once. The data is that of `after`.
StoreImage WrittenValues(const StoreImage& before, const StoreImage& after,
                         const sim::CallCounters& callsBefore, const sim::CallCounters& callsAfter);

// The same values again, with their data as the store holds it now.
StoreImage Refreshed(const StoreImage& shape);

// The floor: writes every value of `image` with the registry calls alone,
// one volatile key create (which makes missing parents too), the set calls
// and one close per key. Keys without values are created only where no
// child key makes them. Throws std::runtime_error on a failed call.
void WriteStore(const StoreImage& image);

uint64_t ValueCount(const StoreImage& image);

// ---- calls ---------------------------------------------------------------------

// Platform calls between two readings of the counters.
struct Calls {
  uint64_t allocations = 0;
  uint64_t registry = 0;
  uint64_t registrySets = 0;
  uint64_t registryBytes = 0;  // data given to the set calls
  uint64_t deviceOpens = 0;
  uint64_t deviceRequests = 0;
};
Calls CallsBetween(const sim::CallCounters& before, const sim::CallCounters& after);

// Wake-ups of each agent thread between two readings of the thread list,
// by thread name (threads of the same name added up).
struct ThreadWakeups {
  std::string name;
  uint64_t wakeups = 0;
};
std::vector<ThreadWakeups> WakeupsBetween(const std::vector<sim::ThreadInfo>& before,
                                          const std::vector<sim::ThreadInfo>& after);

// ---- time ------------------------------------------------------------------------

// Wall time and the process's CPU time (every thread's) since it was made.
// The CPU time is the cost the budgets compare: it counts the agent's
// threads as well as the caller's, and leaves out the time a thread waits to
// be run on a busy machine.
// The hand-over (threads handing control to each other through the
// simulated scheduler, sim::HandoverCpuNs) is part of the CPU time and is
// read apart, so that the agent's own work can be told from it.
class Stopwatch {
 public:
  Stopwatch();
  double Seconds() const;          // wall
  double CpuSeconds() const;       // process CPU
  double HandoverSeconds() const;  // of it, the hand-over's
  // Instructions retired by the process's threads, where the CPU's counters
  // can be read (bench/instructions.h).
  std::optional<uint64_t> Instructions() const;

 private:
  std::chrono::steady_clock::time_point start_;
  double cpuStart_;
  uint64_t handoverStart_;
  std::optional<uint64_t> instructionsStart_;
};

}  // namespace mvxbench
