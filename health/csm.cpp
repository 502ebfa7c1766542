// Thermal state and fans, and the bus utilisation sampler.
#include "health/csm.h"

#include <cstring>

#include "health/agent_state.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/mibstats.h"
#include "health/morvex.h"
#include "health/records/mibstats.h"
#include "health/set_table.h"
#include "health/support_flags.h"
#include "hlthif/hlthioctl.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

// Written by init_csm and update_csm field by field and sent to the store by WriteThermal. The
// mode goes through ThermalMode() instead, because setTherm changes it too.
ThermalRecord gthermalInfo{};
MVX_LOAD_STATE(gthermalInfo);
FanTableRecord gfanTable[kFanCount]{};
MVX_LOAD_STATE(gfanTable);
// Bit n stands for fan n. init_csm stores both masks after the fan records are written, and
// update_csm weighs failures against them. While both are still 0, a failure of fan 1 (mask 0x02)
// matches neither mask and gives a degraded fan condition.
std::atomic<uint8_t> gFanReq{0};
MVX_LOAD_STATE(gFanReq);
std::atomic<uint8_t> gCpuFans{0};
MVX_LOAD_STATE(gCpuFans);
// Sampler state carried from call to call of update_sysutil: the batch of samples being filled,
// the minute averages of the current hour and the record last built. It has no lock, so the calls
// must not overlap.
SysUtilState gSysUtil{};
MVX_LOAD_STATE(gSysUtil);

