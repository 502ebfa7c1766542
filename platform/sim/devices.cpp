// The device namespace: drivers registered by native name, the handles
// opened on them, and control requests passed to the driver outside every
// lock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/sim/device_control.h"
#include "platform/sim/internal.h"
#include "platform/sim/platform_call.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/text.h"
#include "platform/status.h"

namespace sim {
namespace {

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A native name as the namespace keeps names. A lone surrogate becomes
// U+FFFD, which no registered name holds.
std::string NameFromUtf16(const char16_t* name, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = name[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(name[i + 1]) - 0xDC00);
      AppendUtf8(c, &out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

}  // namespace

void DeviceRegister(const std::string& name, std::shared_ptr<DeviceHandler> handler) {
  detail::Scheduler* const s = detail::gScheduler;
  if (s == nullptr || !handler) return;
  std::shared_ptr<DeviceHandler> replaced;  // let go of after the lock
  std::lock_guard lock(s->mutex);
  std::shared_ptr<DeviceHandler>& slot = s->devices[FoldedKey(name)];
  replaced = std::exchange(slot, std::move(handler));
}

// Handles already open keep the driver until they are closed.
void DeviceUnregister(const std::string& name) {
  detail::Scheduler* const s = detail::gScheduler;
  if (s == nullptr) return;
  std::shared_ptr<DeviceHandler> removed;  // let go of after the lock
  std::lock_guard lock(s->mutex);
  const auto it = s->devices.find(FoldedKey(name));
  if (it == s->devices.end()) return;
  removed = std::move(it->second);
  s->devices.erase(it);
}

}  // namespace sim

namespace plat {

using sim::detail::gScheduler;
using sim::detail::HandleEntry;
using sim::detail::HandleKind;

NtStatus DeviceOpen(const char16_t* name, size_t length, Handle* out) {
  const sim::detail::PlatformCall call("DeviceOpen");
  if (out == nullptr || (name == nullptr && length != 0)) return kStatusInvalidParameter;
  *out = nullptr;
  if (length == 0) return kStatusObjectNameInvalid;
  const std::string native = sim::NameFromUtf16(name, length);
  if (const auto injected = sim::detail::FaultForDeviceOpen(native))
    return static_cast<NtStatus>(*injected);
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) return kStatusObjectNameNotFound;
  std::lock_guard lock(s->mutex);
  const auto it = s->devices.find(sim::FoldedKey(native));
  if (it == s->devices.end()) return kStatusObjectNameNotFound;
  // Every handle is opened for synchronous I/O: strictly, one request at a
  // time goes through it.
  std::shared_ptr<sim::detail::Waitable> slot;
  if (sim::detail::Strict(*s)) {
    slot = std::make_shared<sim::detail::Waitable>(sim::detail::Waitable::Type::Event, true);
    slot->signalled = true;
  }
  *out = sim::detail::HandleInsert(*s, {HandleKind::Device, nullptr, it->second, std::move(slot)});
  return kStatusSuccess;
}

NtStatus DeviceControl(Handle device, uint32_t controlCode, const void* input,
                       uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t* returned) {
  const sim::detail::PlatformCall call("DeviceControl");
  if (returned != nullptr) *returned = 0;
  // A request may wait for the driver: a terminated thread stops here.
  sim::detail::TerminationPoint();
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) return kStatusInvalidHandle;
  // Held for the whole request, so that the driver outlives it even when
  // every handle is closed and the name unregistered meanwhile.
  std::shared_ptr<sim::DeviceHandler> handler;
  std::shared_ptr<sim::detail::Waitable> slot;
  {
    std::lock_guard lock(s->mutex);
    const HandleEntry* entry = sim::detail::HandleFind(*s, device);
    if (entry == nullptr || entry->kind != HandleKind::Device) return kStatusInvalidHandle;
    handler = entry->device;
    slot = entry->ioSlot;
  }
  if ((input == nullptr && inputLength != 0) || (output == nullptr && outputLength != 0))
    return kStatusInvalidParameter;
  const std::optional<sim::detail::Injected> injected = sim::detail::FaultForIoctl(controlCode);
  if (injected && injected->effect == sim::Fault::Effect::Fail)
    return static_cast<NtStatus>(injected->status);
  // A second request on a synchronous handle waits until the one in
  // progress completes, as the I/O manager makes it; the slot is given back
  // before a thread ended meanwhile stops. The controlling thread on the
  // manual clock settles the threads but does not move time for it: a
  // request that only a later command could complete fails at once rather
  // than run the clock on for ever.
  if (slot && !sim::detail::TakeObjectNow(*slot)) {
    const bool controlling = sim::detail::ControllingOnManualClock();
    const uint32_t waited = sim::detail::WaitObject(slot, controlling ? 0 : kInfinite);
    if (waited == kWaitTimeout) return kStatusPossibleDeadlock;
    if (waited != kWaitObject0) return kStatusCancelled;
  }
  struct SlotRelease {
    sim::detail::Waitable* slot;
    ~SlotRelease() {
      if (slot != nullptr) sim::detail::SignalObject(*slot);
    }
  } const release{slot.get()};
  // A short reply leaves the second half of what the driver wrote as the
  // buffer held it before.
  std::vector<uint8_t> before;
  const bool shortReply = injected && injected->effect == sim::Fault::Effect::Short;
  if (shortReply && outputLength != 0) {
    const auto* bytes = static_cast<const uint8_t*>(output);
    before.assign(bytes, bytes + outputLength);
  }
  uint32_t written = 0;
  const NtStatus status =
      handler->Control(controlCode, input, inputLength, output, outputLength, &written);
  // Never more than the output buffer holds, whatever the driver says.
  written = std::min(written, outputLength);
  if (injected && written != 0) {
    auto* bytes = static_cast<uint8_t*>(output);
    if (shortReply) {
      const uint32_t kept = written / 2;
      std::memcpy(bytes + kept, before.data() + kept, written - kept);
      written = kept;
    } else {
      for (uint32_t i = 0; i < written; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
  }
  if (returned != nullptr) *returned = written;
  return status;
}

// Closes a handle of any kind, as the native close does.
NtStatus DeviceClose(Handle device) {
  const sim::detail::PlatformCall call("DeviceClose");
  sim::detail::Scheduler* const s = gScheduler;
  if (s == nullptr) return kStatusInvalidHandle;
  const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::DeviceClose);
  std::optional<HandleEntry> taken;  // let go of after the lock
  {
    std::lock_guard lock(s->mutex);
    taken = sim::detail::HandleTake(*s, device);
  }
  if (!taken) return kStatusInvalidHandle;
  // An injected failure is reported with the handle closed all the same.
  return injected ? static_cast<NtStatus>(injected->status) : kStatusSuccess;
}

}  // namespace plat
