// The Security and SystemBoard records of the vendor's system board.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_SECURITY_FIELDS(X, R)                                                  \
  X(R, assetText, TEXT,    0, 17, "asset text")                                    \
  X(R, reserved,  U8,     17,  1, "0")                                             \
  X(R, feature1,  SWITCH, 18,  1, "CMOS 0x13 bit 0x01")                            \
  X(R, feature2,  SWITCH, 19,  1, "CMOS 0x13 bit 0x02")                            \
  X(R, feature3,  SWITCH, 20,  1, "CMOS 0x13 bit 0x04")                            \
  X(R, feature4,  SWITCH, 21,  1, "CMOS 0x2C bit 0x20")                            \
  X(R, feature5,  SWITCH, 22,  1, "CMOS 0x13 bit 0x08")                            \
  X(R, feature6,  SWITCH, 23,  1, "peripheral chip register 0 (1 on chip type 1)") \
  X(R, feature7,  SWITCH, 24,  1, "peripheral chip second index / register 1")     \
  X(R, feature8,  SWITCH, 25,  1, "peripheral chip register 2")                    \
  X(R, feature9,  SWITCH, 26,  1, "port 0xC98 of peripheral chip register 3")      \
  X(R, feature10, SWITCH, 27,  1, "port 0xC99 of peripheral chip register 3")
// clang-format on
MVX_RECORD(SecurityRecord, "Security", 28, MVX_SECURITY_FIELDS);

// clang-format off
#define MVX_SYSTEMBOARD_FIELDS(X, R)                                                          \
  X(R, machineType,       HEX32,   0,   4, "machine type code (CMOS 0x24)")                   \
  X(R, systemId,          HEX32,   4,   4, "system identifier")                               \
  X(R, processorType,     HEX32,   8,   4, "processor type")                                  \
  X(R, systemName,        TEXT,   12, 256, "system name")                                     \
  X(R, cmosFlagState,     U8,    268,   1, "CMOS 0x28 bit 0x80",                              \
    CLOSED, {2, "CMOS 0x28 bit 0x80 set"}, {3, "CMOS 0x28 bit 0x80 clear"})                   \
  X(R, kestrelState,      U8,    269,   1, "ROM diagnostics or a Kestrel ROM date",           \
    CLOSED, {1, "no ROM diagnostics, no Kestrel ROM date"},                                   \
    {2, "ROM diagnostics or a Kestrel ROM date"})                                             \
  X(R, reserved,          U8,    270,   1, "0")                                               \
  X(R, kestrelRomDate,    YMD7,  271,   7, "Kestrel ROM date")                                \
  X(R, remoteBootSupport, U8,    278,   1, "firmware boot control",                           \
    CLOSED, {0, "not usable"}, {1, "firmware boot control usable"})                           \
  X(R, remoteSetsEnabled, U8,    279,   1, "remote SET requests",                             \
    CLOSED, {1, "disabled"}, {2, "enabled"})                                                  \
  X(R, formFactor,        U8,    280,   1, "form factor code",                                \
    OPEN, {1, "unknown"}, {7, "marked in ZTHCIM"})
// clang-format on
MVX_RECORD(SystemBoardRecord, "SystemBoard", 281, MVX_SYSTEMBOARD_FIELDS);

}  // namespace mvx