namespace {

// ZTHCSM: byte 0 bit 0 the thermal mode, byte 4 bit 0 the latched flag; read
// with room for 10 bytes, written back at start as its first 6.
inline constexpr uint32_t kCsmRoom = 10;
inline constexpr uint32_t kCsmWriteBack = 6;
inline constexpr uint32_t kCsmModeByte = 0;
inline constexpr uint32_t kCsmLatchedByte = 4;
inline constexpr uint8_t kCsmBit = 0x01;

// ZTHCSM is read offering one byte more than its room: a reply that hands
// back no bytes leaves the length at what was offered, which no read within
// the room gives. True when the variable was read (1 to kCsmRoom bytes);
// `status` is the read's own status.
bool ReadCsm(plat::Handle device, uint8_t (&csm)[kCsmRoom + 1], uint32_t* length, Status* status) {
  *length = sizeof csm;
  *status = getEvVariable(device, kEvThermalSettings, csm, length);
  // A false result can come with a status of kOk, when the length is 0 or above the room. Callers
  // therefore can't take the status alone as proof that the bytes are usable.
  return *status == kOk && *length != 0 && *length <= kCsmRoom;
}

// The thermal conditions and the fans' status are written with the
// condition constants.
static_assert([] {
  for (const char* field : {"thermalCondition", "temperatureCondition", "fanCondition", "cpuFanCondition"})
    if (records::Code<uint8_t>(ThermalRecord_desc, field, "not supported") != kConditionOther ||
        records::Code<uint8_t>(ThermalRecord_desc, field, "ok") != kConditionOk ||
        records::Code<uint8_t>(ThermalRecord_desc, field, "degraded") != kConditionDegraded ||
        records::Code<uint8_t>(ThermalRecord_desc, field, "failed") != kConditionFailed)
      return false;
  return records::Code<uint8_t>(FanTableRecord_desc, "fanStatus", "ok") == kConditionOk &&
         records::Code<uint8_t>(FanTableRecord_desc, "fanStatus", "failed") == kConditionFailed;
}());
inline constexpr uint8_t kLatchedAtStart =
    records::Code<uint8_t>(ThermalRecord_desc, "latchedFlag", "latched at start");
inline constexpr uint8_t kNotLatched =
    records::Code<uint8_t>(ThermalRecord_desc, "latchedFlag", "not latched");

// Fan states of the FanTable record.
inline constexpr uint8_t kFanInMask =
    records::Code<uint8_t>(FanTableRecord_desc, "requiredState", "on");
inline constexpr uint8_t kFanNotInMask =
    records::Code<uint8_t>(FanTableRecord_desc, "requiredState", "off");

// A figure not known yet.
inline constexpr int32_t kUtilUnknown =
    records::Code<int32_t>(SysUtilRecord_desc, "utilOneMinute", "unknown");
static_assert(records::Code<int32_t>(SysUtilRecord_desc, "utilFiveMinutes", "unknown") == kUtilUnknown &&
              records::Code<int32_t>(SysUtilRecord_desc, "utilThirtyMinutes", "unknown") == kUtilUnknown &&
              records::Code<int32_t>(SysUtilRecord_desc, "utilSixtyMinutes", "unknown") == kUtilUnknown);

// The constants of the utilisation arithmetic, as the figures are computed.
inline constexpr double kCountScale = 1e-9;
inline constexpr double kOneSixth = 0.16666666666666666;
inline constexpr double kOneFifth = 0.2;
inline constexpr double kOneThirtieth = 0.03333333333333333;
inline constexpr double kOneSixtieth = 0.016666666666666666;

// ---- thermal and fans ----------------------------------------------------------

// The fan records go through one create of their key (`table`, from
// Create_storekey) for all of them.
Status WriteFan(plat::RegKey table, uint32_t n) {
  // The value name is derived from n, so each fan has its own value under the one key. The caller
  // fills gfanTable[n] first, as the record is written just as it stands in memory.
  char name[32];
  InstanceValueName(AgentValueName(kRowFanTable), n, name, sizeof name);
  return plat::RegistrySetValue(table, name, plat::kRegBinary,
                                reinterpret_cast<const uint8_t*>(&gfanTable[n]),
                                sizeof gfanTable[n]);
}

// The record as it is written: the mode byte is read atomically, the other
// fields belong to the thread that writes the record.
Status WriteThermal() {
  // Copied field by field so that the mode can come from ThermalMode(). A field added to
  // ThermalRecord needs a line here as well, or its value in gthermalInfo does not reach the
  // store.
  ThermalRecord record;
  record.thermalCondition = gthermalInfo.thermalCondition;
  record.thermalMode = ThermalMode().load();
  record.temperatureCondition = gthermalInfo.temperatureCondition;
  record.fanCondition = gthermalInfo.fanCondition;
  record.cpuFanCondition = gthermalInfo.cpuFanCondition;
  record.reserved = gthermalInfo.reserved;
  record.latchedFlag = gthermalInfo.latchedFlag;
  return Create_keyval(hkey_base, KeyPath(kRowThermal), AgentValueName(kRowThermal),
                       plat::kRegBinary, &record, sizeof record);
}

// Tests bit n of the mask: with 0x05, fans 0 and 2 are in the mask and fan 1 is not.
uint8_t MaskState(uint8_t mask, uint32_t n) { return (mask >> n) & 1 ? kFanInMask : kFanNotInMask; }

// Failed outranks degraded, and whatever is neither counts as OK, kConditionOther included.
uint8_t Worst(uint8_t a, uint8_t b, uint8_t c) {
  if (a == kConditionFailed || b == kConditionFailed || c == kConditionFailed) return kConditionFailed;
  if (a == kConditionDegraded || b == kConditionDegraded || c == kConditionDegraded)
    return kConditionDegraded;
  return kConditionOk;
}

// ---- bus utilisation ------------------------------------------------------------

// The driver's utilisation counter, 0 when the request fails.
uint32_t UtilCounter(plat::Handle device) {
  // A failed request gives the same result as a counter that stands at 0; callers store it without
  // telling the two apart.
  const uint32_t input = 0;
  uint32_t counter = 0;
  if (!plat::NtSuccess(plat::DeviceControl(device, HLTH_UTIL_COUNTER, &input, sizeof input,
                                           &counter, sizeof counter)))
    return 0;
  return counter;
}

Status WriteSysUtil(const SysUtilRecord& record) {
  return Create_keyval(hkey_base, KeyPath(kRowSysUtil), AgentValueName(kRowSysUtil),
                       plat::kRegBinary, &record, sizeof record);
}

void SetFiguresUnknown(SysUtilRecord* record) {
  record->utilOneMinute = kUtilUnknown;
  record->utilFiveMinutes = kUtilUnknown;
  record->utilThirtyMinutes = kUtilUnknown;
  record->utilSixtyMinutes = kUtilUnknown;
}

// The sum of history entries first to first + count - 1, in order.
double HistorySum(uint32_t first, uint32_t count) {
  // There is no bounds check: first + count must stay within the history. update_sysutil keeps to
  // this by passing windows that end at the minute just stored.
  double sum = 0;
  for (uint32_t i = first; i < first + count; ++i) sum += gSysUtil.history[i];
  return sum;
}

}  // namespace

