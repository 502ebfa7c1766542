// The critical error log: one CriticalErr record per log entry with its text
// line, the critical fields of LastCriticalErr, and the SET request that
// marks an entry as dealt with.
//
// Also the pieces both error logs share: the LastCriticalErr read-modify-write,
// the walk limit and numbering of log records, and the SET requests' entry
// lookup and driver requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "health/errlog.h"
#include "health/records/lastcrit.h"
#include "health/records/logs.h"
#include "health/recordlock.h"
#include "health/subservice.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/status.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

// The firmware variable holding the last abend's text, and that text as
// read at start, NUL-terminated.
inline constexpr char kEvAbend[] = "ABEND";
inline constexpr uint32_t kAbendTextSize = 256;
extern char abendMsg[kAbendTextSize];

// The index the newest critical entry had at the last refresh.
extern uint8_t critErrIndexBase;
// New entries the health events reported that no refresh has numbered yet
// (modulo 256, as indices are): a refresh that ends before it numbers the
// records leaves the count to the next, so that a failed pass shifts no
// index.
extern uint8_t critErrUnnumbered;

// Reads "ABEND" and takes the first refresh (with no new entries). Its status
// is the refresh's.
Status init_CritErr();

struct SummaryPass;

// One refresh of the CriticalErr records and LastCriticalErr. `base` is the
// store's root; `reported` the critical error count of the health event
// that ended the poll thread's wait (0 at start), added to the count a
// failed refresh left unnumbered. Without `pass` it rewrites
// LastCriticalErr itself; with it, it leaves its fields to the pass's one
// rewrite (SummaryPass). 0 or the first failing status.
Status wrtCritErr(plat::RegKey base, uint16_t reported, SummaryPass* pass = nullptr);

// Builds the records of one snapshot of `slotCount` slots, newest first from
// `head`, into `records`: *recordCount records, *someNotOk set when one is
// not marked OK. Never reads past `log` nor writes past `records`, whatever
// head and slot count say.
void bld_criterr(std::span<const uint8_t> log, std::span<CriticalErrRecord> records,
                 uint32_t head, uint32_t* recordCount, bool* someNotOk, uint32_t slotCount,
                 uint16_t newEntries);

// The text line of a raw entry into `text` (`room` bytes, cut to room - 1
// characters); `cdiMark` is '*' for the newest CDI entry, else a blank.
void BuildCriticalErrorString(char* text, size_t room, const uint8_t* entry, char cdiMark);

// The name of exception `number` (0-255).
const char* GetExceptionString(uint8_t number);

// Nonzero for an entry that records a CDI event.
int IsCdi(const uint8_t* entry);

// SET 609: marks the entry of the instance's index as OK. 0 done, else 1 or
// the table read's status.
Status setCritCondition(uint32_t type, const SetInstance* instance, const SetValue* value);

// ---- LastCriticalErr ----------------------------------------------------------

// The stored LastCriticalErr read through `component` (the key of its row).
// A value that does not exist yet, or is not of the record's size, is taken
// as all zeros; a read that fails otherwise returns its status, so that no
// writer replaces fields it could not read.
Status ReadLastCriticalErr(plat::RegKey component, LastCriticalErrRecord* record);

// Writes the whole record under `base`.
Status WriteLastCriticalErr(plat::RegKey base, const LastCriticalErrRecord& record);

// Opens the existing key of the record's row under `base` (full access) and
// hands it back open, for a refresh to read and write the record through.
// Returns the Win32 registry status; a key that does not exist yet is not
// made.
Status OpenLastCriticalErrKey(plat::RegKey base, plat::UniqueKey* component);

// Writes the whole record through `component`, the key of its row.
Status SetLastCriticalErr(plat::RegKey component, const LastCriticalErrRecord& record);

