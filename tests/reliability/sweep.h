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
// of one control code, one registry operation on one key, the creations of
// one kind of object (events, threads, files, event sources, processes,
// mutexes), or the calls of one other kind (waits, event sets and resets,
// mutex releases, each kind of close, file reads, event reports). A kind
// whose calls return data comes three times: failing, and succeeding with
// short or with wrong data (an Ioctl's reply, a file read; a registry read
// short only: the store's own values are the agent's, and a value of
// another size is what another writer can leave).
struct CallSite {
  sim::Fault::Kind kind = sim::Fault::Kind::Alloc;
  uint32_t controlCode = 0;              // Ioctl
  sim::RegistryOperation operation{};    // Registry
  std::string name;                      // Open: device; Registry: key path (case-folded)
  uint64_t calls = 0;                    // how many the stretch made
  sim::Fault::Effect effect = sim::Fault::Effect::Fail;

  std::string Describe() const;
};

// The call sites of the calls made between two readings of the counters.
// `device` names the device every open goes to.
std::vector<CallSite> CallsBetween(const sim::CallCounters& before, const sim::CallCounters& after,
                                   const std::string& device);

// The fault that fails call `n` (from 0, counted from when the fault is
// added) of `site` and no other, with the kind's usual failure.
sim::Fault FaultAt(const CallSite& site, uint64_t n);

}  // namespace mvxtest