// ---- thermal and fans ----------------------------------------------------------

Status init_csm(const uint8_t (&info)[kHealthInfoSize]) {
  if (CsmSupport.load() == 0) {
    gthermalInfo.thermalCondition = kConditionOther;
    ThermalMode().store(kThermalModeUnsupported);
    gthermalInfo.temperatureCondition = kConditionOther;
    gthermalInfo.fanCondition = kConditionOther;
    gthermalInfo.cpuFanCondition = kConditionOther;
    gthermalInfo.reserved[0] = 0;
    const Status status =
        Create_keyval(hkey_base, KeyPath(kRowFanTable), nullptr, plat::kRegNone, nullptr, 0);
    if (status != kOk) return status;
    return WriteThermal();
  }

  // The variable is outside input: bytes past the length read count as zero,
  // and the write-back never makes it longer than it was.
  uint8_t csm[kCsmRoom + 1] = {};
  uint32_t length = 0;
  Status read = kOk;
  uint8_t mode = kThermalModeUnsupported;
  if (ReadCsm(hdev_hlth, csm, &length, &read)) {
    if (length > kCsmLatchedByte) {
      gthermalInfo.latchedFlag = (csm[kCsmLatchedByte] & kCsmBit) != 0 ? kLatchedAtStart : kNotLatched;
      csm[kCsmLatchedByte] = 0;
      const uint32_t writeBack = length < kCsmWriteBack ? length : kCsmWriteBack;
      const Status status = setEvVariable(hdev_hlth, kEvThermalSettings, csm, &writeBack);
      if (status != kOk) return status;
    }
    mode = (csm[kCsmModeByte] & kCsmBit) != 0 ? kThermalModeSet : kThermalModeClear;
  }
  ThermalMode().store(mode);

  const uint8_t required = info[kInfoRequiredFans];
  const uint8_t second = info[kInfoSecondFans];
  const uint8_t cpu = info[kInfoCpuFans];
  HeldKey table;
  const Status opened = Create_storekey(hkey_base, KeyPath(kRowFanTable), &table);
  for (uint32_t n = 0; n < kFanCount; ++n) {
    gfanTable[n].fanIndex = n;
    gfanTable[n].requiredState = MaskState(required, n);
    gfanTable[n].secondMaskState = MaskState(second, n);
    gfanTable[n].cpuFanState = MaskState(cpu, n);
    gfanTable[n].fanStatus = kConditionOk;
    if (opened != kOk) return opened;
    const Status status = WriteFan(table.get(), n);
    if (status != kOk) return status;
  }

  gthermalInfo.thermalCondition = kConditionOk;
  gthermalInfo.temperatureCondition = kConditionOk;
  gthermalInfo.fanCondition = kConditionOk;
  gthermalInfo.cpuFanCondition = kConditionOk;
  gthermalInfo.reserved[0] = 0;
  gCpuFans.store(cpu);
  gFanReq.store(required);
  return WriteThermal();
}

Status update_csm(const HealthEventRecord& record) {
  const uint16_t failed = record.fanFailMask;
  HeldKey table;
  const Status opened = Create_storekey(hkey_base, KeyPath(kRowFanTable), &table);
  for (uint32_t n = 0; n < kFanCount; ++n) {
    gfanTable[n].fanStatus = (failed >> n) & 1 ? kConditionFailed : kConditionOk;
    if (opened != kOk) return opened;
    const Status status = WriteFan(table.get(), n);
    if (status != kOk) return status;
  }

  gthermalInfo.thermalCondition = kConditionOk;
  gthermalInfo.temperatureCondition = kConditionOk;
  gthermalInfo.fanCondition = kConditionOk;
  gthermalInfo.cpuFanCondition = kConditionOk;

  const uint16_t required = gFanReq.load();
  const uint16_t cpu = gCpuFans.load();
  if (failed != 0) {
    if ((failed & static_cast<uint16_t>(~required)) != 0) gthermalInfo.fanCondition = kConditionDegraded;
    if ((failed & cpu) != 0) gthermalInfo.cpuFanCondition = kConditionFailed;
    if ((failed & required) != cpu) gthermalInfo.fanCondition = kConditionFailed;
  }
  if (record.tempCondition != 0) gthermalInfo.temperatureCondition = kConditionDegraded;

  gthermalInfo.thermalCondition = Worst(gthermalInfo.temperatureCondition, gthermalInfo.fanCondition,
                                        gthermalInfo.cpuFanCondition);

  switch (gthermalInfo.thermalCondition) {
    case kConditionFailed:
      MarkHealth(mibHealthStatusMapFailed, kHealthThermal, true);
      break;
    case kConditionDegraded:
      MarkHealth(mibHealthStatusMapDegraded, kHealthThermal, true);
      break;
    default:
      MarkHealth(mibHealthStatusMapDegraded, kHealthThermal, false);
      MarkHealth(mibHealthStatusMapFailed, kHealthThermal, false);
      break;
  }
  return WriteThermal();
}

