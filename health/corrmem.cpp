// The corrected memory log: records and text lines of its entries, the
// corrected memory fields of LastCriticalErr, and SET 614.
#include "health/corrmem.h"

#include <cstring>
#include <memory>

#include "health/agent_state.h"
#include "health/criterr.h"
#include "health/errlog.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/mibstats.h"
#include "health/records/lastcrit.h"
#include "health/records/mibstats.h"
#include "health/set_table.h"
#include "health/support_flags.h"
#include "health/syndrome.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"
#include "platform/raii.h"

namespace mvx {

std::atomic<uint32_t> CorrMemEnabled{0};
MVX_LOAD_STATE(CorrMemEnabled);
uint8_t corrMemIndexBase = 200;
MVX_LOAD_STATE(corrMemIndexBase);
int32_t corrMemPreviousHead = -1;
MVX_LOAD_STATE(corrMemPreviousHead);
static LogLines corrMemLines{};
MVX_LOAD_STATE(corrMemLines);
// The records one refresh builds and writes; nothing in them outlives it.
static CorrectedMemRecord corrMemRecords[kLogSlotsMost];

namespace {

// The corrected memory log status of LastCriticalErr.
inline constexpr uint8_t kCorrLogUnsupported =
    records::Code<uint8_t>(LastCriticalErrRecord_desc, "corrLogStatus", "not supported");
inline constexpr uint8_t kCorrLogDisabled =
    records::Code<uint8_t>(LastCriticalErrRecord_desc, "corrLogStatus", "logging disabled");
inline constexpr uint8_t kCorrLogEnabled =
    records::Code<uint8_t>(LastCriticalErrRecord_desc, "corrLogStatus", "logging enabled");
// The log's condition is written with the condition constants.
static_assert(records::Code<uint8_t>(LastCriticalErrRecord_desc, "corrLogCondition", "not supported") ==
                  kConditionOther &&
              records::Code<uint8_t>(LastCriticalErrRecord_desc, "corrLogCondition", "ok") == kConditionOk &&
              records::Code<uint8_t>(LastCriticalErrRecord_desc, "corrLogCondition", "degraded") ==
                  kConditionDegraded);

inline constexpr uint32_t kStateLoggingOn = 0x01;

// Every line is the lead of its entry (LogLeadOf, with the count mark) and
// one of these, by the memory location's outcome, each ending in the count.
constexpr char kTextNoFamily[] = "DDR = %04.4xh, Syndrome = %04.4xh (Count = %d)";
constexpr char kTextBank[] = "Memory bank %d (Count = %d)";
constexpr char kTextSystemBoard[] = "System Board (Count = %d)";
constexpr char kTextBoardBank[] = "%.19s board, Bank %d (Count = %d)";
constexpr char kTextBoardSimm[] = "%.9s board, %.4s SIMM (Count = %d)";

uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The state word of the driver's health information: false when the request
// fails.
bool ReadStateWord(uint32_t* state) {
  uint8_t info[kHealthInfoSize] = {};
  if (!plat::NtSuccess(
          plat::DeviceControl(hdev_hlth, HLTH_GET_INFO, nullptr, 0, info, sizeof info)))
    return false;
  std::memcpy(state, info + kInfoStateWord, sizeof *state);
  return true;
}

// One refresh; *stateRead tells whether it got as far as learning whether
// logging is switched on.
Status Refresh(plat::RegKey base, SummaryPass* pass, bool* stateRead) {
  *stateRead = false;
  // The summary's key first: one that cannot be opened ends the refresh
  // before anything is written, and the summary is read and written through
  // it.
  SummaryPass alone;
  SummaryPass& summary = pass != nullptr ? *pass : alone;
  const Status opened = summary.Open(base);
  if (opened != kOk) return opened;

  uint32_t state = 0;
  if (!ReadStateWord(&state)) return kFailed;
  const bool enabled = (state & kStateLoggingOn) != 0;
  CorrMemEnabled.store(enabled ? 1 : 0);
  *stateRead = true;

  uint32_t built = 0;
  bool someCounted = false;
  const Status taken = BuildLogRecords(
      kLogCorrected, std::span(corrMemRecords), &built,
      [&](std::span<const uint8_t> log, std::span<CorrectedMemRecord> block, uint32_t head,
          uint32_t slotCount) {
        uint32_t count = 0;
        bld_corrmem(log, block, head, &count, &someCounted, slotCount);
        return count;
      });
  if (taken != kOk) return taken;

  const Status written = Create_keyvals(base, KeyPath(kRowCorrectedMem), AgentValueName(kRowCorrectedMem),
                                        plat::kRegBinary, corrMemRecords, sizeof(CorrectedMemRecord), built);
  if (written != kOk) return written;

  const uint8_t condition = enabled && !someCounted ? kConditionOk : kConditionDegraded;
  MarkHealth(mibHealthStatusMapDegraded, kHealthCorrMem, condition == kConditionDegraded);
  summary.corrected = CorrectedSummary{enabled, condition, gNumCorrerr.load()};
  summary.correctedSet = true;
  return pass != nullptr ? kOk : alone.Write();
}

}  // namespace

void CorrectedSummary::operator()(LastCriticalErrRecord& r) const {
  r.corrLogStatus = enabled ? kCorrLogEnabled : kCorrLogDisabled;
  r.corrLogCondition = condition;
  r.corrErrTotal = total;
}

void BuildCorrectedMemoryString(char* text, size_t room, const CorrectedMemRecord& record) {
  if (text == nullptr || room == 0) return;
  const char mark = record.count != 0 ? '!' : ' ';
  const LogLead lead = LogLeadOf(std::string_view(&mark, 1), record.stamp.data());
  const int count = record.count;

  const MemoryLocation where = DescribeMemoryLocation(record.syndrome, record.ddr);
  using Kind = MemoryLocation::Kind;
  switch (where.kind) {
    case Kind::NoFamily:
      FormatLogLine(text, room, lead, kTextNoFamily, unsigned{record.ddr},
                    unsigned{record.syndrome}, count);
      return;
    case Kind::BankOnly: FormatLogLine(text, room, lead, kTextBank, where.bank, count); return;
    case Kind::SystemBoard: FormatLogLine(text, room, lead, kTextSystemBoard, count); return;
    case Kind::BoardAndBank:
      FormatLogLine(text, room, lead, kTextBoardBank, where.board, where.bank, count);
      return;
    case Kind::BoardAndSimm:
      FormatLogLine(text, room, lead, kTextBoardSimm, where.board, where.ordinal, count);
      return;
  }
}

void bld_corrmem(std::span<const uint8_t> log, std::span<CorrectedMemRecord> records,
                 uint32_t head, uint32_t* recordCount, bool* someCounted, uint32_t slotCount) {
  *recordCount = 0;
  *someCounted = false;
  const uint32_t slots = LogWalkSlots(log, slotCount);
  if (head >= slots) return;

  uint32_t built = 0;
  KeepLogLinesUnder(&corrMemLines, MemoryLayout());
  WalkLogNewestFirst(log, slotCount, head, [&](uint32_t slot, const uint8_t* entry) {
    if (built >= records.size()) return false;
    if (LogStampEmpty(entry)) return true;

    CorrectedMemRecord& r = records[built];
    r = CorrectedMemRecord{};
    r.count = entry[0];
    if (r.count != 0) *someCounted = true;
    std::memcpy(r.stamp.data(), entry + 1, r.stamp.size());
    r.syndrome = Word(entry + 4);
    r.ddr = Word(entry + 6);
    std::memcpy(r.rawEntry.data(), entry, r.rawEntry.size());
    // The slot the entry was read from, which the condition request names.
    r.slot = static_cast<uint8_t>(slot);
    TakeLogLine(&corrMemLines, slot, entry, ' ', r.text.data(),
                [&](char* text, size_t room) { BuildCorrectedMemoryString(text, room, r); });
    ++built;
    return true;
  });

  // New entries: on the first snapshot all of them; afterwards the slots the
  // head moved by since the last one (within the slots walked now).
  uint32_t newEntries = built;
  if (corrMemPreviousHead >= 0) {
    const uint32_t previous = static_cast<uint32_t>(corrMemPreviousHead) % slots;
    newEntries = (head + slots - previous) % slots;
  }
  NumberLogRecords(records, built, &corrMemIndexBase, newEntries);
  corrMemPreviousHead = static_cast<int32_t>(head);
  *recordCount = built;
}

Status wrtCorrErr(plat::RegKey base, SummaryPass* pass) {
  bool stateRead = false;
  return Refresh(base, pass, &stateRead);
}

Status init_CorrMem() {
  ForgetLogLines(&corrMemLines);
  // Only makes sure the key exists; a failure shows in the writes after it.
  Create_keyval(hkey_base, KeyPath(kRowCorrectedMem), nullptr, plat::kRegNone, nullptr, 0);

  if (CorrMemSupport.load() != 0) {
    bool stateRead = false;
    const Status status = Refresh(hkey_base, nullptr, &stateRead);
    if (stateRead && CorrMemEnabled.load() == 0)
      MvxMgmtReportError(evt::kCorrMemNotEnabled, nullptr, 0);
    return status;
  }

  HeldKey component;
  const Status opened = OpenLastCriticalErrKey(hkey_base, &component);
  if (opened != kOk) return opened;
  return RewriteLastCriticalErr(component.get(), [](LastCriticalErrRecord& r) {
    r.corrLogStatus = kCorrLogUnsupported;
    r.corrLogCondition = kConditionOther;
    r.corrErrTotal = 0;
  });
}

Status setCorrCondition(uint32_t /*type*/, const SetInstance* instance, const SetValue* value) {
  constexpr int32_t kResetCount = SetTypeOf(kSetCorrCondition).lowest;
  static_assert(kResetCount == 0 && SetTypeOf(kSetCorrCondition).highest == kResetCount);
  if (value == nullptr || value->valueType != kAsnInteger || value->intValue != kResetCount)
    return kFailed;
  uint8_t wanted = 0;
  if (!LogEntryIndex(instance, &wanted)) return kFailed;

  uint8_t* block = nullptr;
  uint32_t count = 0, size = 0;
  const Status read = readRegistryTableData(&block, kRowCorrectedMem, &count, &size);
  const HeldHeap<uint8_t> table(block);
  if (read != kOk) return read;

  CorrectedMemRecord record;
  if (!FindLogRecord(table.get(), size, count, wanted, &record)) return kFailed;
  if (record.count == 0) return kFailed;
  return SendLogCondition(kLogCorrected, record.rawEntry.data(), record.slot);
}

}  // namespace mvx
