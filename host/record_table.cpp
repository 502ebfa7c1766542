#include "host/record_table.h"

#include <cstring>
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
#include "platform/sim/text.h"

namespace mvxhost {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;

constexpr std::string_view kSystemRoot = "HKEY_LOCAL_MACHINE\\SYSTEM\\";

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

// clang-format off
constexpr ValueWord kCondition[] = {{1, "other"}, {2, "ok"}, {3, "degraded"}, {4, "failed"}};
constexpr ValueWord kSwitch[] = {{2, "off"}, {3, "on"}};
constexpr ValueWord kNotSupportedCondition[] = {{1, "not supported"}, {2, "ok"}, {3, "degraded"}, {4, "failed"}};
constexpr ValueWord kVariableSwitch[] = {{1, "unavailable"}, {2, "off"}, {3, "on"}};

constexpr ValueWord kCmosFlagState[] = {{2, "CMOS 0x28 bit 0x80 set"}, {3, "CMOS 0x28 bit 0x80 clear"}};
constexpr ValueWord kKestrelState[] = {{1, "no ROM diagnostics, no Kestrel ROM date"},
                                       {2, "ROM diagnostics or a Kestrel ROM date"}};
constexpr ValueWord kRemoteBoot[] = {{0, "not usable"}, {1, "firmware boot control usable"}};
constexpr ValueWord kRemoteSets[] = {{1, "disabled"}, {2, "enabled"}};
constexpr ValueWord kModuleSlot[] = {{0, "system board"}};
constexpr ValueWord kModuleType[] = {{1, "listed by the ROM"}, {2, "processor board memory"},
                                     {3, "single module"}, {4, "double module"}, {5, "SIMM"}};
constexpr ValueWord kNotGiven[] = {{0, "not given"}};
constexpr ValueWord kUnknownZero[] = {{0, "unknown"}};
constexpr ValueWord kCpuStatus[] = {{1, "not known"}, {2, "working"}, {4, "failed"}};
constexpr ValueWord kFpuType[] = {{2, "embedded in the processor"}, {3, "separate"}};
constexpr ValueWord kCacheType[] = {{2, "first level"}, {3, "second level"}};
constexpr ValueWord kCacheDetail[] = {{0, "none"}};
constexpr ValueWord kDriveIndex[] = {{0, "first drive"}, {1, "second drive"}};
constexpr ValueWord kReturnCode[] = {{0x00, "configured"}, {0x83, "empty slot"}};
constexpr ValueWord kNameSource[] = {{0, "generic name"}, {1, "company found in the names file"},
                                     {2, "from the virtual slot"}, {3, "final"}, {0xFF, "no name"}};
// The slot map's kind plus 2 (a byte): 0xFF + 2 wraps to 1.
constexpr ValueWord kSlotType[] = {{1, "slot map kind 0xFF"}, {2, "slot map kind 0"}, {3, "slot map kind 1"},
                                   {4, "slot map kind 2"},    {5, "slot map kind 3, the default"},
                                   {6, "slot map kind 4"},    {7, "slot map kind 5"}, {8, "slot map kind 6"}};
constexpr ValueWord kPartIndex[] = {{0, "the slot's own entry"}};
constexpr ValueWord kPreviousRev[] = {{0, "none"}};
constexpr ValueWord kCritCondition[] = {{1, "not marked OK"}, {2, "marked OK"}};
constexpr ValueWord kCritLogStatus[] = {{0, "not written yet"}, {3, "written"}};
constexpr ValueWord kCritLogCondition[] = {{0, "not written yet"}, {2, "every entry marked OK"},
                                           {3, "an entry not marked OK"}};
constexpr ValueWord kCorrLogStatus[] = {{0, "not written yet"}, {2, "not supported"}, {3, "logging disabled"},
                                        {4, "logging enabled"}};
constexpr ValueWord kCorrLogCondition[] = {{0, "not written yet"}, {1, "not supported"}, {2, "ok"},
                                           {3, "degraded"}};
constexpr ValueWord kPostStatus[] = {{0, "not written yet"}, {1, "variable unreadable"}, {2, "no messages"},
                                     {3, "messages present"}};
constexpr ValueWord kAsrStatus[] = {{2, "no ASR configuration"}, {3, "ASR disabled"}, {4, "ASR enabled"}};
constexpr ValueWord kRstState[] = {{1, "unavailable"}, {2, "off"}, {3, "on"}, {4, "cleared"}};
constexpr ValueWord kBosState[] = {{1, "unavailable"}, {2, "setting 0"}, {3, "setting 1"}, {4, "setting 2"}};
constexpr ValueWord kResetLimit[] = {{0, "none"}};
constexpr ValueWord kAsrCondition[] = {{1, "no ASR configuration"}, {2, "ok"}, {3, "degraded"}, {4, "failed"}};
constexpr ValueWord kThermalMode[] = {{1, "not supported"}, {2, "mode bit clear"}, {3, "mode bit set"}};
constexpr ValueWord kLatched[] = {{0, "not latched"}, {1, "latched at start"}};
constexpr ValueWord kFanStatus[] = {{2, "ok"}, {4, "failed"}};
constexpr ValueWord kUtilisation[] = {{-1, "unknown"}};
constexpr ValueWord kFtpsCondition[] = {{1, "not available"}, {2, "ok"}, {3, "degraded"}};
constexpr ValueWord kFtpsSupport[] = {{2, "no thermal support"}, {3, "thermal support without FTPS"},
                                      {4, "FTPS supported"}};

constexpr bool kClosed = true;
constexpr bool kOpen = false;

// The kinds' own lists, for fields that have none of their own.
constexpr FieldWords kConditionWords{"", "", kClosed, kCondition};
constexpr FieldWords kSwitchWords{"", "", kClosed, kSwitch};

constexpr FieldWords kFieldWords[] = {
    {"SystemBoard", "cmosFlagState", kClosed, kCmosFlagState},
    {"SystemBoard", "kestrelState", kClosed, kKestrelState},
    {"SystemBoard", "remoteBootSupport", kClosed, kRemoteBoot},
    {"SystemBoard", "remoteSetsEnabled", kClosed, kRemoteSets},
    {"MemModule", "moduleSlot", kOpen, kModuleSlot},
    {"MemModule", "moduleType", kClosed, kModuleType},
    {"MemModule", "moduleSpeed", kOpen, kNotGiven},
    {"Cpu", "cpuSpeed", kOpen, kUnknownZero},
    {"Cpu", "cpuStep", kOpen, kUnknownZero},
    {"Cpu", "cpuStatus", kClosed, kCpuStatus},
    {"Fpu", "fpuSpeed", kOpen, kUnknownZero},
    {"Fpu", "fpuType", kClosed, kFpuType},
    {"Cache", "cacheType", kClosed, kCacheType},
    {"Cache", "cacheDetail", kOpen, kCacheDetail},
    {"Floppy", "driveIndex", kClosed, kDriveIndex},
    {"Slot", "ReturnCode", kOpen, kReturnCode},
    {"Slot", "nameSource", kClosed, kNameSource},
    {"Slot", "slotType", kClosed, kSlotType},
    {"BoardRev", "partIndex", kOpen, kPartIndex},
    {"BoardRev", "previousRev", kOpen, kPreviousRev},
    {"CriticalErr", "condition", kClosed, kCritCondition},
    {"LastCriticalErr", "critLogStatus", kClosed, kCritLogStatus},
    {"LastCriticalErr", "critLogCondition", kClosed, kCritLogCondition},
    {"LastCriticalErr", "corrLogStatus", kClosed, kCorrLogStatus},
    {"LastCriticalErr", "corrLogCondition", kClosed, kCorrLogCondition},
    {"LastCriticalErr", "postStatus", kClosed, kPostStatus},
    {"Cpr", "asrStatus", kClosed, kAsrStatus},
    {"Cpr", "rstState", kClosed, kRstState},
    {"Cpr", "bosState", kClosed, kBosState},
    {"Cpr", "resetLimit", kOpen, kResetLimit},
    {"Cpr", "pgnState", kClosed, kVariableSwitch},
    {"Cpr", "comPort", kOpen, kUnknownZero},
    {"Cpr", "baudRate", kOpen, kUnknownZero},
    {"Cpr", "asrCondition", kClosed, kAsrCondition},
    {"Cpr", "disState", kClosed, kVariableSwitch},
    {"Cpr", "dosState", kClosed, kVariableSwitch},
    {"Cpr", "netState", kClosed, kVariableSwitch},
    {"Thermal", "thermalCondition", kClosed, kNotSupportedCondition},
    {"Thermal", "thermalMode", kClosed, kThermalMode},
    {"Thermal", "temperatureCondition", kClosed, kNotSupportedCondition},
    {"Thermal", "fanCondition", kClosed, kNotSupportedCondition},
    {"Thermal", "cpuFanCondition", kClosed, kNotSupportedCondition},
    {"Thermal", "latchedFlag", kClosed, kLatched},
    {"FanTable", "fanStatus", kClosed, kFanStatus},
    {"SysUtil", "utilOneMinute", kOpen, kUtilisation},
    {"SysUtil", "utilFiveMinutes", kOpen, kUtilisation},
    {"SysUtil", "utilThirtyMinutes", kOpen, kUtilisation},
    {"SysUtil", "utilSixtyMinutes", kOpen, kUtilisation},
    {"Ftps", "condition", kClosed, kFtpsCondition},
    {"Ftps", "supportState", kClosed, kFtpsSupport},
};
// clang-format on

bool IsHexNumber(std::string_view s) {
  if (s.size() < 3) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool NameMatches(const StoredRecord& r, std::string_view valueName) {
  const std::string_view name(r.valueName);
  if (!r.instances) return sim::EqualsNoCase(valueName, name);
  return valueName.size() > name.size() && sim::EqualsNoCase(valueName.substr(0, name.size()), name) &&
         IsHexNumber(valueName.substr(name.size()));
}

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
  static const std::vector<StoredRecord> records = BuildStoredRecords();
  return records;
}

const RecordDesc* FindRecordDesc(std::string_view keyPath, std::string_view valueName) {
  if (keyPath.size() <= kSystemRoot.size() || !sim::EqualsNoCase(keyPath.substr(0, kSystemRoot.size()), kSystemRoot))
    return nullptr;
  const std::string_view below = keyPath.substr(kSystemRoot.size());
  for (const StoredRecord& r : StoredRecords())
    if (sim::EqualsNoCase(below, r.keyPath) && NameMatches(r, valueName)) return r.desc;
  return nullptr;
}

std::optional<uint32_t> InstanceNumber(const StoredRecord& record, std::string_view valueName) {
  if (!record.instances || !NameMatches(record, valueName)) return std::nullopt;
  const std::string_view digits = valueName.substr(std::string_view(record.valueName).size());
  uint64_t n = 0;
  for (char c : digits) {
    n = n * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

std::span<const FieldWords> AllFieldWords() { return kFieldWords; }

const FieldWords* WordsFor(const RecordDesc& record, const FieldDesc& field) {
  for (const FieldWords& w : kFieldWords)
    if (std::strcmp(w.record, record.name) == 0 && std::strcmp(w.field, field.name) == 0) return &w;
  if (field.kind == FieldKind::COND) return &kConditionWords;
  if (field.kind == FieldKind::SWITCH) return &kSwitchWords;
  return nullptr;
}

const char* WordFor(const FieldWords& words, int64_t value) {
  for (const ValueWord& w : words.words)
    if (w.value == value) return w.word;
  return nullptr;
}

}  // namespace mvxhost
