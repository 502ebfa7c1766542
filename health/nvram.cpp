// The EISA configuration: the walk of the configuration buffer, the slot map,
// the slot, function and memory tables, and the Slot and Function records.
//
// The buffer is the registry's copy of the EISA non-volatile configuration,
// outside input like any other: every entry is checked to lie wholly inside
// it before a byte of it is read, whatever its counts say.
#include "health/nvram.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "health/agent_state.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace mvx {

SlotRecord* eisaSlotTable[kEisaTableRoom + 1] = {};
MVX_LOAD_STATE(eisaSlotTable);
EisaFunction* eisaFunctionTable[kEisaTableRoom + 1] = {};
MVX_LOAD_STATE(eisaFunctionTable);
EisaMemoryEntry** eisaMemoryTable = nullptr;
MVX_LOAD_STATE(eisaMemoryTable);
uint8_t memIndex = 0;
MVX_LOAD_STATE(memIndex);
EisaSlotMapEntry eisaSlotMap[kEisaSlotMapSize] = {};
MVX_LOAD_STATE(eisaSlotMap);

namespace {

template <class T>
void ClearTable(T** table, size_t room) {
  for (size_t i = 0; i < room && table[i] != nullptr; ++i) table[i] = nullptr;
}

// The records of each table in one heap block of the collection's (the
// memory table's block is the table itself), given back when the next
// collection begins; memoryRoom is the entries the memory block holds.
SlotRecord* slotBlock = nullptr;
MVX_LOAD_STATE(slotBlock);
EisaFunction* functionBlock = nullptr;
MVX_LOAD_STATE(functionBlock);
EisaMemoryEntry** memoryBlock = nullptr;
MVX_LOAD_STATE(memoryBlock);
uint32_t memoryRoom = 0;
MVX_LOAD_STATE(memoryRoom);

void ReleaseSlotRecords() {
  ClearTable(eisaSlotTable, kEisaTableRoom);
  if (slotBlock != nullptr) plat::HeapRelease(slotBlock);
  slotBlock = nullptr;
}

void ReleaseFunctionRecords() {
  ClearTable(eisaFunctionTable, kEisaTableRoom);
  if (functionBlock != nullptr) plat::HeapRelease(functionBlock);
  functionBlock = nullptr;
  if (memoryBlock != nullptr) plat::HeapRelease(memoryBlock);
  memoryBlock = nullptr;
  eisaMemoryTable = nullptr;
  memoryRoom = 0;
  memIndex = 0;
}

// Slot information (12 bytes) as the configuration data holds it.
constexpr uint32_t kSiReturnCode = 0;
constexpr uint32_t kSiReturnFlags = 1;
constexpr uint32_t kSiMajorRevision = 2;
constexpr uint32_t kSiMinorRevision = 3;
constexpr uint32_t kSiNumberFunctions = 6;
constexpr uint32_t kSiCompressedId = 8;

// Function information bytes read here.
constexpr uint8_t kFnFlagMemory = 0x02;
constexpr uint8_t kFnFlagFreeForm = 0x40;
constexpr uint32_t kFnMemoryEntries = 115;
constexpr uint32_t kMemoryEntrySize = 7;
constexpr uint32_t kMemoryEntriesPerFunction = 9;
constexpr uint8_t kMemoryMoreFollows = 0x80;
constexpr uint32_t kMemorySizeZero = 64u * 1024u * 1024u;  // a size field of 0

// ReturnFlags bits 4-5: the slot type.
constexpr uint8_t kSlotTypeExpansion = 0;
constexpr uint8_t kSlotTypeEmbedded = 1;
constexpr uint8_t kSlotTypeVirtual = 2;
uint8_t SlotTypeBits(uint8_t returnFlags) { return (returnFlags >> 4) & 0x03; }

// Slot map kinds.
constexpr uint8_t kKindNotPresent = 7;
constexpr uint8_t kKindDefault = 3;        // map read in mode 1
constexpr uint8_t kKindUndescribed = 0xFF;  // map read in mode 0
// A stored slotType is the kind plus 2, in a byte.
static_assert(records::Code<uint8_t>(SlotRecord_desc, "slotType", "slot map kind 3, the default") ==
                  kKindDefault + 2 &&
              records::Code<uint8_t>(SlotRecord_desc, "slotType", "slot map kind 0xFF") ==
                  static_cast<uint8_t>(kKindUndescribed + 2));
// Physical slots the map describes; entry 16 is kept at its start value.
constexpr uint32_t kMappedSlots = 16;

// Slots the collection walks.
constexpr uint32_t kSlotWalkEnd = 256;
constexpr uint32_t kVirtualSlotsFrom = 16;

// The ISA MAP function: keyword, value and room of the lookup.
constexpr char kIsaKeyword[] = "ISA";
constexpr char kMapValue[] = "MAP";
constexpr uint32_t kIsaMapRoom = 15;
constexpr uint8_t kMapByteSkip = 7;  // top three bits 111

// The board names a virtual naming slot carries in its functions.
constexpr char kNamingSlotId[] = "@@@FE00";
constexpr char kNameArrow[] = "->";

// The configuration revisions that FixEisaCfgVersion restates.
constexpr uint8_t kOldUtilityMajor = 1;
constexpr uint8_t kOldUtilityMinorFrom = 32;
constexpr uint32_t kOldUtilityOffset = 168;

// The vendor's system boards whose slot assignments are fixed.
constexpr uint8_t kFixedMapMaxMinor = 43;
struct FixedMapEntry {
  uint8_t physical;
  EisaSlotMapEntry entry;
};
struct FixedMap {
  const char* board;
  FixedMapEntry entries[5];
  uint32_t count;
};
constexpr FixedMap kFixedMaps[] = {
    {"MVX0601", {{8, {8, 3}}}, 1},
    {"MVX1501", {{8, {8, 3}}, {9, {11, 4}}, {10, {15, 4}}, {11, {9, 4}}, {12, {12, 2}}}, 5},
};

// Where an entry of logical slot `logical` starts in the buffer. 0x80 when
// the walk leaves the buffer before reaching it or the entry does not lie
// wholly inside it.
uint16_t FindSlotEntry(uint32_t logical, uint64_t* offset) {
  if (eisaBufPtr == nullptr) return kEisaNoBuffer;
  const uint64_t size = eisaBufSize;
  uint64_t at = kEisaHeaderSize;
  for (uint32_t slot = 0;; ++slot) {
    if (at + kEisaSlotInfoSize > size) return kEisaNoSuchSlot;
    if (slot == logical) {
      *offset = at;
      return kEisaOk;
    }
    const uint8_t* entry = eisaBufPtr + at;
    at += kEisaSlotInfoSize;
    if (entry[kSiReturnCode] == 0)
      at += static_cast<uint64_t>(kEisaFunctionInfoSize) * entry[kSiNumberFunctions];
  }
}

// The slot entries that lie wholly inside the buffer, walked as
// FindSlotEntry walks them: an entry of logical slot n is found exactly when
// n is below this count (at most 256).
uint32_t SlotEntriesInBuffer() {
  const uint64_t size = eisaBufSize;
  uint64_t at = kEisaHeaderSize;
  uint32_t count = 0;
  while (count < kSlotWalkEnd && at + kEisaSlotInfoSize <= size) {
    const uint8_t* entry = eisaBufPtr + at;
    at += kEisaSlotInfoSize;
    if (entry[kSiReturnCode] == 0)
      at += static_cast<uint64_t>(kEisaFunctionInfoSize) * entry[kSiNumberFunctions];
    ++count;
  }
  return count;
}

// The logical slot of a physical one through the slot map: 0xEE when the map
// marks it as not present. Slots 16 and above are logical numbers already.
uint16_t TranslateSlot(uint32_t slot, uint32_t* logical, uint8_t* kind) {
  if (slot >= kMappedSlots) {
    *logical = slot;
    return kEisaOk;
  }
  const EisaSlotMapEntry& entry = eisaSlotMap[slot];
  if (entry.slotKind == kKindNotPresent) return kEisaNotPresent;
  if (kind != nullptr) *kind = entry.slotKind;
  *logical = entry.logicalSlot;
  return kEisaOk;
}

// A function's type string as text: at most 80 characters, NUL-terminated.
void CopyTypeString(const uint8_t* info, char (&out)[kFnTypeStringSize + 1]) {
  const char* text = reinterpret_cast<const char*>(info + kFnTypeString);
  const size_t length = strnlen(text, kFnTypeStringSize);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Copies NUL-terminated `text` into a fixed text field, cut to its room less
// the NUL, the rest zero.
template <size_t N>
void SetText(records::Text<N>& field, const char* text) {
  field.fill('\0');
  const size_t length = strnlen(text, N - 1);
  std::memcpy(field.data(), text, length);
}

// "%02d.%02d" of a configuration revision. The field has room for two
// digits on each side; a number of 100 or more is shown as 99. With both
// numbers held to 0..99 the text is always five characters, written here
// digit by digit rather than through the formatter (once for every slot).
void SetRevision(records::Text<6>& field, uint32_t major, uint32_t minor) {
  const uint32_t a = major > 99 ? 99u : major;
  const uint32_t b = minor > 99 ? 99u : minor;
  const char text[6] = {static_cast<char>('0' + a / 10), static_cast<char>('0' + a % 10), '.',
                        static_cast<char>('0' + b / 10), static_cast<char>('0' + b % 10), '\0'};
  SetText(field, text);
}

// The 12 slot information bytes, which a record holds unchanged from its
// ReturnCode field on.
void SetSlotInfo(SlotRecord& record, const uint8_t* info) {
  std::memcpy(reinterpret_cast<uint8_t*>(&record) + offsetof(SlotRecord, ReturnCode), info,
              kEisaSlotInfoSize);
}
static_assert(offsetof(SlotRecord, CompressedId) - offsetof(SlotRecord, ReturnCode) == kSiCompressedId);

// The pointer array and the entries of the memory table share one block:
// `room` + 1 pointers, then `room` entries.
size_t MemoryBlockSize(uint32_t room) {
  return (static_cast<size_t>(room) + 1) * sizeof(EisaMemoryEntry*) +
         room * sizeof(EisaMemoryEntry);
}
static_assert(alignof(EisaMemoryEntry) <= alignof(EisaMemoryEntry*));

// Hexadecimal value of up to `count` characters, stopping at the first one
// that is not a hexadecimal digit.
uint16_t HexValue(const char* text, size_t count) {
  uint16_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[i];
    uint16_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint16_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint16_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint16_t>(c - 'a' + 10);
    } else {
      break;
    }
    value = static_cast<uint16_t>((value << 4) | digit);
  }
  return value;
}

