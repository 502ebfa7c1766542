// The firmware's two error logs: the error-log call, snapshots of a whole
// log, and the packed time stamp of an entry.
#pragma once

#include <cstdint>

#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/status.h"
#include "platform/raii.h"

namespace mvx {

// One request of the error-log firmware call on hdev_hlth. With a buffer,
// the driver copies the entries into it, slot 0 first. 0 on success; 1 when
// the call fails or the firmware answers with a nonzero status (the outputs
// are then untouched).
Status get_errorLog(uint32_t selector, void* buffer, uint32_t bufferSize, uint32_t* entryCount,
                    uint32_t* head, uint32_t* entrySize);

// A snapshot of one log: `slotCount` 8-byte entries, slot 0 first, and the
// newest entry's slot. Entries are empty when head >= slotCount.
struct LogSnapshot {
  plat::UniqueHeap<uint8_t> entries;
  uint32_t slotCount = 0;
  uint32_t head = 0;

  bool HasEntries() const { return entries && head < slotCount; }
  const uint8_t* Entry(uint32_t slot) const { return entries.get() + slot * kLogEntrySize; }
  // The slot of the j-th entry walked newest first (head, head-1, ..., 0,
  // slotCount-1, ..., head+1), for j below slotCount.
  uint32_t SlotNewestFirst(uint32_t j) const {
    return (head + slotCount - (j % slotCount)) % slotCount;
  }
};

// The most slots a log can have: its head is one byte.
inline constexpr uint32_t kLogSlotsMost = 256;

// Takes a snapshot of a log: the figures first, then, when the log holds
// entries, the entries into a buffer of their size. The driver's figures are
// outside input: a snapshot whose entry size is not 8 bytes, whose log is
// larger than kLogSlotsMost slots, or whose second answer does not fit the
// buffer taken after the first, fails with 1, and so does a failing call. An
// allocation failure returns the allocator's status.
Status TakeLogSnapshot(uint32_t selector, LogSnapshot* snapshot);

// An entry's time stamp (3 bytes, 24-bit little-endian: hour bits 0-4, day
// 5-9, month 10-13, year 14-20), with the hour on the twelve-hour clock and
// its "am" or "pm" suffix (3 bytes with the NUL).
void DecodeLogTime(const uint8_t* stamp, uint8_t* year, uint8_t* month, uint8_t* day,
                   uint8_t* hour, char* suffix);

// A slot whose time stamp has a zero byte is empty.
inline bool LogStampEmpty(const uint8_t* entry) {
  return entry[1] == 0 || entry[2] == 0 || entry[3] == 0;
}

}  // namespace mvx
