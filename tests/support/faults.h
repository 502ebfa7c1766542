// Faults of the simulated platform as the tests ask for them: a registry
// operation on one key, a store row's key, a driver request, an allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mvxmgmt/common/keytable.h"
#include "platform/sim/faults.h"
#include "platform/status.h"

namespace mvxtest {

// The calls of `operation` on the key at `path` (below HKEY_LOCAL_MACHINE)
// fail with `status` after the first `skip`, `count` of them (all when
// absent).
inline sim::Fault RegistryFault(sim::RegistryOperation operation, const std::string& path,
                                int64_t status = plat::kErrorAccessDenied, uint64_t skip = 0,
                                std::optional<uint64_t> count = {}) {
  sim::Fault f;
  f.kind = sim::Fault::Kind::Registry;
  f.name = path;
  f.operation = operation;
  f.status = status;
  f.skip = skip;
  f.count = count;
  return f;
}

// The same on the key of a row of the store, below HKEY_LOCAL_MACHINE\SYSTEM.
inline sim::Fault RowFault(sim::RegistryOperation operation, mvx::KeyRow row,
                           int64_t status = plat::kErrorAccessDenied, uint64_t skip = 0) {
  return RegistryFault(operation, std::string("SYSTEM\\") + mvx::KeyPath(row), status, skip);
}

// Every write of a value under a row's key is refused with access denied.
inline void FailSets(mvx::KeyRow row) { sim::FaultAdd(RowFault(sim::RegistryOperation::Set, row)); }

// Driver requests of `controlCode` fail with `status` after the first `skip`.
inline sim::Fault IoctlFault(uint32_t controlCode, int64_t status = plat::kStatusUnsuccessful,
                             uint64_t skip = 0, std::optional<uint64_t> count = {}) {
  sim::Fault f;
  f.kind = sim::Fault::Kind::Ioctl;
  f.controlCode = controlCode;
  f.status = status;
  f.skip = skip;
  f.count = count;
  return f;
}

// The allocation after the next `skip` fails, `count` of them (all when
// absent).
inline sim::Fault AllocationFault(uint64_t skip = 0, std::optional<uint64_t> count = 1) {
  sim::Fault f;
  f.kind = sim::Fault::Kind::Alloc;
  f.skip = skip;
  f.count = count;
  return f;
}

}  // namespace mvxtest