// The manufacturer code's length in a board identifier text.
constexpr size_t kManufacturerCodeLength = 3;
constexpr size_t kProductDigits = 4;

}  // namespace

uint16_t ReadSlotInfo(uint32_t slot, uint8_t* info, uint8_t* kind) {
  if (eisaBufPtr == nullptr) return kEisaNoBuffer;
  uint32_t logical = 0;
  uint16_t code = TranslateSlot(slot, &logical, kind);
  if (code != kEisaOk) return code;
  uint64_t at = 0;
  code = FindSlotEntry(logical, &at);
  if (code != kEisaOk) return code;
  if (eisaBufPtr[at + kSiReturnCode] != 0) return kEisaEmptySlot;
  if (info != nullptr) std::memcpy(info, eisaBufPtr + at, kEisaSlotInfoSize);
  return kEisaOk;
}

uint16_t ReadFunctionInfo(uint32_t slot, uint32_t function, uint8_t* info) {
  if (eisaBufPtr == nullptr) return kEisaNoBuffer;
  uint32_t logical = 0;
  uint16_t code = TranslateSlot(slot, &logical, nullptr);
  if (code != kEisaOk) return code;
  uint64_t at = 0;
  code = FindSlotEntry(logical, &at);
  if (code != kEisaOk) return code;
  const uint8_t* entry = eisaBufPtr + at;
  if (entry[kSiReturnCode] != 0 || function >= entry[kSiNumberFunctions])
    return kEisaNoSuchFunction;
  const uint64_t from = at + kEisaSlotInfoSize + static_cast<uint64_t>(function) * kEisaFunctionInfoSize;
  // A slot whose functions run past the end of the buffer: the walk left it.
  if (from + kEisaFunctionInfoSize > eisaBufSize) return kEisaNoSuchSlot;
  if (info != nullptr) std::memcpy(info, eisaBufPtr + from, kEisaFunctionInfoSize);
  return kEisaOk;
}

