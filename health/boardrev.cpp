// Board revisions from the current and previous revision lists of the EISA
// configuration.
#include "health/boardrev.h"

#include <cstdio>
#include <cstring>

#include "health/errlog.h"
#include "health/loadstate.h"
#include "health/nvram.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/textfmt.h"
#include "platform/heap.h"

namespace mvx {

CurRevDateRecord* gSysBrdRev = nullptr;
MVX_LOAD_STATE(gSysBrdRev);
BoardRevRecord** gBrdRev = nullptr;
MVX_LOAD_STATE(gBrdRev);
uint32_t gRevIndex = 0;
MVX_LOAD_STATE(gRevIndex);

namespace {

// Part names.
constexpr char FS_SYSTEM_BOARD[] = "System Board";
constexpr char FS_SLOT[] = "Slot %d";
constexpr char FS_PROCESSOR[] = "Processor %d";
constexpr char FS_MEMORY[] = "Memory %d";
constexpr char FS_REVNUMBER[] = "%c%d";
constexpr char FS_REVLETTER[] = "%c%c";
// The names of a slot's own entry begin with one of these.
constexpr char kOwnEntrySlot[] = "Slot ";
constexpr char kOwnEntrySystem[] = "Syst";

// A list date: month, day and two-digit year, each of at least two digits
// (a precision of 2; C ignores a 0 flag beside it, so "%02.2d" prints the
// same).
constexpr char kRevisionDateFormat[] = "%.2d/%.2d/%.2d";
constexpr uint32_t kYearDigitsModulo = 100;

// Entry bytes.
constexpr uint32_t kEntryLength = 0;
constexpr uint32_t kEntryKind = 1;
constexpr uint32_t kEntryNumber = 2;
constexpr uint32_t kEntrySlotForm = 3;
constexpr uint32_t kEntrySlot = 4;
constexpr uint32_t kEntryRevision = 5;
constexpr uint8_t kKindSlot = 'S';
constexpr uint8_t kKindProcessor = 'P';
constexpr uint8_t kKindMemory = 'M';
constexpr uint8_t kSystemBoardNumber = 'Y';
constexpr uint8_t kSlotByteWhole = 0xFF;  // byte 4 is the slot number itself
constexpr uint8_t kFirstCharacterNumber = 0x30;

// The free-form data of a list function, never past its function
// information.
RevisionList ListOf(const EisaFunction* function) {
  if (function == nullptr) return {};
  constexpr uint32_t kRoom = kEisaFunctionInfoSize - kFnFreeFormData;
  const uint32_t length = function->functionInfo[kFnFreeFormLength];
  return {function->functionInfo + kFnFreeFormData, length < kRoom ? length : kRoom};
}

const EisaFunction* FindList(const char* type) {
  const size_t n = std::strlen(type);
  for (uint32_t f = 0; f < kEisaTableRoom && eisaFunctionTable[f] != nullptr; ++f)
    if (std::strncmp(eisaFunctionTable[f]->typeString, type, n) == 0) return eisaFunctionTable[f];
  return nullptr;
}

// The slot an entry's record names.
uint32_t SlotOfEntry(const uint8_t* entry) {
  const uint8_t kind = entry[kEntryKind];
  const uint8_t number = entry[kEntryNumber];
  if (kind == kKindSlot) return number == kSystemBoardNumber ? 0 : number;
  return entry[kEntrySlotForm] == kSlotByteWhole ? entry[kEntrySlot] : entry[kEntrySlot] >> 4;
}

// Calls `visit` with the decoded record of every entry of `slot`, in list
// order, until it returns false. An entry length of 0 ends the walk, and so
// does an entry whose bytes run past the list. Entries of other slots are
// passed over before they are decoded: the table walks both lists once for
// every slot.
template <class Visit>
void WalkList(const RevisionList& list, uint32_t slot, Visit visit) {
  if (list.data == nullptr) return;
  for (uint32_t offset = kRevisionDateSize; offset < list.length;) {
    const uint8_t* entry = list.data + offset;
    if (entry[kEntryLength] == 0 || list.length - offset < kRevisionEntrySize) return;
    if (SlotOfEntry(entry) == slot) {
      BoardRevRecord record{};
      ReadBoardRevFromFreeForm(entry, &record);
      if (!visit(record)) return;
    }
    offset += entry[kEntryLength];
  }
}

bool IsOwnEntry(const BoardRevRecord& record) {
  const char* name = record.partName.data();
  return std::strncmp(name, kOwnEntrySlot, sizeof kOwnEntrySlot - 1) == 0 ||
         std::strncmp(name, kOwnEntrySystem, sizeof kOwnEntrySystem - 1) == 0;
}

template <size_t N>
void SetText(records::Text<N>* field, const char* text) {
  field->fill('\0');
  FormatText(field->data(), N, "%s", text);
}

// "mm/dd/yy" of a list's date. The year field of the date reaches 127; only
// its last two digits are shown, so that the text keeps its eight
// characters.
void FormatDate(const RevisionList& list, records::Text<9>* field) {
  if (list.data == nullptr || list.length < kRevisionDateSize) return;
  uint8_t year = 0, month = 0, day = 0, hour = 0;
  char suffix[3];
  DecodeLogTime(list.data, &year, &month, &day, &hour, suffix);
  field->fill('\0');
  // The decoded fields hold 4, 5 and 7 bits.
  FormatText(field->data(), field->size(), kRevisionDateFormat, month & 0x0F, day & 0x1F,
                year % kYearDigitsModulo);
}

// Appends a record to gBrdRev: the array is replaced by one a pointer
// longer, so that it ends with its empty element at every step and is kept
// unchanged when an allocation fails.
Status AppendBoardRev(const BoardRevRecord& record) {
  BoardRevRecord* block = nullptr;
  Status status = AllocateHeapMemory(sizeof(BoardRevRecord), &block);
  if (status != kOk) return status;
  std::memcpy(block, &record, sizeof record);

  BoardRevRecord** grown = nullptr;
  status = AllocateHeapMemory((gRevIndex + 2) * sizeof(BoardRevRecord*), &grown);
  if (status != kOk) {
    plat::HeapRelease(block);
    return status;
  }
  if (gBrdRev != nullptr) {
    std::memcpy(grown, gBrdRev, gRevIndex * sizeof(BoardRevRecord*));
    plat::HeapRelease(gBrdRev);
  }
  grown[gRevIndex] = block;
  grown[gRevIndex + 1] = nullptr;
  gBrdRev = grown;
  ++gRevIndex;
  return kOk;
}

// The records of an earlier collection that stopped before they were
// written.
void ReleaseRevisions() {
  if (gSysBrdRev != nullptr) plat::HeapRelease(gSysBrdRev);
  gSysBrdRev = nullptr;
  if (gBrdRev != nullptr) {
    for (BoardRevRecord** p = gBrdRev; *p != nullptr; ++p) plat::HeapRelease(*p);
    plat::HeapRelease(gBrdRev);
  }
  gBrdRev = nullptr;
  gRevIndex = 0;
}

}  // namespace

void ReadBoardRevFromFreeForm(const uint8_t* entry, BoardRevRecord* record) {
  const uint8_t kind = entry[kEntryKind];
  const uint8_t number = entry[kEntryNumber];

  char* name = record->partName.data();
  const size_t room = record->partName.size();
  record->partName.fill('\0');
  if (kind == kKindSlot && number == kSystemBoardNumber) {
    FormatText(name, room, "%s", FS_SYSTEM_BOARD);
  } else if (kind == kKindSlot) {
    FormatText(name, room, FS_SLOT, number);
  } else {
    if (kind == kKindProcessor)
      FormatText(name, room, FS_PROCESSOR, number);
    else if (kind == kKindMemory)
      FormatText(name, room, FS_MEMORY, number);
    else if (number < kFirstCharacterNumber)
      FormatText(name, room, FS_REVNUMBER, kind, number);
    else
      FormatText(name, room, FS_REVLETTER, kind, number);
  }
  record->slotNumber = SlotOfEntry(entry);
  record->partIndex = kPartOwnEntry;
  record->currentRev = entry[kEntryRevision];
  record->previousRev = kNoPreviousRev;
}

void GetPrevRev(uint32_t slot, const RevisionList& previous, BoardRevRecord* record) {
  record->previousRev = kNoPreviousRev;
  WalkList(previous, slot, [&](const BoardRevRecord& old) {
    if (std::strncmp(old.partName.data(), record->partName.data(), record->partName.size()) != 0)
      return true;
    record->previousRev = old.currentRev;
    return false;
  });
}

Status SetMainRevEntry(uint32_t slot, const RevisionList& current, const RevisionList& previous,
                       bool* found) {
  *found = false;
  Status status = kOk;
  WalkList(current, slot, [&](BoardRevRecord record) {
    if (!IsOwnEntry(record)) return true;
    GetPrevRev(slot, previous, &record);
    record.slotNumber = GetPhysicalSlotNumber(slot);
    status = AppendBoardRev(record);
    *found = status == kOk;
    return false;
  });
  return status;
}

Status SetOtherRevEntries(uint32_t slot, const RevisionList& current, const RevisionList& previous) {
  Status status = kOk;
  uint32_t partIndex = 0;
  WalkList(current, slot, [&](BoardRevRecord record) {
    if (IsOwnEntry(record)) return true;
    GetPrevRev(slot, previous, &record);
    record.slotNumber = GetPhysicalSlotNumber(slot);
    record.partIndex = ++partIndex;
    status = AppendBoardRev(record);
    return status == kOk;
  });
  return status;
}

void SetRevisionDates(const RevisionList& current, const RevisionList& previous) {
  if (gSysBrdRev == nullptr) return;
  FormatDate(current, &gSysBrdRev->currentRevDate);
  FormatDate(previous, &gSysBrdRev->previousRevDate);
}

Status SetRevisionTable(const RevisionList& current, const RevisionList& previous) {
  for (uint32_t slot = 0; slot < kRevisionSlots; ++slot) {
    bool found = false;
    Status status = SetMainRevEntry(slot, current, previous, &found);
    if (status == kOk && found) status = SetOtherRevEntries(slot, current, previous);
    if (status != kOk) return status;
  }
  return kOk;
}

Status ReadMorvexBoardRevisions(int flag) {
  ReleaseRevisions();
  CurRevDateRecord* dates = nullptr;
  const Status allocated = AllocateHeapMemory(sizeof(CurRevDateRecord), &dates);
  if (allocated != kOk) return allocated;
  gSysBrdRev = dates;
  SetText(&dates->currentRevDate, kNoRevisionDate);
  SetText(&dates->previousRevDate, kNoRevisionDate);
  if (flag != 1) return kOk;

  const EisaFunction* currentFunction = FindList(kCurrentRevisionType);
  if (currentFunction == nullptr) return kOk;
  const RevisionList current = ListOf(currentFunction);
  const RevisionList previous = ListOf(FindList(kPreviousRevisionType));

  SetRevisionDates(current, previous);
  const Status status = SetRevisionTable(current, previous);
  if (status != kOk) return status;

  // Without records the array still exists, holding only its end.
  if (gBrdRev == nullptr) {
    BoardRevRecord** end = nullptr;
    const Status made = AllocateHeapMemory(sizeof(BoardRevRecord*), &end);
    if (made != kOk) return made;
    end[0] = nullptr;
    gBrdRev = end;
  }
  return kOk;
}

}  // namespace mvx
