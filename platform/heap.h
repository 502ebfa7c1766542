// The process heap. A failed call returns null and sets the last error.
#pragma once

#include <cstddef>

namespace plat {

void* HeapAllocate(size_t size);
// Resizes a block; on failure the old block stays valid and unchanged.
void* HeapResize(void* block, size_t size);
void HeapRelease(void* block);

}  // namespace plat
