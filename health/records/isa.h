// Records of the standard AT-class equipment: memory sizes, the system ROM,
// keyboard, video, floppy and fixed disks, serial and parallel ports, and the
// raw CMOS image.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_CMOS_FIELDS(X, R)                                                      \
  X(R, registers, BYTES, 0, 64, "CMOS registers 0 to 63; 55 to 63 stored as 0xFF")
// clang-format on
MVX_RECORD(IsaCmosRawRecord, "IsaCmosRaw", 64, MVX_CMOS_FIELDS);

// clang-format off
#define MVX_MEMORY_FIELDS(X, R)                        \
  X(R, baseMemoryKB,  U32, 0, 4, "base memory in KB")  \
  X(R, totalMemoryKB, U32, 4, 4, "total memory in KB")
// clang-format on
MVX_RECORD(MemoryRecord, "Memory", 8, MVX_MEMORY_FIELDS);

// clang-format off
#define MVX_SYSROM_FIELDS(X, R)                                                           \
  X(R, romText,      TEXT,    0, 256, "ROM date, family, version and type")               \
  X(R, biosDataArea, BYTES, 256, 256, "copy of the BIOS data area, physical 0x400-0x4FF")
// clang-format on
MVX_RECORD(SysRomRecord, "SysRom", 512, MVX_SYSROM_FIELDS);

// clang-format off
#define MVX_KEYBOARD_FIELDS(X, R)                   \
  X(R, keyboardText, TEXT, 0, 256, "keyboard kind")
// clang-format on
MVX_RECORD(KeyboardRecord, "Keyboard", 256, MVX_KEYBOARD_FIELDS);

// clang-format off
#define MVX_VIDEO_FIELDS(X, R)                         \
  X(R, videoText, TEXT, 0, 256, "video adapter class")
// clang-format on
MVX_RECORD(VideoRecord, "Video", 256, MVX_VIDEO_FIELDS);

// clang-format off
#define MVX_FLOPPY_FIELDS(X, R)                                \
  X(R, driveIndex, U32, 0, 4, "which drive",                   \
    CLOSED, {0, "first drive"}, {1, "second drive"})           \
  X(R, driveType,  U32, 4, 4, "CMOS drive type nibble plus 1")
// clang-format on
MVX_RECORD(FloppyRecord, "Floppy", 8, MVX_FLOPPY_FIELDS);

// clang-format off
#define MVX_FIXEDDISK_FIELDS(X, R)                                                    \
  X(R, driveIndex,      U32,  0, 4, "which drive")                                    \
  X(R, diskType,        U32,  4, 4, "drive type from CMOS")                           \
  X(R, cylinders,       U32,  8, 4, "cylinders from the ROM parameter table")         \
  X(R, heads,           U32, 12, 4, "heads from the ROM parameter table")             \
  X(R, sectorsPerTrack, U32, 16, 4, "sectors per track from the ROM parameter table") \
  X(R, capacityMB,      I32, 20, 4, "capacity in MB (512-byte sectors, truncated)")
// clang-format on
MVX_RECORD(FixedDiskRecord, "FixedDisk", 24, MVX_FIXEDDISK_FIELDS);

// Serial and parallel ports share one layout.
// clang-format off
#define MVX_PORT_FIELDS(X, R)                                                 \
  X(R, portIndex, U32,    0,   4, "position among the ports found, from 0")   \
  X(R, ioAddress, HEX32,  4,   4, "base I/O address from the BIOS data area") \
  X(R, portText,  TEXT,   8, 256, "empty text")
// clang-format on
MVX_RECORD(SerialRecord, "Serial", 264, MVX_PORT_FIELDS);
MVX_RECORD(ParallelRecord, "Parallel", 264, MVX_PORT_FIELDS);

}  // namespace mvx
