// The agent's in-memory inventory records and tables released, as the
// inventory writer releases them once it has stored them: a test that stops
// before the writer gives them back here, so that the heap check after it
// sees only what the code under test kept by mistake.
#pragma once

#include "health/boardrev.h"
#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/morvex_cache.h"
#include "health/morvex_memory.h"
#include "health/nvram.h"
#include "platform/heap.h"
#include "tests/support/record_image.h"

namespace isatest {

// A heap array of heap records up to its null end, and the array.
template <class Record>
void ReleaseList(Record**& list) {
  if (list == nullptr) return;
  for (Record** p = list; *p != nullptr; ++p) plat::HeapRelease(*p);
  plat::HeapRelease(list);
  list = nullptr;
}

inline void ReleaseInventory() {
  ReleaseRecord(mvx::gSys_mem);
  ReleaseRecord(mvx::gRom);
  ReleaseRecord(mvx::gKeyboard);
  ReleaseRecord(mvx::gVideo);
  ReleaseTable(mvx::gFloppy_tbl);
  ReleaseTable(mvx::gFixed_tbl);
  ReleaseTable(mvx::gSerial_tbl);
  ReleaseTable(mvx::gParallel_tbl);
  ReleaseTable(mvx::gCpu_tbl);
  ReleaseTable(mvx::gFpu_tbl);
  ReleaseRecord(mvx::gSecurity);
  ReleaseRecord(mvx::gSystemBoard);
  ReleaseRecord(mvx::gSysBrdRev);
  ReleaseList(mvx::gBrdRev);
  ReleaseTable(mvx::gMemoryMod);
  ReleaseTable(mvx::gCache_tbl);
  mvx::ReleaseEisaTables();
  ReleaseRecord(mvx::eisaBufPtr);
}

}  // namespace isatest
