// Standard ISA equipment (CMOS image, memory sizes, system ROM, keyboard,
// video, floppy and fixed disks, serial and parallel ports) and the processor
// and coprocessor readers.
//
// Each reader fills one in-memory record or one table of records of
// health/inventory_state.h: heap blocks from AllocateHeapMemory that the
// inventory writer stores and releases. Tables are arrays of record pointers ended by their first null entry; a
// reader never stores more records than its table holds before the end mark.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"

namespace mvx {

// Physical addresses of the BIOS data area and of the system ROM facts read
// here.
inline constexpr uint32_t kBiosDataArea = 0x400;
inline constexpr uint32_t kBiosDataAreaSize = 256;
inline constexpr uint32_t kBdaSerialPorts = 0x400;    // four 16-bit base addresses
inline constexpr uint32_t kBdaParallelPorts = 0x408;  // three 16-bit base addresses
inline constexpr uint32_t kBdaVideoByte = 0x487;
inline constexpr uint32_t kBdaKeyboardByte = 0x496;
inline constexpr uint32_t kRomVersionLetter = 0xFFFE4;
inline constexpr uint32_t kRomVersionNumber = 0xFFFE7;
inline constexpr uint32_t kRomFamilyType = 0xFFFE8;   // two characters
inline constexpr uint32_t kRomDateAddress = 0xFFFF5;  // eight characters, MM/DD/YY
inline constexpr uint32_t kFixedDiskParameters = 0xFE401;  // 16-byte entries from type 1
inline constexpr uint32_t kFixedDiskEntrySize = 16;

// CMOS registers read here.
inline constexpr uint32_t kCmosFloppyTypes = 0x10;
inline constexpr uint32_t kCmosFixedTypes = 0x12;
inline constexpr uint32_t kCmosEquipment = 0x14;
inline constexpr uint32_t kCmosBaseMemoryLow = 0x15;
inline constexpr uint32_t kCmosBaseMemoryHigh = 0x16;
inline constexpr uint32_t kCmosExtMemoryLow = 0x17;
inline constexpr uint32_t kCmosExtMemoryHigh = 0x18;
inline constexpr uint32_t kCmosFixedExtType0 = 0x19;
inline constexpr uint32_t kCmosFixedExtType1 = 0x1A;
inline constexpr uint32_t kCmosFixedType2 = 0x1B;
inline constexpr uint32_t kCmosFixedType3 = 0x1C;
// Registers 55 to 63 are stored as 0xFF.
inline constexpr uint32_t kCmosMaskedFrom = 55;

// Fills attrIsaCmosRaw from the health driver (zeros when the request fails)
// and sets registers 55 to 63 to 0xFF.
void ReadIsaCmos();

// Every reader below returns 0, or the status of a failed AllocateHeapMemory
// (records already stored stay in their tables).

// gSys_mem from the CMOS; with isEisa nonzero the total is recounted from the
// EISA memory entries.
Status ReadMemoryInfo(uint32_t isEisa);
// gRom and romDate from the BIOS data area and the system ROM.
Status ReadRomInfo();
Status ReadKeyboardInfo();
Status ReadVideoInfo();
Status ReadFloppyDiskInfo();
// The CMOS type of fixed disk `driveIndex` (0 to 3); 0 for none or another index.
uint32_t GetFixedDiskType(uint32_t driveIndex);
Status ReadFixedDiskInfo();
Status ReadSerialPortInfo();
Status ReadParallelPortInfo();

// gCpu_tbl from the EISA functions that name a processor.
Status ReadProcessorInfo();
// On the dual-processor boards 0101 and 0109, puts the processor of the
// primary processor slot first. Always 0.
Status ReadBrontisCpus();
// gFpu_tbl from the functions that name a coprocessor in a processor's slot.
Status ReadCoprocessorInfo();

}  // namespace mvx
