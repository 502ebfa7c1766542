// The machine's health condition from the health status maps, the
// fault-tolerant power supply record and the software revision table.
#include "health/mibstats.h"

#include "health/agent_state.h"
#include "health/recordlock.h"

#include <cstdio>
#include <cstring>

#include "health/loadstate.h"
#include "health/records/cpr.h"
#include "health/records/health.h"
#include "health/records/lastcrit.h"
#include "health/records/mibstats.h"
#include "health/support_flags.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/common/textfmt.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

std::atomic<uint8_t> mibHealthStatusMapDegraded{0};
MVX_LOAD_STATE(mibHealthStatusMapDegraded);
std::atomic<uint8_t> mibHealthStatusMapFailed{0};
MVX_LOAD_STATE(mibHealthStatusMapFailed);

namespace {

// Ftps support states.
inline constexpr uint8_t kFtpsNoThermal =
    records::Code<uint8_t>(FtpsRecord_desc, "supportState", "no thermal support");
inline constexpr uint8_t kFtpsThermalOnly =
    records::Code<uint8_t>(FtpsRecord_desc, "supportState", "thermal support without FTPS");
inline constexpr uint8_t kFtpsSupported =
    records::Code<uint8_t>(FtpsRecord_desc, "supportState", "FTPS supported");
// The power supply's condition is written with the condition constants.
static_assert(records::Code<uint8_t>(FtpsRecord_desc, "condition", "not available") == kConditionOther &&
              records::Code<uint8_t>(FtpsRecord_desc, "condition", "ok") == kConditionOk &&
              records::Code<uint8_t>(FtpsRecord_desc, "condition", "degraded") == kConditionDegraded);

// Bit 7 of byte 10 of the health information: the power supply is redundant.
inline constexpr uint8_t kInfoFtpsOk = 0x80;

// The software revision table's two entries.
inline constexpr char kDriverFileName[] = "MVXSM.SYS";
inline constexpr char kDriverDescription[] = "Morvex Systems Management Driver";
inline constexpr char kAgentFileName[] = "MVXHLTH.DLL";
inline constexpr char kAgentDescription[] = "Morvex System Information Lumenar Agent";
inline constexpr char kVersionFormat[] = "%2d.%02d";

Status WriteFtps(uint8_t condition, uint8_t supportState) {
  const FtpsRecord record{condition, supportState};
  return Create_keyval(hkey_base, KeyPath(kRowFtps), AgentValueName(kRowFtps), plat::kRegBinary,
                       &record, sizeof record);
}

template <size_t N>
void CopyText(records::Text<N>& field, const char* text) {
  field.fill('\0');
  FormatText(field.data(), N, "%s", text);
}

// The version text of a major and minor number. A number above 99 makes the
// text longer than the field's five characters: then the field stays empty,
// so that no reader is shown a cut version such as "100.0".
template <size_t N>
void VersionText(records::Text<N>& field, uint16_t major, uint16_t minor) {
  field.fill('\0');
  char text[16];
  const int length = FormatText(text, sizeof text, kVersionFormat, major, minor);
  if (length > 0 && static_cast<size_t>(length) < N) std::memcpy(field.data(), text, length);
}

uint16_t InfoWord(const uint8_t (&info)[kHealthInfoSize], uint32_t offset) {
  uint16_t word = 0;
  std::memcpy(&word, info + offset, sizeof word);
  return word;
}

}  // namespace

uint8_t HealthCondition(uint8_t degraded, uint8_t failed) {
  if (failed != 0) return kConditionFailed;
  if (degraded != 0) return kConditionDegraded;
  return kConditionOk;
}

namespace {

// The value `name` of `key` into `record` when it is exactly `size` bytes.
// It is read into a room larger than the record, so that one query tells a
// longer value (more than fits, or more than the record) from the record.
Status QueryStoredRecord(plat::RegKey key, const char* name, void* record, uint32_t size) {
  uint8_t room[kStoredRecordRoom];
  uint32_t got = sizeof room;
  const Status status = plat::RegistryQueryValue(key, name, nullptr, room, &got);
  // A value of another size is not this record: nothing of it is taken.
  if (status == plat::kErrorMoreData) return kFailed;
  if (status != kOk) return status;
  if (got != size) return kFailed;
  std::memcpy(record, room, size);
  return kOk;
}

}  // namespace

Status ReadStoredRecord(KeyRow row, const char* name, void* record, uint32_t size) {
  if (size >= kStoredRecordRoom) return plat::kErrorInvalidParameter;
  HeldKey key;
  const Status opened = openKey(row, key.put());
  if (opened != kOk) return opened;
  return QueryStoredRecord(key.get(), name, record, size);
}

