// LastCriticalErr: the health summary shared by the critical error log, the
// corrected memory log and the POST messages. Every writer reads the stored
// record, changes only its own fields and writes it back whole, under its
// record lock (health/recordlock.h).
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_LASTCRIT_FIELDS(X, R)                                                                      \
  X(R, critLogStatus,    U32,    0,   4, "critical error log status",                                  \
    CLOSED, {0, "not written yet"}, {3, "written"})                                                    \
  X(R, critLogCondition, U32,    4,   4, "critical error log condition",                               \
    CLOSED, {0, "not written yet"}, {2, "every entry marked OK"}, {3, "an entry not marked OK"})       \
  X(R, abendText,        TEXT,   8, 256, "last abend text")                                            \
  X(R, corrLogStatus,    U8,   264,   1, "corrected memory log status",                                \
    CLOSED, {0, "not written yet"}, {2, "not supported"}, {3, "logging disabled"},                     \
    {4, "logging enabled"})                                                                            \
  X(R, corrLogCondition, COND, 265,   1, "corrected memory log condition",                             \
    CLOSED, {0, "not written yet"}, {1, "not supported"}, {2, "ok"}, {3, "degraded"})                  \
  X(R, corrErrTotal,     U32,  266,   4, "corrected memory errors counted")                            \
  X(R, postStatus,       U8,   270,   1, "POST messages",                                              \
    CLOSED, {0, "not written yet"}, {1, "variable unreadable"}, {2, "no messages"},                    \
    {3, "messages present"})                                                                           \
  X(R, postBytes,        BYTES,271,   8, "first eight POST message bytes")
// clang-format on
MVX_RECORD(LastCriticalErrRecord, "LastCriticalErr", 279, MVX_LASTCRIT_FIELDS);

}  // namespace mvx
