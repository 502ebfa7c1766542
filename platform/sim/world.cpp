#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/sim/internal.h"

namespace sim {
namespace detail {
namespace {

std::vector<Subsystem>& Subsystems() {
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
  for (const detail::Subsystem& s : detail::Subsystems())
    if (s.powerCycle != nullptr) s.powerCycle();
}

HandleCounts OpenHandles() {
  HandleCounts counts;
  std::lock_guard lock(detail::gWorldMutex);
  for (const detail::Subsystem& s : detail::Subsystems())
    if (s.countHandles != nullptr) s.countHandles(&counts);
  return counts;
}

}  // namespace sim