Status ReadStoredRecordUnder(plat::RegKey base, KeyRow row, const char* name, void* record,
                             uint32_t size) {
  if (size >= kStoredRecordRoom) return plat::kErrorInvalidParameter;
  HeldKey key;
  const Status opened = plat::RegistryOpenKey(base, KeyPath(row), plat::RegAccess::Read, key.put());
  if (opened != kOk) return opened;
  return QueryStoredRecord(key.get(), name, record, size);
}

Status updateMibStats(plat::UniqueKey* summaryKey) {
  LastCriticalErrRecord summary{};
  Status status = kOk;
  if (summaryKey == nullptr) {
    status = ReadStoredRecordUnder(hkey_base, kRowHealthComponent, AgentValueName(kRowHealthComponent),
                                   &summary, sizeof summary);
  } else {
    if (!*summaryKey)
      status = plat::RegistryOpenKey(hkey_base, KeyPath(kRowHealthComponent), plat::RegAccess::All,
                                     summaryKey->put());
    if (status == kOk)
      status = QueryStoredRecord(summaryKey->get(), AgentValueName(kRowHealthComponent), &summary,
                                 sizeof summary);
    if (status != kOk) summaryKey->reset();
  }
  if (status != kOk) return status;
  MarkHealth(mibHealthStatusMapDegraded, kHealthPost, summary.postStatus == kConditionDegraded);

  CprRecord cpr{};
  {
    // An ASR SET request sends its wake before it writes the record back,
    // holding the lock throughout: reading under the same lock sees its
    // record whole and current.
    const RecordLock hold(RecordLockId::Cpr);
    status = hold.held()
                 ? ReadStoredRecordUnder(hkey_base, kRowCpr, AgentValueName(kRowCpr), &cpr, sizeof cpr)
                 : kFailed;
  }
  if (status != kOk) return status;
  const uint32_t asr = cpr.asrCondition;
  MarkHealth(mibHealthStatusMapDegraded, kHealthAsr, asr == kConditionDegraded);
  MarkHealth(mibHealthStatusMapFailed, kHealthAsr, asr == kConditionFailed);

  const MibStatsRecord record{
      HealthCondition(mibHealthStatusMapDegraded.load(), mibHealthStatusMapFailed.load()), 0};
  return Create_keyval(hkey_base, KeyPath(kRowHealth), kValueMibStats, plat::kRegBinary, &record,
                       sizeof record);
}

Status init_ftps(const uint8_t (&info)[kHealthInfoSize]) {
  if (CsmSupport.load() == 0) return WriteFtps(kConditionOther, kFtpsNoThermal);
  if (FtpsSupport.load() != 0) {
    const bool ok = (info[kInfoStateWord] & kInfoFtpsOk) != 0;
    return WriteFtps(ok ? kConditionOk : kConditionDegraded, kFtpsSupported);
  }
  return WriteFtps(kConditionOther, kFtpsThermalOnly);
}

// The power supply is reported only through the thermal subsystem: without
// thermal support the record keeps the "no thermal support" state that start
// wrote, even where the driver also sets its FTPS flag.
Status update_ftps(const HealthEventRecord& record) {
  if (FtpsSupport.load() == 0 || CsmSupport.load() == 0) return kOk;
  const bool degraded = record.ftpsCondition != 0;
  MarkHealth(mibHealthStatusMapDegraded, kHealthFtps, degraded);
  return WriteFtps(degraded ? kConditionDegraded : kConditionOk, kFtpsSupported);
}

Status initModTable(const uint8_t (&info)[kHealthInfoSize]) {
  SoftwareRevisionsRecord record;
  std::memset(&record, 0, sizeof record);
  record.header0 = 1;
  record.header1 = 4;
  record.entryCount = 2;
  CopyText(record.driverFileName, kDriverFileName);
  VersionText(record.driverVersion, InfoWord(info, kInfoDriverMajor),
              InfoWord(info, kInfoDriverMinor));
  CopyText(record.driverDescription, kDriverDescription);
  CopyText(record.agentFileName, kAgentFileName);
  VersionText(record.agentVersion, kAgentMajor, kAgentMinor);
  CopyText(record.agentDescription, kAgentDescription);
  return Create_keyval(hkey_base, KeyPath(kRowSystem), kValueSoftwareRevisions, plat::kRegBinary,
                       &record, sizeof record);
}

}  // namespace mvx
