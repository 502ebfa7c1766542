// The inventory's shared state: the records and tables one reader collects
// and others read before the inventory writer (health/base.cpp) stores and
// releases them, and the facts of the machine the collection found.
//
// Tables are arrays of record pointers ended by their first null entry.
#pragma once

#include <cstdint>

#include "health/records/cpu.h"
#include "health/records/isa.h"
#include "health/records/sysboard.h"
#include "hlthif/hlthreq.h"

namespace mvx {

// Set by the inventory collection (health/base.cpp).
extern uint8_t isMorvexMachine;
extern char* configFileName;  // heap copy of the names-file setting, or null
extern uint8_t gConditionStdEq;  // the standard equipment condition

// Rooms of the tables, in entries including the end mark.
inline constexpr uint32_t kCpuTableRoom = 8;
inline constexpr uint32_t kFpuTableRoom = 8;
inline constexpr uint32_t kFloppyTableRoom = 4;
inline constexpr uint32_t kFixedTableRoom = 6;
inline constexpr uint32_t kSerialTableRoom = 6;
inline constexpr uint32_t kParallelTableRoom = 4;

// The ISA and processor records, collected by health/isainfo.cpp.
extern uint8_t attrIsaCmosRaw[kCmosImageSize];  // always present, never released
extern MemoryRecord* gSys_mem;
extern SysRomRecord* gRom;
extern KeyboardRecord* gKeyboard;
extern VideoRecord* gVideo;
extern FloppyRecord* gFloppy_tbl[kFloppyTableRoom];
extern FixedDiskRecord* gFixed_tbl[kFixedTableRoom];
extern SerialRecord* gSerial_tbl[kSerialTableRoom];
extern ParallelRecord* gParallel_tbl[kParallelTableRoom];
extern CpuRecord* gCpu_tbl[kCpuTableRoom];
extern FpuRecord* gFpu_tbl[kFpuTableRoom];

// The ROM date, MM/DD/YY, NUL-terminated; filled by ReadRomInfo.
inline constexpr uint32_t kRomDateLength = 8;
extern char romDate[kRomDateLength + 1];

static_assert(sizeof(attrIsaCmosRaw) == sizeof(IsaCmosRawRecord));

// The system board's records, collected by health/morvex_board.cpp.
extern SecurityRecord* gSecurity;
extern SystemBoardRecord* gSystemBoard;

}  // namespace mvx
