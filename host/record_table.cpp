/*
 * Turns the agent's key table rows into registry paths and value names, and finds from such a pair
 * the layout that decodes the value. The list is built once, on first use, and lookups scan it in
 * order. FindRecordDesc and InstanceNumber share one name test, so a name that finds an instance
 * layout also yields a number unless it overflows 32 bits. Word lookups are separate and depend on
 * the field alone.
 */
#include "host/record_table.h"

#include <vector>

#include "health/records/boardrev.h"
#include "health/records/cache.h"
#include "health/records/cpr.h"
#include "health/records/cpu.h"
#include "health/records/eisa.h"
#include "health/records/health.h"
#include "health/records/isa.h"
#include "health/records/lastcrit.h"
#include "health/records/logs.h"
#include "health/records/memmodule.h"
#include "health/records/mibstats.h"
#include "health/records/sysboard.h"
#include "mvxmgmt/common/keytable.h"
#include "host/registry_reader.h"

namespace mvxhost {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;

// What follows this prefix is compared whole with a row's path, so the two must agree on which of
// them carries the separator.
constexpr std::string_view kSystemRoot = reg::kSystemKey;

// A row may appear more than once: kRowSystem is listed under the agent's own value name and again
// under kValueSoftwareRevisions.
struct RowRecord {
  mvx::KeyRow row;
  const char* valueName;  // null: the name the agent writes at the row
  bool instances;         // one value per instance, the name followed by "%03X"
  const RecordDesc* desc;
};

// One line per value the agent stores, in key table order; values not
// listed show as hex.
constexpr RowRecord kRowRecords[] = {
    {mvx::kRowSecurity, nullptr, false, &mvx::SecurityRecord_desc},
    {mvx::kRowSystemBoard, nullptr, false, &mvx::SystemBoardRecord_desc},
    {mvx::kRowMemModule, nullptr, true, &mvx::MemModuleRecord_desc},
    {mvx::kRowCpu, nullptr, true, &mvx::CpuRecord_desc},
    {mvx::kRowFpu, nullptr, true, &mvx::FpuRecord_desc},
    {mvx::kRowMemory, nullptr, false, &mvx::MemoryRecord_desc},
    {mvx::kRowCmos, nullptr, false, &mvx::IsaCmosRawRecord_desc},
    {mvx::kRowEisaSlot, nullptr, true, &mvx::SlotRecord_desc},
    {mvx::kRowEisaFunction, nullptr, true, &mvx::FunctionRecord_desc},
    {mvx::kRowCache, nullptr, true, &mvx::CacheRecord_desc},
    {mvx::kRowSysRom, nullptr, false, &mvx::SysRomRecord_desc},
    {mvx::kRowKeyboard, nullptr, false, &mvx::KeyboardRecord_desc},
    {mvx::kRowVideo, nullptr, false, &mvx::VideoRecord_desc},
    {mvx::kRowSerial, nullptr, true, &mvx::SerialRecord_desc},
    {mvx::kRowParallel, nullptr, true, &mvx::ParallelRecord_desc},
    {mvx::kRowFloppy, nullptr, true, &mvx::FloppyRecord_desc},
    {mvx::kRowFixedDisk, nullptr, true, &mvx::FixedDiskRecord_desc},
    {mvx::kRowPostMsg, nullptr, true, &mvx::PostMsgRecord_desc},
    {mvx::kRowThermal, nullptr, false, &mvx::ThermalRecord_desc},
    {mvx::kRowFanTable, nullptr, true, &mvx::FanTableRecord_desc},
    {mvx::kRowHealthComponent, nullptr, false, &mvx::LastCriticalErrRecord_desc},
    {mvx::kRowCriticalErr, nullptr, true, &mvx::CriticalErrRecord_desc},
    {mvx::kRowCorrectedMem, nullptr, true, &mvx::CorrectedMemRecord_desc},
    {mvx::kRowBoard, nullptr, false, &mvx::CurRevDateRecord_desc},
    {mvx::kRowBoardRev, nullptr, true, &mvx::BoardRevRecord_desc},
    {mvx::kRowCpr, nullptr, false, &mvx::CprRecord_desc},
    {mvx::kRowSysUtil, nullptr, false, &mvx::SysUtilRecord_desc},
    {mvx::kRowHealth, nullptr, false, &mvx::MibStatsRecord_desc},
    {mvx::kRowStdEquip, nullptr, false, &mvx::MibStatsRecord_desc},
    {mvx::kRowSystem, nullptr, false, &mvx::MibStatsRecord_desc},
    {mvx::kRowSystem, mvx::kValueSoftwareRevisions, false, &mvx::SoftwareRevisionsRecord_desc},
    {mvx::kRowFtps, nullptr, false, &mvx::FtpsRecord_desc},
};


// "%03X" pads to three digits but does not cut longer numbers, so there is a minimum length and no
// maximum: "01A" and "1000" pass, "1A" does not.
bool IsHexNumber(std::string_view s) {
  if (s.size() < 3) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// For instances the whole remainder must be hex, so a bare prefix or a longer name that merely
// starts alike does not match.
bool NameMatches(const StoredRecord& r, std::string_view valueName) {
  const std::string_view name(r.valueName);
  if (!r.instances) return reg::EqualsNoCase(valueName, name);
  return valueName.size() > name.size() && reg::EqualsNoCase(valueName.substr(0, name.size()), name) &&
         IsHexNumber(valueName.substr(name.size()));
}

// Rows lacking a path or a name are left out, so the result can be shorter than kRowRecords. Only
// the pointers are stored; the texts must outlive the list.
std::vector<StoredRecord> BuildStoredRecords() {
  std::vector<StoredRecord> out;
  for (const RowRecord& r : kRowRecords) {
    const char* path = mvx::KeyPath(r.row);
    const char* name = r.valueName != nullptr ? r.valueName : mvx::AgentValueName(r.row);
    if (path != nullptr && name != nullptr) out.push_back({path, name, r.instances, r.desc});
  }
  return out;
}

}  // namespace

std::span<const StoredRecord> StoredRecords() {
  // The vector is never changed after this, which keeps the returned spans valid.
  static const std::vector<StoredRecord> records = BuildStoredRecords();
  return records;
}

const RecordDesc* FindRecordDesc(std::string_view keyPath, std::string_view valueName) {
  // The root key itself is refused too, as nothing would be left to compare.
  if (keyPath.size() <= kSystemRoot.size() || !reg::EqualsNoCase(keyPath.substr(0, kSystemRoot.size()), kSystemRoot))
    return nullptr;
  const std::string_view below = keyPath.substr(kSystemRoot.size());
  for (const StoredRecord& r : StoredRecords())
    if (reg::EqualsNoCase(below, r.keyPath) && NameMatches(r, valueName)) return r.desc;
  return nullptr;
}

// Checks the name only, not the key, so the caller must already have the right record.
std::optional<uint32_t> InstanceNumber(const StoredRecord& record, std::string_view valueName) {
  if (!record.instances || !NameMatches(record, valueName)) return std::nullopt;
  const std::string_view digits = valueName.substr(std::string_view(record.valueName).size());
  uint64_t n = 0;
  for (char c : digits) {
    // NameMatches has admitted only hex digits, so no other character needs handling; OR with 0x20
    // folds A-F to lower case. "01A" goes 0, 1, 1 * 16 + 10 = 26.
    n = n * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // Tested after each digit, so n * 16 + 15 cannot wrap 64 bits however long the name is.
    // Leading zeros do no harm.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// An empty list becomes null, so callers have one test for a field without words.
const FieldWords* WordsFor(const RecordDesc& /*record*/, const FieldDesc& field) {
  const FieldWords& words = mvx::records::WordsOf(field);
  return words.words.empty() ? nullptr : &words;
}

// Null need not mean a bad value: a list that is not closed names only some of the values.
const char* WordFor(const FieldWords& words, int64_t value) {
  for (const ValueWord& w : words.words)
    if (w.value == value) return w.word;
  return nullptr;
}

}  // namespace mvxhost