uint32_t ParseEisaTypeString(const char* text, const char* keyword, int lenient, char* out,
                             uint32_t size) {
  // The room is one byte; a room of 0 leaves nowhere even for the NUL.
  const auto room = static_cast<uint8_t>(size);
  if (text == nullptr || keyword == nullptr || out == nullptr || room == 0) return 1;
  const char* found = std::strstr(text, keyword);
  if (found == nullptr) return 1;
  const char* value = found + std::strlen(keyword);
  if (*value == ';' && lenient != 1) return 1;
  if (*value == ',' || *value == '=' || *value == ';') ++value;
  size_t length = std::strcspn(value, ",;");
  if (length > static_cast<size_t>(room) - 1) length = static_cast<size_t>(room) - 1;
  std::memcpy(out, value, length);
  out[length] = '\0';
  return 0;
}

// An entry the map marks as not present keeps its own number as logical
// slot; it is no physical slot of anything and is passed over.
uint8_t GetPhysicalSlotNumber(uint32_t logical) {
  if (logical > kMappedSlots) return static_cast<uint8_t>(logical);
  for (uint32_t physical = 0; physical < kMappedSlots; ++physical) {
    const EisaSlotMapEntry& entry = eisaSlotMap[physical];
    if (entry.slotKind != kKindNotPresent && entry.logicalSlot == logical)
      return static_cast<uint8_t>(physical);
  }
  return 0;
}

