// The handle table of events, threads, processes and devices, the events
// themselves, and closing any handle.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/sim/internal.h"
#include "platform/sim/platform_call.h"
#include "platform/sim/scheduler.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace sim::detail {
namespace {

// A handle is a number that is never reused, not an address: a closed or
// stale handle (even one from an earlier world) is always recognised and
// never reaches freed memory. Multiples of four, as Windows hands them out.
std::atomic<uintptr_t> gNextHandle{0x100};

uintptr_t ToNumber(plat::Handle handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

plat::Handle HandleInsert(Scheduler& s, HandleEntry entry) {
  const uintptr_t number = gNextHandle.fetch_add(4);
  entry.owner = ThreadSerial();
  s.handles.emplace(number, std::move(entry));
  return reinterpret_cast<plat::Handle>(number);
}

HandleEntry* HandleFind(Scheduler& s, plat::Handle handle) {
  const auto it = s.handles.find(ToNumber(handle));
  return it == s.handles.end() ? nullptr : &it->second;
}

std::optional<HandleEntry> HandleTake(Scheduler& s, plat::Handle handle) {
  const auto it = s.handles.find(ToNumber(handle));
  if (it == s.handles.end()) return std::nullopt;
  std::optional<HandleEntry> entry(std::move(it->second));
  s.handles.erase(it);
  return entry;
}

}  // namespace sim::detail

namespace plat {

using sim::detail::gScheduler;
using sim::detail::HandleEntry;
using sim::detail::HandleKind;

namespace {

// The event behind `handle`, or null with the last error set.
sim::detail::Waitable* FindEvent(sim::detail::Scheduler& s, Handle handle) {
  HandleEntry* entry = sim::detail::HandleFind(s, handle);
  if (entry == nullptr || entry->kind != HandleKind::Event) {
    LastErrorSet(kErrorInvalidHandle);
    return nullptr;
  }
  return entry->object.get();
}

}  // namespace

Handle SyncCreateEvent(bool manualReset, bool initiallySignalled) {
  const sim::detail::PlatformCall call("SyncCreateEvent");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return nullptr;
  }
  if (sim::detail::CreationFails(sim::Fault::Kind::EventCreate)) return nullptr;
  auto event = std::make_shared<sim::detail::Waitable>(sim::detail::Waitable::Type::Event,
                                                       !manualReset);
  event->signalled = initiallySignalled;
  std::lock_guard lock(s->mutex);
  return sim::detail::HandleInsert(*s, {HandleKind::Event, std::move(event), nullptr, nullptr});
}

// An injected failure: the last error set, the call's false result.
bool Injected(const std::optional<sim::detail::Injected>& injected) {
  if (!injected) return false;
  LastErrorSet(static_cast<Win32Error>(injected->status));
  return true;
}

bool SyncSetEvent(Handle event) {
  const sim::detail::PlatformCall call("SyncSetEvent");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  if (Injected(sim::detail::FaultForCall(sim::Fault::Kind::EventSet))) return false;
  std::lock_guard lock(s->mutex);
  sim::detail::Waitable* e = FindEvent(*s, event);
  if (e == nullptr) return false;
  sim::detail::SignalLocked(*s, *e);
  return true;
}

bool SyncResetEvent(Handle event) {
  const sim::detail::PlatformCall call("SyncResetEvent");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  if (Injected(sim::detail::FaultForCall(sim::Fault::Kind::EventReset))) return false;
  std::lock_guard lock(s->mutex);
  sim::detail::Waitable* e = FindEvent(*s, event);
  if (e == nullptr) return false;
  e->signalled = false;
  return true;
}

// Closing a handle never touches its object: a thread goes on running, a
// process on until its end, and a wait already in progress on it goes on.
bool HandleClose(Handle handle) {
  const sim::detail::PlatformCall call("HandleClose");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::HandleClose);
  std::optional<HandleEntry> taken;  // let go of after the lock
  {
    std::lock_guard lock(s->mutex);
    taken = sim::detail::HandleTake(*s, handle);
  }
  if (!taken) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  // An injected failure is reported with the handle closed all the same.
  return !Injected(injected);
}

}  // namespace plat
