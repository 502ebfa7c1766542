// The firmware's two error logs: the error-log call, snapshots of a whole
// log, the walk over a snapshot and the records built from it, and the
// packed time stamp of an entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "health/records/logs.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// One request of the error-log firmware call on hdev_hlth. With a buffer,
// the driver copies the entries into it, slot 0 first. 0 on success; 1 when
// the call fails or the firmware answers with a nonzero status (the outputs
// are then untouched).
Status get_errorLog(uint32_t selector, void* buffer, uint32_t bufferSize, uint32_t* entryCount,
                    uint32_t* head, uint32_t* entrySize);

// The most slots a log can have and record building walks: the log's head,
// a record's slot and the condition request's slot are one byte each, and a
// table index names 256 entries.
inline constexpr uint32_t kLogSlotsMost = 256;

// A snapshot of one log: `slotCount` 8-byte entries, slot 0 first, and the
// newest entry's slot. Entries are held (`held`) only when the log had some
// (head < slotCount) and the driver copied them. The room for the largest
// log is part of the snapshot, so that taking one allocates nothing.
struct LogSnapshot {
  uint8_t entries[kLogSlotsMost * kLogEntrySize];
  bool held = false;
  uint32_t slotCount = 0;
  uint32_t head = 0;

  bool HasEntries() const { return held && head < slotCount; }
  std::span<const uint8_t> Log() const {
    return {entries, held ? size_t{slotCount} * kLogEntrySize : 0};
  }
};

// Takes a snapshot of a log: the figures first, then, when the log holds
// entries, the entries into the snapshot's room, offered to the driver as a
// buffer of their size. The driver's figures are outside input: a snapshot
// whose entry size is not 8 bytes, whose log is larger than kLogSlotsMost
// slots, or whose second answer does not fit the buffer offered after the
// first, fails with 1, and so does a failing call.
Status TakeLogSnapshot(uint32_t selector, LogSnapshot* snapshot);

// How many slots of a snapshot are walked: no more than `log` holds, than
// the driver said, or than a record can name.
inline uint32_t LogWalkSlots(std::span<const uint8_t> log, uint32_t slotCount) {
  const size_t held = log.size() / kLogEntrySize;
  uint32_t slots = slotCount < kLogSlotsMost ? slotCount : kLogSlotsMost;
  if (held < slots) slots = static_cast<uint32_t>(held);
  return slots;
}

// Walks the entries of `log` newest first: slot head, head - 1, ..., 0, then
// from the last slot walked down to head + 1, calling visit(slot, entry) for
// each until it returns false. Nothing is visited when the head is at or past
// the slots walked. Returns the slots walked (LogWalkSlots).
template <class Visit>
uint32_t WalkLogNewestFirst(std::span<const uint8_t> log, uint32_t slotCount, uint32_t head,
                            Visit&& visit) {
  const uint32_t slots = LogWalkSlots(log, slotCount);
  if (head >= slots) return slots;
  for (uint32_t j = 0; j < slots; ++j) {
    const uint32_t slot = (head + slots - j) % slots;
    if (!visit(slot, log.data() + size_t{slot} * kLogEntrySize)) break;
  }
  return slots;
}

// Numbers `count` records newest first: record j gets index (G - k + j) mod
// 256 with G the index base and k the new entries, then G becomes G - k.
template <class Record>
void NumberLogRecords(std::span<Record> records, uint32_t count, uint8_t* indexBase,
                      uint32_t newEntries) {
  static_assert(kLogSlotsMost == 256, "indices are one byte");
  const uint32_t first = (*indexBase + kLogSlotsMost - (newEntries & 0xFFu)) & 0xFFu;
  for (uint32_t j = 0; j < count && j < records.size(); ++j)
    records[j].index = static_cast<uint8_t>((first + j) & 0xFFu);
  *indexBase = static_cast<uint8_t>(first);
}

// A log's records from a fresh snapshot of it, built into `records`: fixed
// storage of the log's module with room for a record per slot a log can
// have, so that a refresh allocates nothing. When the log holds entries, the
// records of the slots walked are value-initialised and build(log, span,
// head, slotCount) builds into them and returns how many it built (*built; 0
// without entries). 1 when the snapshot fails; 0 otherwise.
template <class Record, class Build>
Status BuildLogRecords(uint32_t selector, std::span<Record, kLogSlotsMost> records, uint32_t* built,
                       Build&& build) {
  *built = 0;
  LogSnapshot snapshot;
  if (TakeLogSnapshot(selector, &snapshot) != kOk) return kFailed;
  if (!snapshot.HasEntries()) return kOk;
  const std::span<const uint8_t> log = snapshot.Log();
  const uint32_t slots = LogWalkSlots(log, snapshot.slotCount);
  std::fill_n(records.begin(), slots, Record{});
  *built = build(log, records.first(slots), snapshot.head, snapshot.slotCount);
  return kOk;
}

