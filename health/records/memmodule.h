// The MemModule record: one installed memory module.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_MEMMODULE_FIELDS(X, R)                                                             \
  X(R, moduleSlot,   U32,  0, 4, "EISA slot of the board holding the module (0 system board)", \
    OPEN, {0, "system board"})                                                                 \
  X(R, moduleIndex,  U32,  4, 4, "position of the module on its board")                        \
  X(R, moduleSizeKB, U32,  8, 4, "size in KB")                                                 \
  X(R, moduleType,   U32, 12, 4, "1, 2, 3, 4 or 5 as the source tells",                        \
    CLOSED, {1, "listed by the ROM"}, {2, "processor board memory"}, {3, "single module"},     \
    {4, "double module"}, {5, "SIMM"})                                                         \
  X(R, moduleSpeed,  U32, 16, 4, "access time in ns, 0 not given",                             \
    OPEN, {0, "not given"})
// clang-format on
MVX_RECORD(MemModuleRecord, "MemModule", 20, MVX_MEMMODULE_FIELDS);

}  // namespace mvx
