// Slot and Function records of the EISA configuration.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_SLOT_FIELDS(X, R)                                                                         \
  X(R, slotNumber,          U8,    0,  1, "physical slot number (0 = system board)")                  \
  X(R, ReturnCode,          HEX8,  1,  1, "slot information return code",                             \
    OPEN, {0x00, "configured"}, {0x83, "empty slot"})                                                 \
  X(R, ReturnFlags,         HEX8,  2,  1, "bits 4-5: 0 expansion, 1 embedded, 2 virtual, 3 reserved") \
  X(R, MajorRevision,       U8,    3,  1, "configuration utility major revision")                     \
  X(R, MinorRevision,       U8,    4,  1, "configuration utility minor revision")                     \
  X(R, Checksum,            HEX16, 5,  2, "configuration file checksum")                              \
  X(R, NumberFunctions,     U8,    7,  1, "number of functions")                                      \
  X(R, FunctionInformation, HEX8,  8,  1, "combined function information")                            \
  X(R, CompressedId,        HEX32, 9,  4, "compressed board identifier as stored")                    \
  X(R, boardId,             TEXT, 13,  8, "board identifier")                                         \
  X(R, nameSource,          U8,   21,  1, "where the board's name comes from",                        \
    CLOSED, {0, "generic name"}, {1, "company found in the names file"},                              \
    {2, "from the virtual slot"}, {3, "final"}, {0xFF, "no name"})                                    \
  X(R, boardName,           TEXT, 22, 80, "board name")                                               \
  X(R, cfgRevision,         TEXT,102,  6, "configuration revision")                                   \
  X(R, slotType,            U8,  108,  1, "the slot's kind in the slot map",                          \
    CLOSED, {1, "slot map kind 0xFF"}, {2, "slot map kind 0"}, {3, "slot map kind 1"},                \
    {4, "slot map kind 2"}, {5, "slot map kind 3, the default"}, {6, "slot map kind 4"},              \
    {7, "slot map kind 5"}, {8, "slot map kind 6"})
// clang-format on
MVX_RECORD(SlotRecord, "Slot", 109, MVX_SLOT_FIELDS);

// clang-format off
#define MVX_FUNCTION_FIELDS(X, R)                                                \
  X(R, slotNumber,     U32,        0,   4, "physical slot number")               \
  X(R, functionNumber, U32,        4,   4, "function index within its slot")     \
  X(R, functionInfo,   BYTES,      8, 320, "function information as configured")
// clang-format on
MVX_RECORD(FunctionRecord, "Function", 328, MVX_FUNCTION_FIELDS);

}  // namespace mvx