// The text lines of one log's records, kept from one refresh to the next.
// A record's line depends only on its entry's eight bytes, the mark beside
// it (the critical log's CDI mark) and the memory layout its memory errors
// are located with, so a slot whose entry, mark and layout are those its
// line was made from is given that line again instead of a fresh format.
// Each log keeps one in the fixed storage of its module (nothing is
// allocated in a pass), registered as load state; start-up empties it, so
// that no start takes a line made before it. Only the thread that builds
// the log's records touches it: start-up on the host's thread before the
// poll thread exists, then the poll thread.
//
// A line is held while it carries the generation of its LogLines: forgetting
// them all is a new generation, so that a start touches only the lines of
// the slots its logs use (the storage of the others stays untouched).
struct LogLines {
  struct Line {
    uint64_t generation;  // 0: never made
    uint8_t entry[kLogEntrySize];
    char mark;
    char text[kLogTextSize];
  };
  uint64_t generation = 1;
  uint64_t layout = 0;  // the memory layout every held line was made under
  Line lines[kLogSlotsMost] = {};
};

// Forgets every line of `lines`.
void ForgetLogLines(LogLines* lines);

// Forgets every line of `lines` when `layout` is not the one they were made
// under, and takes `layout` as theirs. Each refresh calls it before its
// first line.
void KeepLogLinesUnder(LogLines* lines, uint64_t layout);

// Puts the line of `entry`, read from `slot` with `mark`, into `text`
// (kLogTextSize bytes, zero-padded after the line): the kept line when the
// slot's was made from the same entry and mark, else a fresh one that
// format(text, room) makes into zeroed bytes, which the slot keeps.
template <class Format>
void TakeLogLine(LogLines* lines, uint32_t slot, const uint8_t* entry, char mark, char* text,
                 Format&& format) {
  if (slot >= kLogSlotsMost) {
    std::memset(text, 0, kLogTextSize);
    format(text, kLogTextSize);
    return;
  }
  LogLines::Line& line = lines->lines[slot];
  if (line.generation != lines->generation || line.mark != mark ||
      std::memcmp(line.entry, entry, kLogEntrySize) != 0) {
    std::memset(line.text, 0, sizeof line.text);
    format(line.text, sizeof line.text);
    std::memcpy(line.entry, entry, kLogEntrySize);
    line.mark = mark;
    line.generation = lines->generation;
  }
  std::memcpy(text, line.text, kLogTextSize);
}

// An entry's time stamp (3 bytes, 24-bit little-endian: hour bits 0-4, day
// 5-9, month 10-13, year 14-20), with the hour on the twelve-hour clock and
// its "am" or "pm" suffix (3 bytes with the NUL).
void DecodeLogTime(const uint8_t* stamp, uint8_t* year, uint8_t* month, uint8_t* day,
                   uint8_t* hour, char* suffix);

// The lead of an entry's text line: each mark followed by a tab, then the
// time stamp as month/day/year, a space, the hour of the twelve-hour clock
// with its "am" or "pm", and a tab ("!\t*\t03/15/95 1pm\t" with two marks).
// Month, day and year have at least two digits, the hour as many as it
// needs: byte for byte what "%c\t%c\t%02.2d/%02.2d/%02.2d %d%s\t" makes of
// two marks, and "%c\t%02.2d/%02.2d/%02.2d %d%s\t" of one. Every line of both
// logs starts with it, so it is written directly: through the formatter its
// seven conversions were most of the cost of a line. Not NUL-terminated.
struct LogLead {
  static constexpr size_t kMarksMost = 2;
  // The marks with their tabs, four numbers of up to three digits (a byte
  // each), three of them with a separator, the suffix and the tab.
  static constexpr size_t kMost = 2 * kMarksMost + 4 * 3 + 3 + 2 + 1;
  char text[kMost];
  size_t length;
};

// The lead of the entry time-stamped `stamp` (3 bytes) with the first
// kMarksMost of `marks`.
LogLead LogLeadOf(std::string_view marks, const uint8_t* stamp);

// A slot whose time stamp has a zero byte is empty.
inline bool LogStampEmpty(const uint8_t* entry) {
  return entry[1] == 0 || entry[2] == 0 || entry[3] == 0;
}

}  // namespace mvx