// The modes the handler takes are the ones the SET table declares.
static_assert(SetTypeOf(kSetThermalMode).lowest == kThermalModeClear &&
              SetTypeOf(kSetThermalMode).highest == kThermalModeSet);

Status setTherm(uint32_t /*type*/, const SetValue* value) {
  HeldKey key;
  Status status = openKey(kRowThermal, key.put());
  if (status != kOk) return status;
  ThermalRecord stored;
  uint32_t size = sizeof stored;
  status = plat::RegistryQueryValue(key.get(), AgentValueName(kRowThermal), nullptr,
                                    reinterpret_cast<uint8_t*>(&stored), &size);
  if (status != kOk) return status;
  if (size != sizeof stored) return kFailed;

  if (stored.thermalMode == kThermalModeUnsupported) return kFailed;
  // Only an INTEGER carries a mode: the bytes of any other value are not a
  // number.
  if (value == nullptr || value->valueType != kAsnInteger) return kFailed;
  const int32_t wanted = value->intValue;
  if (wanted != kThermalModeClear && wanted != kThermalModeSet) return kFailed;
  if (wanted == stored.thermalMode) return kOk;

  HeldDevice device;
  const plat::NtStatus opened = OpenDevice(kHealthDeviceName, device.put());
  if (!plat::NtSuccess(opened)) return static_cast<Status>(opened);
  uint8_t csm[kCsmRoom + 1] = {};
  uint32_t length = 0;
  if (!ReadCsm(device.get(), csm, &length, &status)) return status != kOk ? status : kFailed;

  const uint8_t kept = csm[kCsmModeByte];
  csm[kCsmModeByte] = wanted == kThermalModeSet ? static_cast<uint8_t>(kept | kCsmBit)
                                                : static_cast<uint8_t>(kept & ~kCsmBit);
  status = setEvVariable(device.get(), kEvThermalSettings, csm, &length);
  if (status != kOk) return status;

  stored.thermalMode = static_cast<uint8_t>(wanted);
  status = plat::RegistrySetValue(key.get(), AgentValueName(kRowThermal), plat::kRegBinary,
                                  reinterpret_cast<const uint8_t*>(&stored), sizeof stored);
  if (status != kOk) {
    csm[kCsmModeByte] = kept;
    setEvVariable(device.get(), kEvThermalSettings, csm, &length);
    return status;
  }

  ThermalMode().store(static_cast<uint8_t>(wanted));
  return kOk;
}

// ---- bus utilisation ------------------------------------------------------------

double geteisa_util(plat::Handle device) {
  // The result is 1 - c / (b / (a * 1e-9)). With a = 1,000,000,000, b = 100 and c = 25, t goes
  // from 1 to 100 to 0.25, and the result is 0.75. A failed request gives 0 and enters the
  // minute's average as such.
  UtilSample sample{0, 0, 0};
  if (!plat::NtSuccess(
          plat::DeviceControl(device, HLTH_GET_EISA_UTIL, nullptr, 0, &sample, sizeof sample)))
    return 0;
  // Both are divisors in the steps below. With c above b / t the result turns negative, which
  // UtilPercent later cuts to 0.
  if (sample.a == 0 || sample.b == 0) return 0;
  double t = static_cast<double>(sample.a) * kCountScale;
  t = static_cast<double>(sample.b) / t;
  t = static_cast<double>(sample.c) / t;
  return 1 - t;
}

