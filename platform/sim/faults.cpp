/*
 * Decides whether a simulated call is to fail, and counts the calls it is asked about. FaultAdd
 * appends to a list held by gFaults; the functions in `detail` lock its mutex, raise a counter
 * where they keep one, and pass a matcher and a describer to FaultFailing, directly or through
 * Check and CheckFault. FaultFailing walks the list and picks the deciding fault, whose outcome is
 * copied out before the lock is let go. Records of injected failures and counters pile up until
 * the state is destroyed.
 */
#include "platform/sim/faults.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/sim/device_control.h"
#include "platform/sim/internal.h"
#include "platform/sim/text.h"
#include "platform/status.h"

namespace sim {
namespace {

// The Win32 error UsualFailure gives for the creation kinds; CreationFails hands it to
// LastErrorSet.
constexpr int64_t kNoSystemResources = 1450;

struct ActiveFault {
  Fault fault;
  uint64_t matched = 0;  // matching calls seen so far
  bool armed = true;     // false while an afterAnother fault waits for another's failure
};

// The mutex guards the list, the records and the counters. The two atomics change only under it,
// but RegistryFaultsArmed and HangFaultsArmed read them without it.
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

// Null before Create and after Destroy; the functions below then report no fault and count
// nothing.
FaultState* gFaults = nullptr;

// How many DriverWork scopes live on this thread.
thread_local int tDriverWork = 0;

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
    case Fault::Kind::MutexCreate: return "mutex";
    default: return "?";
  }
}

const char* CallName(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::Wait: return "wait";
    case Fault::Kind::EventSet: return "set event";
    case Fault::Kind::EventReset: return "reset event";
    case Fault::Kind::MutexRelease: return "release mutex";
    case Fault::Kind::HandleClose: return "close handle";
    case Fault::Kind::DeviceClose: return "close device";
    case Fault::Kind::KeyClose: return "close key";
    case Fault::Kind::SourceClose: return "deregister event source";
    case Fault::Kind::FileRead: return "read file";
    case Fault::Kind::EventReport: return "report event";
    default: return "?";
  }
}

int64_t UsualFailure(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::Ioctl: return plat::kStatusUnsuccessful;
    case Fault::Kind::Open: return plat::kStatusObjectNameNotFound;
    case Fault::Kind::Registry: return plat::kErrorAccessDenied;
    case Fault::Kind::EventCreate: case Fault::Kind::ThreadCreate: case Fault::Kind::FileOpen:
    case Fault::Kind::EventSource: case Fault::Kind::ProcessCreate: case Fault::Kind::MutexCreate:
      return kNoSystemResources;
    case Fault::Kind::DeviceClose: return plat::kStatusInvalidHandle;
    case Fault::Kind::MutexRelease: return plat::kErrorNotOwner;
    case Fault::Kind::Wait: case Fault::Kind::EventSet: case Fault::Kind::EventReset:
    case Fault::Kind::HandleClose: case Fault::Kind::KeyClose: case Fault::Kind::SourceClose:
      return plat::kErrorInvalidHandle;
    case Fault::Kind::FileRead: case Fault::Kind::EventReport: return plat::kErrorGenFailure;
    case Fault::Kind::Alloc: case Fault::Kind::Hang: case Fault::Kind::Any: return 0;
  }
  return 0;
}

namespace {

// The first fault that matches and is inside its skip/count window decides.
// Every matching fault counts the call, so windows are per fault; an Any
// fault matches every call, and one armed only after another's failure
// counts nothing until then. The failure's description is made only when one
// is injected: every platform call passes through here.
template <class Matches, class Describe>
const Fault* FaultFailing(Fault::Kind kind, Matches matches, Describe describe) {
  // The caller holds gFaults->mutex. The pointer returned leads into the fault list, whose
  // elements FaultAdd can move and FaultClear removes, so it must be read before the lock is let
  // go.
  if (gFaults == nullptr) return nullptr;
  const Fault* result = nullptr;
  for (ActiveFault& f : gFaults->faults) {
    if (!f.armed) continue;
    // An Any fault bypasses the matcher and takes every kind but Hang, so its one window runs over
    // calls of different kinds together.
    if (f.fault.kind == Fault::Kind::Any ? kind == Fault::Kind::Hang : !matches(f.fault)) continue;
    const uint64_t n = f.matched++;
    // `n` numbers this fault's matching calls from 0. With skip 2 and count 1, calls 0 and 1 pass,
    // call 2 fails (2 - 2 = 0, below 1) and call 3 passes (3 - 2 = 1). Testing n >= skip first
    // keeps the unsigned subtraction from wrapping.
    const bool failing =
        n >= f.fault.skip && (!f.fault.count || n - f.fault.skip < *f.fault.count);
    // The loop goes on after a hit so that later faults count the call too. One whose own window
    // is open here uses up one of its failures without deciding anything.
    if (failing && result == nullptr) result = &f.fault;
  }
  if (result == nullptr) return nullptr;
  gFaults->injected.push_back({describe()});
  // Arming comes after the loop, so an afterAnother fault does not count the very failure that
  // arms it. An injected hang arms it as well, and it stays armed from then on.
  for (ActiveFault& f : gFaults->faults) f.armed = true;
  return result;
}

// An Any fault's own status and effect are ignored: the call fails outright with the usual failure
// of its kind.
template <class Matches, class Describe>
std::optional<detail::Injected> CheckFault(Fault::Kind kind, Matches matches, Describe describe) {
  const Fault* fault = FaultFailing(kind, matches, describe);
  if (fault == nullptr) return std::nullopt;
  if (fault->kind == Fault::Kind::Any) return detail::Injected{UsualFailure(kind), Fault::Effect::Fail};
  return detail::Injected{fault->status, fault->effect};
}

// Drops the effect, for callers that take only a status.
template <class Matches, class Describe>
std::optional<int64_t> Check(Fault::Kind kind, Matches matches, Describe describe) {
  const std::optional<detail::Injected> injected = CheckFault(kind, matches, describe);
  if (!injected) return std::nullopt;
  return injected->status;
}

void Create(const WorldOptions&) { gFaults = new FaultState; }
void Destroy() {
  delete gFaults;
  gFaults = nullptr;
}

const detail::SubsystemRegistrar kRegistrar{
    {"faults", detail::kOrderFaults, &Create, &Destroy, nullptr, nullptr}};

}  // namespace

