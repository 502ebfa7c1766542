// Board revisions: the current and previous revision lists that the
// configuration utility keeps as free-form data of two system functions,
// turned into the CurRevDate record and one BoardRev record per board or
// part.
#pragma once

#include <cstdint>

#include "health/records/boardrev.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// The dates of the two lists, and a heap array of BoardRev record pointers
// ended by an empty element (null until the first list is read). gRevIndex
// counts the records.
extern CurRevDateRecord* gSysBrdRev;
extern BoardRevRecord** gBrdRev;

// The partIndex of a slot's own entry and the previousRev of an entry the
// previous list does not hold.
inline constexpr uint32_t kPartOwnEntry =
    records::Code<uint32_t>(BoardRevRecord_desc, "partIndex", "the slot's own entry");
inline constexpr uint8_t kNoPreviousRev = records::Code<uint8_t>(BoardRevRecord_desc, "previousRev", "none");
extern uint32_t gRevIndex;

// Type strings of the two list functions (their first characters).
inline constexpr char kCurrentRevisionType[] = "OTH,CURREV";
inline constexpr char kPreviousRevisionType[] = "OTH,PREREV";
inline constexpr char kNoRevisionDate[] = "N/A";

// Slots whose entries are reported.
inline constexpr uint32_t kRevisionSlots = 16;

// A list's free-form data: a 3-byte date, then entries of a length byte,
// kind, number, slot bytes and revision. `data` is null for a missing list;
// `length` never reaches past the function information.
struct RevisionList {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};
inline constexpr uint32_t kRevisionDateSize = 3;
inline constexpr uint32_t kRevisionEntrySize = 6;

// gSysBrdRev and, with `flag` 1, gBrdRev from the function table: 0, or the
// status of a failed allocation (the records made so far stay, the array
// ended).
Status ReadMorvexBoardRevisions(int flag);

// The two dates of gSysBrdRev; a list without its date bytes keeps "N/A".
void SetRevisionDates(const RevisionList& current, const RevisionList& previous);
// The records of slots 0 to 15, in slot order: 0, or an allocation status.
Status SetRevisionTable(const RevisionList& current, const RevisionList& previous);
// Appends the record of the slot's own entry, *found telling whether there
// is one: 0, or an allocation status.
Status SetMainRevEntry(uint32_t slot, const RevisionList& current, const RevisionList& previous,
                       bool* found);
// Appends the records of the slot's part entries: 0, or an allocation status.
Status SetOtherRevEntries(uint32_t slot, const RevisionList& current, const RevisionList& previous);
// previousRev of `record` (whose slotNumber is still the entry's own slot
// number) from the previous list: the first entry of that slot and the same
// part name; 0 when none.
void GetPrevRev(uint32_t slot, const RevisionList& previous, BoardRevRecord* record);
// Decodes one entry (kRevisionEntrySize bytes) into the entry's slot
// number, partIndex 0, the part name, currentRev, and previousRev 0.
void ReadBoardRevFromFreeForm(const uint8_t* entry, BoardRevRecord* record);

}  // namespace mvx
