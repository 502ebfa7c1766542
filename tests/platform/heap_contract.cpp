// The process heap: blocks keep their bytes across a resize, and a request
// the heap cannot meet fails with the last error set.
#include <cstddef>
#include <cstdint>

#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/status.h"
#include "tests/support/check.h"

CHECK_CASE(Heap, HeapBlocksKeepTheirBytesAcrossAResize) {
  plat::UniqueHeap<uint8_t> block(static_cast<uint8_t*>(plat::HeapAllocate(64)));
  CHECK(block);
  if (!block) return;
  for (int i = 0; i < 64; ++i) block.get()[i] = static_cast<uint8_t>(i * 3);
  auto* grown = static_cast<uint8_t*>(plat::HeapResize(block.get(), 1 << 20));
  CHECK(grown != nullptr);
  if (grown == nullptr) return;
  block.release();
  block.reset(grown);
  bool kept = true;
  for (int i = 0; i < 64; ++i) kept = kept && grown[i] == static_cast<uint8_t>(i * 3);
  CHECK(kept);

  // A request the heap cannot meet fails with the last error set, and the
  // block being resized stays as it was.
  plat::LastErrorSet(0);
  CHECK(plat::HeapAllocate(SIZE_MAX / 2) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorNotEnoughMemory);
  plat::LastErrorSet(0);
  CHECK(plat::HeapResize(block.get(), SIZE_MAX / 2) == nullptr);
  CHECK_EQ(plat::LastErrorGet(), plat::kErrorNotEnoughMemory);
  CHECK_EQ(block.get()[63], static_cast<uint8_t>(63 * 3));
}