// A depth rather than a flag, so that the end of an inner scope does not end the outer one.
DriverWork::DriverWork() { ++tDriverWork; }
DriverWork::~DriverWork() { --tDriverWork; }

void FaultAdd(const Fault& fault) {
  if (gFaults == nullptr) return;
  std::lock_guard lock(gFaults->mutex);
  gFaults->faults.push_back({fault, 0, !fault.afterAnother});
  // Any faults are included because they match registry calls too; otherwise RegistryFaultsArmed
  // could say no while one is waiting. A fault whose window is used up still counts here until
  // FaultClear.
  if (fault.kind == Fault::Kind::Registry || fault.kind == Fault::Kind::Any)
    gFaults->registryFaults.fetch_add(1);
  if (fault.kind == Fault::Kind::Hang) gFaults->hangFaults.fetch_add(1);
}

// The recorded failures and the call counters stay, and can still be read afterwards.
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

// The three sets of counts are taken one after another, so calls made meanwhile may show in one
// and not in another.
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

std::optional<Injected> FaultForIoctl(uint32_t controlCode) {
  if (gFaults == nullptr) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  // Counted before the check, so requests made to fail are in the figures as well.
  gFaults->counters.deviceRequests++;
  gFaults->counters.requestsByCode[controlCode]++;
  return CheckFault(
      Fault::Kind::Ioctl,
      [&](const Fault& f) { return f.kind == Fault::Kind::Ioctl && f.controlCode == controlCode; },
      [&] {
        // The text takes 8 characters, 8 hex digits and the final null: 17 of the 32 bytes.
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
      Fault::Kind::Open,
      [&](const Fault& f) { return f.kind == Fault::Kind::Open && EqualsNoCase(f.name, name); },
      [&] { return "open " + name; });
}

bool RegistryFaultsArmed() {
  // Relaxed order is enough, as the number only decides whether to ask; the faults themselves are
  // read under the mutex.
  return gFaults != nullptr && gFaults->registryFaults.load(std::memory_order_relaxed) != 0;
}

std::optional<Injected> FaultForRegistry(RegistryOperation op, const std::string& keyPath) {
  if (gFaults == nullptr) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  return CheckFault(
      Fault::Kind::Registry,
      [&](const Fault& f) {
        return f.kind == Fault::Kind::Registry && f.operation == op &&
               EqualsNoCase(f.name, keyPath);
      },
      [&] { return std::string("registry ") + OperationName(op) + " " + keyPath; });
}

// Sets the last error itself when it returns true, so the caller just returns its failure value.
bool CreationFails(Fault::Kind kind) {
  if (gFaults == nullptr) return false;
  std::optional<int64_t> injected;
  {
    std::lock_guard lock(gFaults->mutex);
    gFaults->counters.creations[kind]++;
    injected = Check(kind, [kind](const Fault& f) { return f.kind == kind; },
                     [kind] { return std::string("create ") + CreationName(kind); });
  }
  if (!injected) return false;
  plat::LastErrorSet(static_cast<plat::Win32Error>(*injected));
  return true;
}

std::optional<Injected> FaultForCall(Fault::Kind kind) {
  // Nested calls and calls inside a DriverWork scope are neither counted nor failed, so they do
  // not move any fault's window. The last error is left to the caller, which may have an effect to
  // apply instead.
  if (gFaults == nullptr || NestedCall() || tDriverWork != 0) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  gFaults->counters.calls[kind]++;
  return CheckFault(kind, [kind](const Fault& f) { return f.kind == kind; },
                    [kind] { return std::string(CallName(kind)); });
}

bool FaultForAllocation() {
  if (gFaults == nullptr) return false;
  std::lock_guard lock(gFaults->mutex);
  gFaults->counters.allocations++;
  // Only the presence of a result matters: an Any fault gives Alloc the status 0, which still
  // means that the allocation fails.
  return Check(Fault::Kind::Alloc, [](const Fault& f) { return f.kind == Fault::Kind::Alloc; },
               [] { return std::string("alloc"); })
      .has_value();
}

bool HangFaultsArmed() {
  return gFaults != nullptr && gFaults->hangFaults.load(std::memory_order_relaxed) != 0;
}

std::optional<uint32_t> FaultForPlatformCall(const std::string& thread) {
  if (gFaults == nullptr) return std::nullopt;
  std::lock_guard lock(gFaults->mutex);
  // Thread names must match exactly, case included, unlike device names and key paths.
  const Fault* hang = FaultFailing(
      Fault::Kind::Hang, [&](const Fault& f) { return f.kind == Fault::Kind::Hang && f.name == thread; },
      [&] { return "hang " + thread; });
  if (hang == nullptr) return std::nullopt;
  // The duration is read while the lock is still held, since `hang` points into the list.
  return hang->hangMs.value_or(plat::kInfinite);
}

}  // namespace detail
}  // namespace sim
