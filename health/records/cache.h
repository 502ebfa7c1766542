// The Cache record: one cache of one processor.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_CACHE_FIELDS(X, R)                                                                    \
  X(R, cacheCpuUnitIndex, I32,    0, 4, "processor number of the owning processor")               \
  X(R, cacheType,         U8,     4, 1, "cache level",                                            \
    CLOSED, {2, "first level"}, {3, "second level"})                                              \
  X(R, cacheSizeKB,       U32,    5, 4, "size in KB")                                             \
  X(R, cacheDetail,       HEX32,  9, 4, "descriptor byte of the system information",              \
    OPEN, {0, "none"})                                                                            \
  X(R, cacheStatus,       COND,  13, 1, "the cache's condition, never known (always other)")
// clang-format on
MVX_RECORD(CacheRecord, "Cache", 14, MVX_CACHE_FIELDS);

}  // namespace mvx