void UncompressEisaId(const uint8_t* compressed, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t packed = (static_cast<uint32_t>(compressed[0]) << 8) | compressed[1];
  out[0] = static_cast<char>(0x40 + ((packed >> 10) & 0x1F));
  out[1] = static_cast<char>(0x40 + ((packed >> 5) & 0x1F));
  out[2] = static_cast<char>(0x40 + (packed & 0x1F));
  out[3] = kHex[compressed[2] >> 4];
  out[4] = kHex[compressed[2] & 0x0F];
  out[5] = kHex[compressed[3] >> 4];
  out[6] = kHex[compressed[3] & 0x0F];
  out[7] = '\0';
}

uint16_t BoardProduct(const SlotRecord& slot) {
  const size_t length = strnlen(slot.boardId.data(), slot.boardId.size());
  if (length <= kManufacturerCodeLength) return 0;
  const size_t digits = length - kManufacturerCodeLength;
  return HexValue(slot.boardId.data() + kManufacturerCodeLength,
                  digits < kProductDigits ? digits : kProductDigits);
}

uint16_t SystemBoardProduct() {
  return eisaSlotTable[0] != nullptr ? BoardProduct(*eisaSlotTable[0]) : 0;
}

Status ReadEisaSlotMap(int mode) {
  const uint8_t kind = mode == 1 ? kKindDefault : kKindUndescribed;
  for (uint32_t physical = 0; physical < kMappedSlots; ++physical)
    eisaSlotMap[physical] = {static_cast<uint8_t>(physical), kind};
  eisaSlotMap[kMappedSlots] = {0, 0};
  if (mode == 0) return kOk;

  uint8_t slotInfo[kEisaSlotInfoSize];
  uint8_t slotKind = 0;
  if (ReadSlotInfo(0, slotInfo, &slotKind) != kEisaOk) return kFailed;

  uint8_t function[kEisaFunctionInfoSize];
  bool found = false;
  for (uint32_t f = slotInfo[kSiNumberFunctions]; f-- > 0;) {
    if (ReadFunctionInfo(0, f, function) != kEisaOk) return kFailed;
    char type[kFnTypeStringSize + 1];
    CopyTypeString(function, type);
    char value[kIsaMapRoom];
    if (ParseEisaTypeString(type, kIsaKeyword, 1, value, sizeof value) == 0 &&
        std::strcmp(value, kMapValue) == 0 && (function[kFnFunctionFlags] & kFnFlagFreeForm) != 0) {
      found = true;
      break;
    }
  }
  if (!found) return kFailed;

  for (uint32_t physical = 1; physical < kMappedSlots; ++physical)
    eisaSlotMap[physical].slotKind = kKindNotPresent;
  for (uint32_t logical = 1; logical < kMappedSlots; ++logical) {
    const uint8_t byte = function[kFnFreeFormData + logical - 1];
    const auto mapKind = static_cast<uint8_t>(byte >> 5);
    if (mapKind == kMapByteSkip) continue;
    uint32_t physical = byte & 0x1F;
    if (physical == 0) physical = logical;
    // The map ends at entry 16: a byte naming a slot beyond it maps nothing,
    // and its logical slot keeps no physical slot.
    if (physical >= kEisaSlotMapSize) continue;
    eisaSlotMap[physical] = {static_cast<uint8_t>(logical), mapKind};
  }
  return kOk;
}

