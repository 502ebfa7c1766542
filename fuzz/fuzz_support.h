// What the fuzz targets share: reading a fuzz input field by field, a fresh
// simulated world with the default machine behind the health driver, and
// the store check that every target runs on what the agent wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"

namespace mvxfuzz {

// The input, consumed from the front; past its end every field reads 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  size_t left() const { return empty() ? 0 : size_ - at_; }
  uint8_t U8() { return empty() ? 0 : data_[at_++]; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  // Up to `n` bytes, fewer when the input ends.
  std::vector<uint8_t> Bytes(size_t n) {
    const size_t take = n < left() ? n : left();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + take);
    at_ += take;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A finding the sanitizers cannot see: the target stops with a message.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// Every value of the store is a whole record of its layout.
void CheckStore();

// The heap blocks and open handles of the world. A target that keeps one
// agent across inputs takes them after start and checks them after every
// input: an input that leaves a block or a handle behind is a finding.
struct Footprint {
  uint64_t heapBlocks = 0;
  sim::HandleCounts handles;
};
Footprint FootprintNow();
void CheckFootprint(const Footprint& afterStart);

// A fresh world in manual time with the default machine powered on and the
// agent's globals at their load-time values.
class MachineWorld {
 public:
  MachineWorld();
  ~MachineWorld();
  MachineWorld(const MachineWorld&) = delete;
  MachineWorld& operator=(const MachineWorld&) = delete;
  machine::Machine& Machine() { return *machine_; }
  std::shared_ptr<machine::Machine> Shared() { return machine_; }
  // Waits until every agent thread is blocked; a thread that never blocks
  // is a finding.
  void Settle();

 private:
  sim::ScopedWorld world_;
  std::shared_ptr<machine::Machine> machine_;
};

}  // namespace mvxfuzz
