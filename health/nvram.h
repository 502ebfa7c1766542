// The EISA configuration: slot and function collection, the slot map, and the
// lookups other readers use on the configuration buffer (eisaBufPtr).
#pragma once

#include <cstdint>

#include "health/records/eisa.h"
#include "mvxmgmt/common/status.h"
#include "platform/registry.h"

namespace mvx {

inline constexpr uint32_t kEisaTableRoom = 256;   // records, plus the empty end entry
inline constexpr uint32_t kEisaSlotInfoSize = 12;
inline constexpr uint32_t kEisaFunctionInfoSize = 320;
inline constexpr uint32_t kEisaHeaderSize = 32;
inline constexpr uint32_t kEisaSlotMapSize = 17;  // physical slots 0 to 16
inline constexpr uint32_t kEisaMemoryRoom = 255;  // memory entries, counted by memIndex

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
inline constexpr uint16_t kEisaEmptySlot =
    records::Code<uint16_t>(SlotRecord_desc, "ReturnCode", "empty slot");
inline constexpr uint16_t kEisaNotPresent = 0xEE;

// Where a Slot record's boardName came from (nameSource).
inline constexpr uint8_t kNameSourceGeneric =
    records::Code<uint8_t>(SlotRecord_desc, "nameSource", "generic name");
inline constexpr uint8_t kNameSourceCompany =
    records::Code<uint8_t>(SlotRecord_desc, "nameSource", "company found in the names file");
inline constexpr uint8_t kNameSourceVirtualSlot =
    records::Code<uint8_t>(SlotRecord_desc, "nameSource", "from the virtual slot");
inline constexpr uint8_t kNameSourceFinal =
    records::Code<uint8_t>(SlotRecord_desc, "nameSource", "final");
inline constexpr uint8_t kNameSourceNone =
    records::Code<uint8_t>(SlotRecord_desc, "nameSource", "no name");

inline constexpr char txtGenericEisaBoardName[] = "ISA/EISA Expansion Board";
inline constexpr char txtEmptyEisaBoardName[] = "(Empty)";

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

// Tables end at their first null entry. The records of each table are one
// heap block of the collection's (not a block each), kept until the next
// collection.
extern SlotRecord* eisaSlotTable[kEisaTableRoom + 1];
extern EisaFunction* eisaFunctionTable[kEisaTableRoom + 1];
// A heap array with room for the entries of the collected functions, made
// with them in one block; once it exists it always ends with an empty
// element (at position memIndex).
extern EisaMemoryEntry** eisaMemoryTable;
extern uint8_t memIndex;
extern EisaSlotMapEntry eisaSlotMap[kEisaSlotMapSize];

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

// The collection, in the order the inventory runs it.

// Sets map entries 0 to 15 to themselves (kind 3 with mode 1, 0xFF with mode
// 0) and entry 16 to its start value; with mode 1 then applies slot 0's ISA
// MAP function. 1 when slot 0 or its functions cannot be read or it has no
// ISA MAP function, else 0.
Status ReadEisaSlotMap(int mode);
// The fixed slot assignments of the boards MVX0601 and MVX1501.
void FixMorvexEisaSlotMap();
// Rebuilds eisaSlotTable from empty: 0, or the allocator's status (the
// table then empty).
Status ReadEisaSlotInformation(int includeVirtual);
// Rebuilds eisaFunctionTable and eisaMemoryTable from empty (memIndex 0): 0,
// or the allocator's status (with no block for the function records both
// tables stay empty; with none for the memory table there is no memory
// table).
Status ReadEisaFunctionInformation();
// Adds a function's memory entries to the table ReadEisaFunctionInformation
// made room for (nothing without one): 0.
Status ReadEisaMemoryInformation(uint32_t slot, uint32_t function, const uint8_t* information);
// Empties the three tables and gives their blocks back.
void ReleaseEisaTables();
void FixEisaCfgVersion();
void ReadEisaBoardNamesFromVirtualSlot();
// Writes the Slot and Function records under hkey_base: 0 or the status of
// the first failed write. Each table's records go through the key given for
// it, held open by the caller; without one (null), the key is created before
// its first record.
Status initEisa(plat::RegKey slotKey = nullptr, plat::RegKey functionKey = nullptr);

}  // namespace mvx