void FixMorvexEisaSlotMap() {
  uint8_t info[kEisaSlotInfoSize];
  uint8_t kind = 0;
  if (ReadSlotInfo(0, info, &kind) != kEisaOk) return;
  if (info[kSiMinorRevision] > kFixedMapMaxMinor) return;
  char board[8];
  UncompressEisaId(info + kSiCompressedId, board);
  for (const FixedMap& map : kFixedMaps) {
    if (std::strcmp(board, map.board) != 0) continue;
    for (uint32_t i = 0; i < map.count; ++i) eisaSlotMap[map.entries[i].physical] = map.entries[i].entry;
  }
}

// The table is rebuilt from empty on every collection (a start after a stop
// collects again).
Status ReadEisaSlotInformation(int includeVirtual) {
  ReleaseSlotRecords();
  eisaSlotTable[0] = nullptr;
  if (eisaBufPtr == nullptr) return kOk;
  // Room for every record the walk can make: a slot below 16 reaches an
  // entry through the map (16 records at most), a slot from 16 on is the
  // entry of its own number, found only when the buffer holds it.
  const uint32_t entries = SlotEntriesInBuffer();
  const uint32_t room = entries > kMappedSlots ? entries : kMappedSlots;
  Status status = AllocateHeapMemory(room * static_cast<uint32_t>(sizeof(SlotRecord)), &slotBlock);
  if (status != kOk) return status;
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < kSlotWalkEnd && count < room; ++slot) {
    uint8_t info[kEisaSlotInfoSize] = {};
    // Slots above the map's are not described by it: kind 3 (slot type 5).
    uint8_t kind = kKindDefault;
    const uint16_t code = ReadSlotInfo(slot, info, &kind);
    if (code == kEisaNotPresent) continue;
    if (code != kEisaOk && code != kEisaEmptySlot) break;

    if (code == kEisaOk) {
      if (SlotTypeBits(info[kSiReturnFlags]) == kSlotTypeVirtual && includeVirtual != 1) continue;
    } else {
      // An empty slot's entry carries no flags of its own: it is never taken
      // for a virtual device. It is listed only where the map describes a
      // physical slot for it; slots from 16 on are no physical slots.
      if (kind == kKindUndescribed || slot >= kVirtualSlotsFrom) continue;
      info[kSiReturnCode] = kEisaEmptySlot;  // the other bytes stay 0
    }

    SlotRecord& record = slotBlock[count];
    std::memset(&record, 0, sizeof record);
    record.slotNumber = static_cast<uint8_t>(slot);
    SetSlotInfo(record, info);
    UncompressEisaId(info + kSiCompressedId, record.boardId.data());
    SetRevision(record.cfgRevision, info[kSiMajorRevision], info[kSiMinorRevision]);
    record.slotType = kind;
    if (code == kEisaEmptySlot) {
      record.nameSource = kNameSourceFinal;
      SetText(record.boardName, txtEmptyEisaBoardName);
      record.boardId[0] = '\0';
    } else {
      const uint8_t type = SlotTypeBits(info[kSiReturnFlags]);
      if (type == kSlotTypeExpansion || type == kSlotTypeEmbedded) {
        record.nameSource = kNameSourceGeneric;
        SetText(record.boardName, txtGenericEisaBoardName);
      } else {
        record.nameSource = kNameSourceNone;
      }
    }

    eisaSlotTable[count++] = &record;
  }
  eisaSlotTable[count] = nullptr;
  return kOk;
}

