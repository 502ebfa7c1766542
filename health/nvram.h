// The EISA configuration: slot and function collection, the slot map, and the
// lookups other readers use on the configuration buffer (eisaBufPtr).
#pragma once

#include <cstdint>

#include "health/records/eisa.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

inline constexpr uint32_t kEisaTableRoom = 256;   // records, plus the empty end entry
inline constexpr uint32_t kEisaSlotInfoSize = 12;
inline constexpr uint32_t kEisaFunctionInfoSize = 320;
inline constexpr uint32_t kEisaHeaderSize = 32;

// Function information offsets read by several readers.
inline constexpr uint32_t kFnCompressedId = 0;
inline constexpr uint32_t kFnFunctionFlags = 34;
inline constexpr uint32_t kFnTypeString = 35;
inline constexpr uint32_t kFnTypeStringSize = 80;
inline constexpr uint32_t kFnFreeFormLength = 115;
inline constexpr uint32_t kFnFreeFormData = 116;

// Lookup result codes.
inline constexpr uint16_t kEisaOk = 0;
inline constexpr uint16_t kEisaNoBuffer = 1;
inline constexpr uint16_t kEisaNoSuchSlot = 0x80;
inline constexpr uint16_t kEisaNoSuchFunction = 0x81;
inline constexpr uint16_t kEisaEmptySlot = 0x83;
inline constexpr uint16_t kEisaNotPresent = 0xEE;

// In-memory function record.
struct EisaFunction {
  uint8_t slotNumber;
  uint8_t functionNumber;
  char typeString[kFnTypeStringSize + 1];  // NUL-terminated
  uint8_t functionInfo[kEisaFunctionInfoSize];
};

struct EisaMemoryEntry {
  uint32_t startAddress;
  uint32_t sizeBytes;
  uint8_t memoryType;  // 0 system, 1 expanded, 2 virtual, 3 other
  uint8_t readWrite;   // 1 read/write
};

struct EisaSlotMapEntry {
  uint8_t logicalSlot;
  uint8_t slotKind;  // 7: no such physical slot
};

// Tables end at their first null entry.
extern SlotRecord* eisaSlotTable[kEisaTableRoom + 1];
extern EisaFunction* eisaFunctionTable[kEisaTableRoom + 1];
extern EisaMemoryEntry** eisaMemoryTable;  // heap array grown one entry at a time
extern uint8_t memIndex;
extern EisaSlotMapEntry eisaSlotMap[17];

uint16_t ReadSlotInfo(uint32_t slot, uint8_t* info /*12 bytes*/, uint8_t* kind);
uint16_t ReadFunctionInfo(uint32_t slot, uint32_t function, uint8_t* info /*320 bytes*/);
// 0 found, 1 not found. `out` has `size` bytes of room (at least 1).
uint32_t ParseEisaTypeString(const char* text, const char* keyword, int lenient, char* out,
                             uint32_t size);
uint8_t GetPhysicalSlotNumber(uint32_t logical);
void UncompressEisaId(const uint8_t* compressed /*4 bytes*/, char* out /*8 bytes*/);

// The system board's product number: the four characters of the first slot
// record's boardId after its manufacturer code, read as hexadecimal; 0 when
// there are no slot records.
uint16_t SystemBoardProduct();
// The product number of a slot record's boardId in the same way.
uint16_t BoardProduct(const SlotRecord& slot);

Status ReadEisaSlotMap(int mode);
void FixMorvexEisaSlotMap();
Status ReadEisaSlotInformation(int includeVirtual);
Status ReadEisaFunctionInformation();
Status ReadEisaMemoryInformation(uint32_t slot, uint32_t function, const uint8_t* information);
void FixEisaCfgVersion();
void ReadEisaBoardNamesFromVirtualSlot();
Status initEisa();

}  // namespace mvx