int32_t UtilPercent(double figure) {
  // Every figure is at most 1 (a sample is 1 minus a ratio of unsigned
  // counts), so only the lower side needs a bound.
  const double percent = figure * 100;
  // Written as a negated comparison so that a NaN also ends as 0 and does not reach the integer
  // conversion. The conversion drops the fraction: 75.9 becomes 75.
  if (!(percent > 0)) return 0;
  return static_cast<int32_t>(percent);
}

// Each call adds one sample. A full batch becomes a minute average in the history, from which the
// longer figures are computed, and the record is written. Calls in between write nothing, except
// the first one, which publishes the record with unknown figures.
Status update_sysutil(plat::Handle device) {
  SysUtilState& s = gSysUtil;
  Status status = kOk;
  if (!s.started) {
    s.started = true;
    s.record.driverCounter = UtilCounter(device);
    SetFiguresUnknown(&s.record);
    s.batchCount = 0;
    s.minuteIndex = 0;
    std::memset(s.batch, 0, sizeof s.batch);
    std::memset(s.history, 0, sizeof s.history);
    status = WriteSysUtil(s.record);
  }

  if (s.batchCount < kSamplesPerMinute) s.batch[s.batchCount++] = geteisa_util(device);
  // On the first call this hands back the status of the initial write; on later calls with a batch
  // still filling it is kOk.
  if (s.batchCount < kSamplesPerMinute) return status;

  double sum = 0;
  for (double sample : s.batch) sum += sample;
  // The factor makes this the mean of six samples: six of 0.5 add up to 3, which gives 0.5 and a
  // figure of 50. The batch size and the factor have to change together.
  const double minute = sum * kOneSixth;
  s.record.utilOneMinute = UtilPercent(minute);
  s.history[s.minuteIndex] = minute;
  // Emptied before the write at the end, so a failed write does not stall sampling; the figures
  // stay in the record and go out with the next minute.
  s.batchCount = 0;
  // From here n is the number of minutes stored this hour, and the newest one is at n - 1.
  const uint32_t n = ++s.minuteIndex;

  // With n = 7 this averages entries 2 to 6, the last five minutes. Below the threshold the figure
  // keeps its value: unknown in the first hour, later the last one from the hour before.
  if (n >= 5) s.record.utilFiveMinutes = UtilPercent(HistorySum(n - 5, 5) * kOneFifth);
  if (n >= 30) s.record.utilThirtyMinutes = UtilPercent(HistorySum(n - 30, 30) * kOneThirtieth);
  // The hour is a fixed block, not a sliding window: the figure changes once per full history, and
  // then the index restarts at 0, which also keeps the next store within the array.
  if (n == kMinutesPerHour) {
    s.record.utilSixtyMinutes = UtilPercent(HistorySum(0, kMinutesPerHour) * kOneSixtieth);
    s.minuteIndex = 0;
    std::memset(s.history, 0, sizeof s.history);
  }

  s.record.driverCounter = UtilCounter(device);
  return WriteSysUtil(s.record);
}

// Without support a local record with unknown figures is written once and the sampler state is
// left alone. Otherwise the first update both publishes the starting record and takes the first
// sample.
Status init_sysutil() {
  if (CsmSupport.load() == 0) {
    SysUtilRecord record{};
    record.driverCounter = 0;
    SetFiguresUnknown(&record);
    return WriteSysUtil(record);
  }
  return update_sysutil(hdev_hlth);
}

uint32_t CsmMain(void* argument) {
  HlthInfo* info = static_cast<HlthInfo*>(argument);
  // Its owners, given back by a stop that ends the thread by force.
  Ledger ledger(&info->csmLedger);
  HeldDevice device;
  if (!plat::NtSuccess(OpenDevice(kHealthDeviceName, device.put()))) {
    MvxMgmtReportError(evt::kDriverOpenFailed, nullptr, 0);
    MvxMgmtReportError(evt::kUtilisationThreadEnded, nullptr, 0);
    return 0;
  }
  for (;;) {
    // A wait that fails (no usable event) still keeps the period rather
    // than spinning.
    if (plat::SyncWait(info->csmStopEvent, info->csmTimeOut) == plat::kWaitFailed)
      plat::SyncSleep(info->csmTimeOut);
    if (update_sysutil(device.get()) != kOk)
      MvxMgmtReportError(evt::kUtilisationFailed, nullptr, plat::LastErrorGet());
    if (std::atomic_ref<uint32_t>(info->stopFlag).load() == 1) break;
  }
  return 0;
}

}  // namespace mvx
