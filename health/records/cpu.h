// Processor and numeric coprocessor records, as the EISA configuration
// describes them.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_CPU_FIELDS(X, R)                                                                  \
  X(R, unitIndex, I32,    0,   4, "processor number, from 0")                                 \
  X(R, cpuSlot,   U32,    4,   4, "EISA slot of the processor's function")                    \
  X(R, cpuName,   TEXT,   8, 256, "processor type")                                           \
  X(R, cpuSpeed,  I32,  264,   4, "clock speed in MHz",                                       \
    OPEN, {0, "unknown"})                                                                     \
  X(R, cpuStep,   I32,  268,   4, "stepping",                                                 \
    OPEN, {0, "unknown"})                                                                     \
  X(R, cpuStatus, COND, 272,   1, "processor status, not known until the processor status is read", \
    CLOSED, {1, "not known"}, {2, "working"}, {4, "failed"})
// clang-format on
MVX_RECORD(CpuRecord, "Cpu", 273, MVX_CPU_FIELDS);

// clang-format off
#define MVX_FPU_FIELDS(X, R)                                                     \
  X(R, cpuUnitIndex, I32,    0,   4, "processor number of the owning processor") \
  X(R, fpuIndex,     I32,    4,   4, "always 0")                                 \
  X(R, fpuSlot,      U32,    8,   4, "EISA slot of the owning processor")        \
  X(R, fpuName,      TEXT,  12, 256, "coprocessor type")                         \
  X(R, fpuSpeed,     I32,  268,   4, "clock speed in MHz",                       \
    OPEN, {0, "unknown"})                                                        \
  X(R, fpuType,      U8,   272,   1, "where the coprocessor is",                 \
    CLOSED, {2, "embedded in the processor"}, {3, "separate"})
// clang-format on
MVX_RECORD(FpuRecord, "Fpu", 273, MVX_FPU_FIELDS);

}  // namespace mvx
