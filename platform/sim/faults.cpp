#include "platform/sim/faults.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/sim/internal.h"
#include "platform/sim/text.h"
#include "platform/status.h"

namespace sim {
namespace {

struct ActiveFault {
  Fault fault;
  uint64_t matched = 0;  // matching calls seen so far
};

struct FaultState {
  std::mutex mutex;
  // Registry faults armed: the registry asks for a fault only while there
  // is one, so that its calls cost nothing here otherwise.
  std::atomic<uint32_t> registryFaults{0};
  // Hang faults armed: the same for every platform call of an agent thread.
  std::atomic<uint32_t> hangFaults{0};
  std::vector<ActiveFault> faults;
  std::vector<InjectedFailure> injected;
  CallCounters counters;
};

FaultState* gFaults = nullptr;

const char* OperationName(RegistryOperation op) {
  switch (op) {
    case RegistryOperation::Open: return "open";
    case RegistryOperation::Create: return "create";
    case RegistryOperation::Query: return "query";
    case RegistryOperation::Set: return "set";
    case RegistryOperation::Enum: return "enum";
    case RegistryOperation::Delete: return "delete";
  }
  return "?";
}

}  // namespace

const char* CreationName(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::EventCreate: return "event";
    case Fault::Kind::ThreadCreate: return "thread";
    case Fault::Kind::FileOpen: return "file";
    case Fault::Kind::EventSource: return "event source";
    case Fault::Kind::ProcessCreate: return "process";
    default: return "?";
  }
}

namespace {

// The first fault that matches and is inside its skip/count window decides.
// Every matching fault counts the call, so windows are per fault. The
// failure's description is made only when one is injected: every platform
// call passes through here.
template <class Matches, class Describe>
const Fault* CheckFault(Matches matches, Describe describe) {
  if (gFaults == nullptr) return nullptr;
  const Fault* result = nullptr;
  for (ActiveFault& f : gFaults->faults) {
    if (!matches(f.fault)) continue;
    const uint64_t n = f.matched++;
    const bool failing =
        n >= f.fault.skip && (!f.fault.count || n - f.fault.skip < *f.fault.count);
    if (failing && result == nullptr) result = &f.fault;
  }
  if (result != nullptr) gFaults->injected.push_back({describe()});
  return result;
}

template <class Matches, class Describe>
std::optional<int64_t> Check(Matches matches, Describe describe) {
  const Fault* fault = CheckFault(matches, describe);
  if (fault == nullptr) return std::nullopt;
  return fault->status;
}

void Create(const WorldOptions&) { gFaults = new FaultState; }
void Destroy() {
  delete gFaults;
  gFaults = nullptr;
}

const detail::SubsystemRegistrar kRegistrar{
    {"faults", detail::kOrderFaults, &Create, &Destroy, nullptr, nullptr}};

}  // namespace

void FaultAdd(const Fault& fault) {
  if (gFaults == nullptr) return;
  std::lock_guard lock(gFaults->mutex);
  gFaults->faults.push_back({fault, 0});
  if (fault.kind == Fault::Kind::Registry) gFaults->registryFaults.fetch_add(1);
  if (fault.kind == Fault::Kind::Hang) gFaults->hangFaults.fetch_add(1);
}

void FaultClear() {
  if (gFaults == nullptr) return;
  std::lock_guard lock(gFaults->mutex);
  gFaults->faults.clear();
  gFaults->registryFaults.store(0);
  gFaults->hangFaults.store(0);
}

std::vector<InjectedFailure> InjectedFailures() {
  if (gFaults == nullptr) return {};
  std::lock_guard lock(gFaults->mutex);
  return gFaults->injected;
}

CallCounters Counters() {
  if (gFaults == nullptr) return {};
  CallCounters counters;
  {
    std::lock_guard lock(gFaults->mutex);
    counters = gFaults->counters;
  }
  // The registry and the scheduler keep their own counts (they are not asked
  // for a fault on every call); they are taken after this lock is let go,
  // since both ask for faults while they hold their own locks.
  detail::RegistryAddCounts(&counters);
  detail::SchedulerAddCounts(&counters);
  return counters;
}

namespace detail {

std::optional<int64_t> FaultForIoctl(uint32_t controlCode) {
  if (gFaults == nullptr) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  gFaults->counters.deviceRequests++;
  gFaults->counters.requestsByCode[controlCode]++;
  return Check(
      [&](const Fault& f) { return f.kind == Fault::Kind::Ioctl && f.controlCode == controlCode; },
      [&] {
        char what[32];
        std::snprintf(what, sizeof what, "ioctl 0x%08X", controlCode);
        return std::string(what);
      });
}

std::optional<int64_t> FaultForDeviceOpen(const std::string& name) {
  if (gFaults == nullptr) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  gFaults->counters.deviceOpens++;
  return Check(
      [&](const Fault& f) { return f.kind == Fault::Kind::Open && EqualsNoCase(f.name, name); },
      [&] { return "open " + name; });
}

bool RegistryFaultsArmed() {
  return gFaults != nullptr && gFaults->registryFaults.load(std::memory_order_relaxed) != 0;
}

std::optional<int64_t> FaultForRegistry(RegistryOperation op, const std::string& keyPath) {
  if (gFaults == nullptr) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  return Check(
      [&](const Fault& f) {
        return f.kind == Fault::Kind::Registry && f.operation == op &&
               EqualsNoCase(f.name, keyPath);
      },
      [&] { return std::string("registry ") + OperationName(op) + " " + keyPath; });
}

bool CreationFails(Fault::Kind kind) {
  if (gFaults == nullptr) return false;
  std::optional<int64_t> injected;
  {
    std::lock_guard lock(gFaults->mutex);
    gFaults->counters.creations[kind]++;
    injected = Check([kind](const Fault& f) { return f.kind == kind; },
                     [kind] { return std::string("create ") + CreationName(kind); });
  }
  if (!injected) return false;
  plat::LastErrorSet(static_cast<plat::Win32Error>(*injected));
  return true;
}

bool FaultForAllocation() {
  if (gFaults == nullptr) return false;
  std::lock_guard lock(gFaults->mutex);
  gFaults->counters.allocations++;
  return Check([](const Fault& f) { return f.kind == Fault::Kind::Alloc; },
               [] { return std::string("alloc"); })
      .has_value();
}

bool HangFaultsArmed() {
  return gFaults != nullptr && gFaults->hangFaults.load(std::memory_order_relaxed) != 0;
}

std::optional<uint32_t> FaultForPlatformCall(const std::string& thread) {
  if (gFaults == nullptr) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  const Fault* hang =
      CheckFault([&](const Fault& f) { return f.kind == Fault::Kind::Hang && f.name == thread; },
                 [&] { return "hang " + thread; });
  if (hang == nullptr) return std::nullopt;
  return hang->hangMs.value_or(plat::kInfinite);
}

}  // namespace detail
}  // namespace sim
