// The records of the two error logs: one CriticalErr record per entry of the
// critical error log, one CorrectedMem record per entry of the corrected
// memory log, each with the entry's text line.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// The room of a log record's text line: 79 characters and the NUL.
inline constexpr uint32_t kLogTextSize = 80;

// clang-format off
#define MVX_CRITICALERR_FIELDS(X, R)                                                \
  X(R, index,     U8,      0,  1, "table index, stable while newer entries arrive") \
  X(R, condition, COND,    1,  1, "whether the entry is marked OK",                 \
    CLOSED, {1, "not marked OK"}, {2, "marked OK"})                                 \
  X(R, errorType, U8,      2,  1, "error type plus 2")                              \
  X(R, stamp,     STAMP,   3,  3, "time stamp")                                     \
  X(R, dataWord,  HEX32,   6,  4, "data word")                                      \
  X(R, text,      TEXT,   10, 80, "text line")                                      \
  X(R, rawEntry,  BYTES,  90,  8, "the log entry as read")                          \
  X(R, slot,      U8,     98,  1, "log slot of the entry")
// clang-format on
MVX_RECORD(CriticalErrRecord, "CriticalErr", 99, MVX_CRITICALERR_FIELDS);

// clang-format off
#define MVX_CORRECTEDMEM_FIELDS(X, R)                                               \
  X(R, index,     U8,      0,  1, "table index, stable while newer entries arrive") \
  X(R, count,     U8,      1,  1, "error count")                                    \
  X(R, stamp,     STAMP,   2,  3, "time stamp")                                     \
  X(R, syndrome,  HEX16,   5,  2, "ECC syndrome word")                              \
  X(R, ddr,       HEX16,   7,  2, "DDR word")                                       \
  X(R, text,      TEXT,    9, 80, "text line")                                      \
  X(R, rawEntry,  BYTES,  89,  8, "the log entry as read")                          \
  X(R, slot,      U8,     97,  1, "log slot of the entry")
// clang-format on
MVX_RECORD(CorrectedMemRecord, "CorrectedMem", 98, MVX_CORRECTEDMEM_FIELDS);

static_assert(sizeof(CriticalErrRecord::text) == kLogTextSize);
static_assert(sizeof(CorrectedMemRecord::text) == kLogTextSize);

}  // namespace mvx
