// Owners for platform handles, keys and heap blocks, so that "closed on every
// path" holds by construction and early returns are safe.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/device.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace plat {

// Holds one value and passes it to Close on destruction, reset or put, unless it equals T{}, which
// stands for empty. Moving and release leave T{} behind, so one owner at a time is responsible for
// closing. UniqueHeap follows the same scheme for typed blocks, with null as empty and HeapRelease
// as the closer.
template <class T, auto Close>
class Unique {
 public:
  Unique() = default;
  explicit Unique(T value) : value_(value) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  Unique& operator=(Unique&& other) noexcept {
    // The exchange empties the source before reset closes the value held here.
    if (this != &other) reset(std::exchange(other.value_, T{}));
    return *this;
  }
  ~Unique() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != T{}; }
  // For out parameters: closes what is held and hands out the slot.
  T* put() {
    // Closing first keeps the callee's write from losing the old value, and leaves T{} if the call
    // stores nothing.
    reset();
    return &value_;
  }
  T release() { return std::exchange(value_, T{}); }
  void reset(T value = T{}) {
    // The value passed in must not be the one already held, which would be closed and then kept.
    if (value_ != T{}) Close(value_);
    value_ = value;
  }

 private:
  T value_{};
};

namespace detail {
inline void CloseKey(RegKey key) { RegistryCloseKey(key); }
inline void CloseHandle(Handle handle) { HandleClose(handle); }
inline void CloseDevice(Handle handle) { DeviceClose(handle); }
inline void CloseFile(File file) { FileClose(file); }
inline void CloseSource(EventSource source) { EventLogDeregisterSource(source); }
}  // namespace detail

using UniqueKey = Unique<RegKey, detail::CloseKey>;
using UniqueHandle = Unique<Handle, detail::CloseHandle>;
using UniqueDevice = Unique<Handle, detail::CloseDevice>;
using UniqueFile = Unique<File, detail::CloseFile>;
using UniqueEventSource = Unique<EventSource, detail::CloseSource>;

// A heap block from HeapAllocate, released on destruction.
template <class T = unsigned char>
class UniqueHeap {
 public:
  UniqueHeap() = default;
  explicit UniqueHeap(T* block) : block_(block) {}
  UniqueHeap(const UniqueHeap&) = delete;
  UniqueHeap& operator=(const UniqueHeap&) = delete;
  UniqueHeap(UniqueHeap&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  UniqueHeap& operator=(UniqueHeap&& other) noexcept {
    if (this != &other) reset(std::exchange(other.block_, nullptr));
    return *this;
  }
  ~UniqueHeap() { reset(); }

  T* get() const { return block_; }
  // After HeapResize succeeds on the held block, call this before reset with the result, or reset
  // frees the old pointer again.
  T* release() { return std::exchange(block_, nullptr); }
  void reset(T* block = nullptr) {
    // Only the memory is given back; no destructor of T runs.
    if (block_ != nullptr) HeapRelease(block_);
    block_ = block;
  }
  explicit operator bool() const { return block_ != nullptr; }

 private:
  T* block_ = nullptr;
};

}  // namespace plat