// Rebuilds the function and memory tables from empty: the function records
// first, in one block with room for every function the slot records count,
// then the memory entries of those functions, in one block with room for
// the most they can hold.
Status ReadEisaFunctionInformation() {
  ReleaseFunctionRecords();
  size_t room = 0;
  for (size_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s)
    room += eisaSlotTable[s]->NumberFunctions;
  if (room > kEisaTableRoom) room = kEisaTableRoom;
  if (room != 0) {
    const Status status = AllocateHeapMemory(static_cast<uint32_t>(room * sizeof(EisaFunction)),
                                             &functionBlock);
    if (status != kOk) return status;
  }

  uint32_t count = 0;
  uint32_t withMemory = 0;
  for (size_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s) {
    const SlotRecord& slot = *eisaSlotTable[s];
    const uint8_t functions = slot.NumberFunctions;
    for (uint32_t f = 0; f < functions; ++f) {
      // The table holds 256 functions; the ones beyond are not collected.
      if (count == room) break;
      uint8_t info[kEisaFunctionInfoSize];
      if (ReadFunctionInfo(slot.slotNumber, f, info) != kEisaOk) continue;

      EisaFunction& record = functionBlock[count];
      std::memset(&record, 0, sizeof record);
      record.slotNumber = slot.slotNumber;
      record.functionNumber = static_cast<uint8_t>(f);
      CopyTypeString(info, record.typeString);
      std::memcpy(record.functionInfo, info, sizeof info);
      eisaFunctionTable[count++] = &record;
      if ((info[kFnFunctionFlags] & kFnFlagMemory) != 0) ++withMemory;
    }
  }
  eisaFunctionTable[count] = nullptr;

  const uint64_t entries = static_cast<uint64_t>(withMemory) * kMemoryEntriesPerFunction;
  const auto entryRoom =
      static_cast<uint32_t>(entries < kEisaMemoryRoom ? entries : kEisaMemoryRoom);
  void* block = nullptr;
  const Status status =
      AllocateHeapMemory(static_cast<uint32_t>(MemoryBlockSize(entryRoom)), &block);
  if (status != kOk) return status;
  memoryBlock = static_cast<EisaMemoryEntry**>(block);
  memoryBlock[0] = nullptr;
  memoryRoom = entryRoom;
  eisaMemoryTable = memoryBlock;
  for (uint32_t i = 0; i < count; ++i) {
    const EisaFunction& function = *eisaFunctionTable[i];
    ReadEisaMemoryInformation(function.slotNumber, function.functionNumber, function.functionInfo);
  }
  return kOk;
}

void ReleaseEisaTables() {
  ReleaseSlotRecords();
  ReleaseFunctionRecords();
}

Status ReadEisaMemoryInformation(uint32_t /*slot*/, uint32_t /*function*/, const uint8_t* information) {
  if ((information[kFnFunctionFlags] & kFnFlagMemory) == 0) return kOk;
  // Only into the block the function collection made room in.
  if (memoryBlock == nullptr || eisaMemoryTable != memoryBlock) return kOk;
  EisaMemoryEntry* const entries =
      reinterpret_cast<EisaMemoryEntry*>(memoryBlock + static_cast<size_t>(memoryRoom) + 1);
  for (uint32_t k = 0; k < kMemoryEntriesPerFunction; ++k) {
    const uint8_t* config = information + kFnMemoryEntries + k * kMemoryEntrySize;
    // The room is at most 255 entries (memIndex counts in one byte): the
    // entries beyond are not kept.
    if (memIndex == memoryRoom) return kOk;

    EisaMemoryEntry* entry = &entries[memIndex];
    const uint32_t start = config[2] | (static_cast<uint32_t>(config[3]) << 8) |
                           (static_cast<uint32_t>(config[4]) << 16);
    const uint32_t sizeKb = config[5] | (static_cast<uint32_t>(config[6]) << 8);
    entry->startAddress = start * 256u;
    entry->sizeBytes = sizeKb == 0 ? kMemorySizeZero : sizeKb * 1024u;
    entry->memoryType = (config[0] >> 3) & 0x03;
    entry->readWrite = config[0] & 0x01;
    memoryBlock[memIndex + 1] = nullptr;
    memoryBlock[memIndex] = entry;
    ++memIndex;

    if ((config[0] & kMemoryMoreFollows) == 0) break;
  }
  return kOk;
}

