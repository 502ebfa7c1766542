// The Cpr record at start: the ASR configuration function of the system
// board, the ASR settings from the firmware variables, and the condition
// they add up to.
#include "health/asr.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "health/agent_state.h"
#include "health/hutils.h"
#include "health/mibstats.h"
#include "health/nvram.h"
#include "health/recordlock.h"
#include "health/records/mibstats.h"
#include "hlthif/hlthioctl.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "platform/registry.h"

namespace mvx {
namespace {

// What a one-character variable's character stands for in its field.
struct CharValue {
  char character;
  uint32_t value;
};

constexpr CharValue kSwitchValues[] = {{'0', kAsrOff}, {'1', kAsrOn}};
constexpr CharValue kResetValues[] = {{'0', kAsrOff}, {'1', kAsrOn}, {'4', kAsrResetCleared}};
constexpr CharValue kBootOsValues[] = {{'0', kAsrOff}, {'1', kAsrOn}, {'2', kAsrBootOsThird}};
constexpr CharValue kBaudRates[] = {{'0', 300}, {'1', 1200}, {'2', 2400}, {'3', 4800}, {'4', 9600}};

// The first byte of a one-character variable, read with a room of 1; 0 when
// it is unreadable (a longer variable does not fit and is unreadable too).
char ReadCharVariable(const char* name) {
  char character = 0;
  uint32_t length = 1;
  if (getEvVariable(hdev_hlth, name, &character, &length) != kOk) return 0;
  return character;
}

// The field value of a one-character variable: its character's entry in
// `values`, else `otherwise` (also when unreadable).
uint32_t ReadCharSetting(const char* name, std::span<const CharValue> values, uint32_t otherwise) {
  const char character = ReadCharVariable(name);
  for (const CharValue& v : values)
    if (v.character == character) return v.value;
  return otherwise;
}

// A decimal variable's leading digits as a number (modulo 2^32, so that no
// length of digits overflows); none when it is unreadable. The conversion
// stops at the bytes the read stored, whatever they hold.
std::optional<uint32_t> ReadDecimalVariable(const char* name) {
  char text[kDecimalVariableRoom] = {};
  uint32_t length = sizeof text;
  if (getEvVariable(hdev_hlth, name, text, &length) != kOk) return std::nullopt;
  uint32_t number = 0;
  for (uint32_t i = 0; i < sizeof text && text[i] >= '0' && text[i] <= '9'; ++i)
    number = number * 10u + static_cast<uint32_t>(text[i] - '0');
  return number;
}

// A text variable read straight into its zeroed field with room `room` (at
// most the field); left empty when unreadable.
template <size_t N>
void ReadTextVariable(const char* name, records::Text<N>& field, uint32_t room) {
  static_assert(N > 0);
  field.fill('\0');
  uint32_t length = room <= N ? room : static_cast<uint32_t>(N);
  if (getEvVariable(hdev_hlth, name, field.data(), &length) != kOk) field.fill('\0');
}

// Slot 0's first function whose type string begins with "OTH,CPR" into
// `info`; false when a read fails before one is found.
bool FindCprFunction(uint8_t (&info)[kEisaFunctionInfoSize]) {
  constexpr size_t kTypeLength = sizeof kCprFunctionType - 1;
  static_assert(kTypeLength <= kFnTypeStringSize);
  for (uint32_t function = 0;; ++function) {
    if (ReadFunctionInfo(0, function, info) != kEisaOk) return false;
    if (std::memcmp(info + kFnTypeString, kCprFunctionType, kTypeLength) == 0) return true;
  }
}

uint32_t AsrCondition(const CprRecord& record) {
  const int32_t limit = record.resetLimit;
  if (limit != 0 && record.resetCount >= limit) return kConditionFailed;
  if (record.resetCount != 0 || record.rstState == kAsrOn) return kConditionDegraded;
  return kConditionOk;
}

void BuildFromConfiguration(const uint8_t (&info)[kEisaFunctionInfoSize], CprRecord* record) {
  record->cprData0 = info[kCprData0];
  record->cprData1 = info[kCprData1];
  record->cprData2 = info[kCprData2];
  record->cprData45 =
      static_cast<uint32_t>(info[kCprData45]) | (static_cast<uint32_t>(info[kCprData45 + 1]) << 8);

  // The variables in their order.
  record->netState =
      static_cast<uint8_t>(ReadCharSetting(kEvNetwork, kSwitchValues, kAsrUnavailable));
  record->asrStatus = ReadCharVariable(kEvAsrStatus) == '1' ? kAsrEnabled : kAsrDisabled;
  record->rstState =
      static_cast<uint8_t>(ReadCharSetting(kEvResetState, kResetValues, kAsrUnavailable));
  record->bosState =
      static_cast<uint8_t>(ReadCharSetting(kEvBootOs, kBootOsValues, kAsrUnavailable));
  record->resetLimit = 0;
  if (record->asrStatus == kAsrEnabled)
    record->resetLimit = static_cast<uint8_t>(ReadDecimalVariable(kEvResetLimit).value_or(0));
  record->resetCount = static_cast<int32_t>(ReadDecimalVariable(kEvResetCount).value_or(0));
  ReadTextVariable(kEvPagerNumber, record->pnmText, kPagerNumberRoom);
  record->pgnState = ReadCharSetting(kEvPager, kSwitchValues, kAsrUnavailable);
  const std::optional<uint32_t> port = ReadDecimalVariable(kEvComPort);
  record->comPort = port ? *port + 1u : 0u;
  record->baudRate = ReadCharSetting(kEvBaudRate, kBaudRates, 0);
  ReadTextVariable(kEvMessageDigits, record->msgDigits, kMessageDigitsRoom);
  record->disState = ReadCharSetting(kEvDialIn, kSwitchValues, kAsrUnavailable);
  record->dosState = ReadCharSetting(kEvDialOut, kSwitchValues, kAsrUnavailable);
  ReadTextVariable(kEvDialOutNumber, record->donText, kDialOutNumberRoom);

  record->asrCondition = AsrCondition(*record);
}

void BuildWithoutConfiguration(CprRecord* record) {
  record->asrStatus = kAsrNoConfiguration;
  record->asrCondition = kConditionOther;
  record->rstState = kAsrUnavailable;
  record->bosState = kAsrUnavailable;
  record->pgnState = kAsrUnavailable;
  record->disState = kAsrUnavailable;
  record->dosState = kAsrUnavailable;
  record->netState = kAsrUnavailable;
}

}  // namespace

// The record is built from the firmware's variables and written under the
// Cpr lock, as an ASR SET request writes a variable and the record: a request
// that a host's other thread sends during start-up then lands wholly before
// the reading of the variables (which take its change) or wholly after the
// write (which it changes in turn), never between them, where the start-up
// would write back what the request changed. The variable reads complete at
// once; none of them waits.
Status init_asr() {
  const RecordLock hold(RecordLockId::Cpr);
  if (!hold.held()) return kFailed;

  CprRecord record;
  std::memset(&record, 0, sizeof record);
  uint8_t info[kEisaFunctionInfoSize] = {};
  if (FindCprFunction(info))
    BuildFromConfiguration(info, &record);
  else
    BuildWithoutConfiguration(&record);
  record.marker17 = 1;
  record.marker111 = 1;

  MarkHealth(mibHealthStatusMapFailed, kHealthAsr, record.asrCondition == kConditionFailed);
  MarkHealth(mibHealthStatusMapDegraded, kHealthAsr, record.asrCondition == kConditionDegraded);
  return Create_keyval(hkey_base, KeyPath(kRowCpr), AgentValueName(kRowCpr), plat::kRegBinary,
                       &record, sizeof record);
}

}  // namespace mvx
