#include "host/record_table.h"

#include "health/records/boardrev.h"
#include "health/records/cache.h"
#include "health/records/cpr.h"
#include "health/records/cpu.h"
#include "health/records/eisa.h"
#include "health/records/isa.h"
#include "health/records/health.h"
#include "health/records/lastcrit.h"
#include "health/records/logs.h"
#include "health/records/memmodule.h"
#include "health/records/mibstats.h"
#include "health/records/sysboard.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/sim/text.h"

namespace mvxhost {
namespace {

constexpr std::string_view kSystemRoot = "HKEY_LOCAL_MACHINE\\SYSTEM\\";

struct StoredRecord {
  mvx::KeyRow row;
  const char* valueName;  // null: the row's own value name
  bool instances;         // one value per instance, the name followed by "%03X"
  const mvx::records::RecordDesc* desc;
};

// One line per record the host decodes; values not listed show as hex.
constexpr StoredRecord kStoredRecords[] = {
    {mvx::kRowSystem, nullptr, false, &mvx::MibStatsRecord_desc},
    {mvx::kRowStdEquip, nullptr, false, &mvx::MibStatsRecord_desc},
    {mvx::kRowHealth, nullptr, false, &mvx::MibStatsRecord_desc},
    {mvx::kRowSecurity, nullptr, false, &mvx::SecurityRecord_desc},
    {mvx::kRowSystemBoard, nullptr, false, &mvx::SystemBoardRecord_desc},
    {mvx::kRowMemModule, nullptr, true, &mvx::MemModuleRecord_desc},
    {mvx::kRowBoard, nullptr, false, &mvx::CurRevDateRecord_desc},
    {mvx::kRowBoardRev, nullptr, true, &mvx::BoardRevRecord_desc},
    {mvx::kRowCpu, nullptr, true, &mvx::CpuRecord_desc},
    {mvx::kRowFpu, nullptr, true, &mvx::FpuRecord_desc},
    {mvx::kRowMemory, nullptr, false, &mvx::MemoryRecord_desc},
    {mvx::kRowCmos, nullptr, false, &mvx::IsaCmosRawRecord_desc},
    {mvx::kRowSysRom, nullptr, false, &mvx::SysRomRecord_desc},
    {mvx::kRowKeyboard, nullptr, false, &mvx::KeyboardRecord_desc},
    {mvx::kRowVideo, nullptr, false, &mvx::VideoRecord_desc},
    {mvx::kRowSerial, nullptr, true, &mvx::SerialRecord_desc},
    {mvx::kRowParallel, nullptr, true, &mvx::ParallelRecord_desc},
    {mvx::kRowFloppy, nullptr, true, &mvx::FloppyRecord_desc},
    {mvx::kRowFixedDisk, nullptr, true, &mvx::FixedDiskRecord_desc},
    {mvx::kRowCache, nullptr, true, &mvx::CacheRecord_desc},
    {mvx::kRowEisaSlot, nullptr, true, &mvx::SlotRecord_desc},
    {mvx::kRowEisaFunction, nullptr, true, &mvx::FunctionRecord_desc},
    {mvx::kRowHealthComponent, nullptr, false, &mvx::LastCriticalErrRecord_desc},
    {mvx::kRowCriticalErr, nullptr, true, &mvx::CriticalErrRecord_desc},
    {mvx::kRowCorrectedMem, nullptr, true, &mvx::CorrectedMemRecord_desc},
    {mvx::kRowCpr, nullptr, false, &mvx::CprRecord_desc},
    {mvx::kRowPostMsg, nullptr, true, &mvx::PostMsgRecord_desc},
    {mvx::kRowThermal, nullptr, false, &mvx::ThermalRecord_desc},
    {mvx::kRowFanTable, nullptr, true, &mvx::FanTableRecord_desc},
    {mvx::kRowSysUtil, nullptr, false, &mvx::SysUtilRecord_desc},
    {mvx::kRowFtps, nullptr, false, &mvx::FtpsRecord_desc},
    {mvx::kRowSystem, mvx::kValueSoftwareRevisions, false, &mvx::SoftwareRevisionsRecord_desc},
};

bool IsHexNumber(std::string_view s) {
  if (s.size() < 3) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool NameMatches(const StoredRecord& r, std::string_view valueName) {
  const char* own = r.valueName != nullptr ? r.valueName : mvx::AgentValueName(r.row);
  if (own == nullptr) return false;
  const std::string_view name(own);
  if (!r.instances) return sim::EqualsNoCase(valueName, name);
  return valueName.size() > name.size() && sim::EqualsNoCase(valueName.substr(0, name.size()), name) &&
         IsHexNumber(valueName.substr(name.size()));
}

}  // namespace

const mvx::records::RecordDesc* FindRecordDesc(std::string_view keyPath, std::string_view valueName) {
  if (keyPath.size() <= kSystemRoot.size() || !sim::EqualsNoCase(keyPath.substr(0, kSystemRoot.size()), kSystemRoot))
    return nullptr;
  const std::string_view below = keyPath.substr(kSystemRoot.size());
  for (const StoredRecord& r : kStoredRecords) {
    const char* path = mvx::KeyPath(r.row);
    if (path != nullptr && sim::EqualsNoCase(below, path) && NameMatches(r, valueName)) return r.desc;
  }
  return nullptr;
}

}  // namespace mvxhost