void FixEisaCfgVersion() {
  for (size_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s) {
    SlotRecord& slot = *eisaSlotTable[s];
    const uint8_t major = slot.MajorRevision;
    const uint8_t minor = slot.MinorRevision;
    if (major != kOldUtilityMajor || minor < kOldUtilityMinorFrom) continue;
    const uint32_t revision = minor + kOldUtilityOffset;
    SetRevision(slot.cfgRevision, revision / 100, revision % 100);
  }
}

void ReadEisaBoardNamesFromVirtualSlot() {
  uint32_t namingSlot = kSlotWalkEnd;
  for (uint32_t slot = kVirtualSlotsFrom; slot < kSlotWalkEnd; ++slot) {
    uint8_t info[kEisaSlotInfoSize];
    if (ReadSlotInfo(slot, info, nullptr) != kEisaOk) return;
    char id[8];
    UncompressEisaId(info + kSiCompressedId, id);
    if (std::strcmp(id, kNamingSlotId) == 0) {
      namingSlot = slot;
      break;
    }
  }
  if (namingSlot == kSlotWalkEnd) return;

  uint32_t next = 0;
  for (size_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s) {
    SlotRecord& slot = *eisaSlotTable[s];
    if (slot.nameSource != kNameSourceGeneric && slot.nameSource != kNameSourceCompany) continue;
    uint8_t info[kEisaFunctionInfoSize];
    if (ReadFunctionInfo(namingSlot, next, info) != kEisaOk) continue;
    char type[kFnTypeStringSize + 1];
    CopyTypeString(info, type);
    const char* arrow = std::strstr(type, kNameArrow);
    if (arrow == nullptr) continue;
    SetText(slot.boardName, arrow + std::strlen(kNameArrow));
    slot.nameSource = kNameSourceVirtualSlot;
    ++next;
  }
}

namespace {

// The key a table's records go to: `given` when the caller holds it open,
// else created under hkey_base into *own.
Status EisaTableKey(plat::RegKey given, KeyRow row, HeldKey* own, plat::RegKey* key) {
  if (given != nullptr) {
    *key = given;
    return kOk;
  }
  const Status created = Create_storekey(hkey_base, KeyPath(row), own);
  *key = own->get();
  return created;
}

}  // namespace

Status initEisa(plat::RegKey slotKey, plat::RegKey functionKey) {
  char name[32];
  // Each key is opened once, before its first record, for all its records.
  HeldKey own;
  plat::RegKey key = nullptr;
  Status opened = kOk;
  for (size_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s) {
    SlotRecord& slot = *eisaSlotTable[s];
    slot.slotType = static_cast<uint8_t>(slot.slotType + 2);
    if (s == 0) opened = EisaTableKey(slotKey, kRowEisaSlot, &own, &key);
    if (opened != kOk) return opened;
    InstanceValueName(AgentValueName(kRowEisaSlot), slot.slotNumber, name, sizeof name);
    const Status status = plat::RegistrySetValue(key, name, plat::kRegBinary,
                                                 reinterpret_cast<const uint8_t*>(&slot), sizeof slot);
    if (status != kOk) return status;
  }
  for (size_t i = 0; i < kEisaTableRoom && eisaFunctionTable[i] != nullptr; ++i) {
    const EisaFunction& function = *eisaFunctionTable[i];
    FunctionRecord record;
    record.slotNumber = function.slotNumber;
    record.functionNumber = function.functionNumber;
    std::memcpy(record.functionInfo.data(), function.functionInfo, sizeof function.functionInfo);
    if (i == 0) opened = EisaTableKey(functionKey, kRowEisaFunction, &own, &key);
    if (opened != kOk) return opened;
    InstanceValueName(AgentValueName(kRowEisaFunction), static_cast<uint32_t>(i), name, sizeof name);
    const Status status = plat::RegistrySetValue(key, name, plat::kRegBinary,
                                                 reinterpret_cast<const uint8_t*>(&record),
                                                 sizeof record);
    if (status != kOk) return status;
  }
  return kOk;
}

}  // namespace mvx
