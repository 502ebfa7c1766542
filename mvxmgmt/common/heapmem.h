// Heap blocks with a report on failure: the one allocator of the agent and of
// the store helpers below it.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"

namespace mvx {

// Allocates `size` bytes (a block of its own also for 0) into *out; on
// failure stores null, reports the allocation event with the last error and
// returns that error (ERROR_NOT_ENOUGH_MEMORY when none is recorded), the
// last error left as the allocation set it. Blocks are released with
// plat::HeapRelease.
Status AllocateHeapMemory(uint32_t size, void** out);

template <class T>
Status AllocateHeapMemory(uint32_t size, T** out) {
  void* block = nullptr;
  const Status status = AllocateHeapMemory(size, &block);
  *out = static_cast<T*>(block);
  return status;
}

}  // namespace mvx
