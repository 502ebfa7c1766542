// The fault sweep's vocabulary: the platform calls a stretch of the agent's
// work makes (from the world's call counters), and the fault that fails the
// nth call of one kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/faults.h"

namespace mvxtest {

// One kind of call: every allocation, the opens of one device, the requests
// of one control code, one registry operation on one key, or the creations
// of one kind of object (events, threads, files, event sources, processes).
struct CallSite {
  sim::Fault::Kind kind = sim::Fault::Kind::Alloc;
  uint32_t controlCode = 0;              // Ioctl
  sim::RegistryOperation operation{};    // Registry
  std::string name;                      // Open: device; Registry: key path (case-folded)
  uint64_t calls = 0;                    // how many the stretch made

  std::string Describe() const;
};

// The call sites of the calls made between two readings of the counters.
// `device` names the device every open goes to.
std::vector<CallSite> CallsBetween(const sim::CallCounters& before, const sim::CallCounters& after,
                                   const std::string& device);

// The fault that fails call `n` (from 0, counted from when the fault is
// added) of `site` and no other.
sim::Fault FaultAt(const CallSite& site, uint64_t n);

// The status each kind of injected failure carries.
inline constexpr int64_t kInjectedNtStatus = static_cast<int32_t>(0xC0000001u);  // unsuccessful
inline constexpr int64_t kInjectedOpenStatus = static_cast<int32_t>(0xC0000034u);  // name not found
inline constexpr int64_t kInjectedRegistryError = 5;                               // access denied
inline constexpr int64_t kInjectedCreateError = 1450;                              // no system resources

}  // namespace mvxtest
