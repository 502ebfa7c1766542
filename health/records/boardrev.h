// The CurRevDate record (the dates of the two revision lists) and the
// BoardRev record (one board or part with its current and previous revision).
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_CURREVDATE_FIELDS(X, R)                                                \
  X(R, currentRevDate,  TEXT, 0, 9, "date of the current list, mm/dd/yy, or N/A")  \
  X(R, previousRevDate, TEXT, 9, 9, "date of the previous list, mm/dd/yy, or N/A")
// clang-format on
MVX_RECORD(CurRevDateRecord, "CurRevDate", 18, MVX_CURREVDATE_FIELDS);

// clang-format off
#define MVX_BOARDREV_FIELDS(X, R)                                                \
  X(R, slotNumber,  U32,   0,  4, "physical slot number")                        \
  X(R, partIndex,   U32,   4,  4, "the part of the slot's board this entry describes, counted from 1", \
    OPEN, {0, "the slot's own entry"})                                           \
  X(R, partName,    TEXT,  8, 16, "part name")                                   \
  X(R, currentRev,  U8,   24,  1, "revision in the current list")                \
  X(R, previousRev, U8,   25,  1, "revision in the previous list",               \
    OPEN, {0, "none"})
// clang-format on
MVX_RECORD(BoardRevRecord, "BoardRev", 26, MVX_BOARDREV_FIELDS);

}  // namespace mvx
