// The process heap. The heap calls do not set the last error when they fail
// (short of raising exceptions), so a failure sets it here.
#include <windows.h>

#include "platform/heap.h"

namespace plat {

void* HeapAllocate(size_t size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, size);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

// On failure HeapReAlloc leaves the block where and as it was.
void* HeapResize(void* block, size_t size) {
  if (block == nullptr) return HeapAllocate(size);
  void* resized = HeapReAlloc(GetProcessHeap(), 0, block, size);
  if (resized == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return resized;
}

void HeapRelease(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace plat