// Reads the stored record through `component` (the key of its row, with
// write access), lets `change` set the caller's own fields and writes it
// back through the same key, all under its record lock, so that a writer on
// another thread never loses its fields. Nothing here waits. A failed read
// is the result, and nothing is written.
template <class Change>
Status RewriteLastCriticalErr(plat::RegKey component, Change&& change) {
  const RecordLock hold(RecordLockId::LastCriticalErr);
  if (!hold.held()) return kFailed;
  LastCriticalErrRecord record;
  const Status read = ReadLastCriticalErr(component, &record);
  if (read != kOk) return read;
  change(record);
  return SetLastCriticalErr(component, record);
}

// The fields of LastCriticalErr each log's refresh sets.
struct CriticalSummary {
  uint32_t condition = 0;
  void operator()(LastCriticalErrRecord& r) const;  // with the abend text read at start
};
struct CorrectedSummary {
  bool enabled = false;
  uint8_t condition = 0;
  uint32_t total = 0;
  void operator()(LastCriticalErrRecord& r) const;
};

// LastCriticalErr across one poll pass: the key of its row, opened by the
// first refresh that needs it and kept for the other, and the fields both
// refreshes set, written back at the end of the pass in one read-modify-write
// under the record's lock (Write). Each refresh still opens the key before
// it writes anything, where it is not open yet, so that one whose key cannot
// be opened ends as it did on its own. The key is the pass's own, or `kept`:
// one the poll thread keeps open from pass to pass.
struct SummaryPass {
  explicit SummaryPass(plat::UniqueKey* kept = nullptr) : key(kept != nullptr ? kept : &own) {}
  SummaryPass(const SummaryPass&) = delete;
  SummaryPass& operator=(const SummaryPass&) = delete;

  HeldKey own;
  plat::UniqueKey* key;
  bool criticalSet = false, correctedSet = false;
  CriticalSummary critical;
  CorrectedSummary corrected;

  // The key, opened under `base` when it is not open yet. 0 or the open's
  // status.
  Status Open(plat::RegKey base);
  // Reads the stored record, sets the fields the refreshes left and writes
  // it back, under the lock; nothing when no refresh left any. 0, or the
  // failing status (then neither refresh's fields are stored, and the key is
  // closed, so that the next pass opens it afresh).
  Status Write();
};

// ---- log records ----------------------------------------------------------------

// Formats a log text line into `room` bytes with C printf semantics, cut to
// room - 1 characters. The line formats are the system's own texts and are
// used exactly as they stand (the "%04.4x" of the corrected log's words
// among them), so they reach the formatter at run time rather than through
// the compiler's check.
void FormatLogText(char* out, size_t room, const char* format, ...);

// A line of an entry: its lead, then `format` formatted as FormatLogText
// does, the whole cut to room - 1 characters as if formatted at once.
void FormatLogLine(char* out, size_t room, const LogLead& lead, const char* format, ...);

// ---- SET requests on log entries -------------------------------------------------

// The log entry's index from a SET instance: two sub-identifiers, the first
// 2; the index is the low byte of the second. False for any other instance.
bool LogEntryIndex(const SetInstance* instance, uint8_t* index);

// The first whole record of `size` bytes of table data whose index byte is
// `index`; false when none.
template <class Record>
bool FindLogRecord(const uint8_t* data, uint32_t size, uint32_t valueCount, uint8_t index,
                   Record* out) {
  for (uint32_t i = 0; i < valueCount && (uint64_t{i} + 1) * sizeof(Record) <= size; ++i) {
    Record r;
    std::memcpy(&r, data + uint64_t{i} * sizeof(Record), sizeof r);
    if (r.index == index) {
      *out = r;
      return true;
    }
  }
  return false;
}

// Sends the condition request for the entry whose first four bytes are
// `entry` in `slot` of log `selector` on a handle of its own, then the wake
// request that releases the poll thread's pending wait. A failure of either
// is reported with its control code; 0 or 1.
Status SendLogCondition(uint8_t selector, const uint8_t* entry, uint8_t slot);

}  // namespace mvx
