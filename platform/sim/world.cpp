/*
 * Keeps the list of subsystems that make up the simulated world and runs their hooks in turn.
 * Registrars fill the list, sorted by order; creation and power cycles walk it forwards,
 * destruction backwards. One mutex serialises these walks and guards the flag that says whether a
 * world exists.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/sim/internal.h"

namespace sim {
namespace detail {
namespace {

std::vector<Subsystem>& Subsystems() {
  // Built on first use, so registrars in other source files can add to it whatever the order of
  // static initialisation.
  static std::vector<Subsystem> subsystems;
  return subsystems;
}

std::mutex gWorldMutex;
bool gWorldExists = false;

}  // namespace

SubsystemRegistrar::SubsystemRegistrar(const Subsystem& subsystem) {
  auto& all = Subsystems();
  all.push_back(subsystem);
  std::stable_sort(all.begin(), all.end(),
                   [](const Subsystem& a, const Subsystem& b) { return a.order < b.order; });
}

}  // namespace detail

void WorldDestroy() {
  std::lock_guard lock(detail::gWorldMutex);
  if (!detail::gWorldExists) return;
  auto& all = detail::Subsystems();
  for (auto it = all.rbegin(); it != all.rend(); ++it) it->destroy();
  detail::gWorldExists = false;
}

void WorldCreate(const WorldOptions& options) {
  // Runs before the lock is taken, because WorldDestroy locks the same non-recursive mutex.
  WorldDestroy();
  std::lock_guard lock(detail::gWorldMutex);
  for (const detail::Subsystem& s : detail::Subsystems()) s.create(options);
  detail::gWorldExists = true;
}

bool WorldExists() {
  std::lock_guard lock(detail::gWorldMutex);
  return detail::gWorldExists;
}

void WorldPowerCycle() {
  std::lock_guard lock(detail::gWorldMutex);
  // The hooks run even when no world exists, so each has to allow for that.
  for (const detail::Subsystem& s : detail::Subsystems())
    if (s.powerCycle != nullptr) s.powerCycle();
}

// Not under the world's lock: an agent thread counts what it leaves held as
// it is ended, and the world being destroyed waits for it to end.
HandleCounts detail::CountOpenHandles(const uint64_t* owner) {
  HandleCounts counts;
  for (const detail::Subsystem& s : detail::Subsystems())
    if (s.countHandles != nullptr) s.countHandles(&counts, owner);
  return counts;
}

HandleCounts OpenHandles() {
  std::lock_guard lock(detail::gWorldMutex);
  return detail::CountOpenHandles(nullptr);
}

}  // namespace sim
