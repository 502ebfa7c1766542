// The MemModule record: one installed memory module.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_MEMMODULE_FIELDS(X, R)                                                             \
  X(R, moduleSlot,   U32,  0, 4, "EISA slot of the board holding the module",                  \
    OPEN, {0, "system board"})                                                                 \
  X(R, moduleIndex,  U32,  4, 4, "position of the module on its board")                        \
  X(R, moduleSizeKB, U32,  8, 4, "size in KB")                                                 \
  X(R, moduleType,   U32, 12, 4, "where the module was found",                                 \
    CLOSED, {1, "listed by the ROM"}, {2, "processor board memory"}, {3, "single module"},     \
    {4, "double module"}, {5, "SIMM"})                                                         \
  X(R, moduleSpeed,  U32, 16, 4, "access time in ns",                                          \
    OPEN, {0, "not given"})
// clang-format on
MVX_RECORD(MemModuleRecord, "MemModule", 20, MVX_MEMMODULE_FIELDS);

}  // namespace mvx
