// SET requests of the ASR settings (types 616 to 636) and the remote restart
// (type 224).
#include "health/set.h"

#include <cstring>

#include "health/asr.h"
#include "health/hutils.h"
#include "health/mibstats.h"
#include "health/morvex_board.h"
#include "health/reboot_codes.h"
#include "health/recordlock.h"
#include "health/records/cpr.h"
#include "health/records/mibstats.h"
#include "health/records/sysboard.h"
#include "hlthif/hlthioctl.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {
namespace {

// The length of the text in `buffer`: up to its first NUL, or the whole
// buffer when it holds none.
template <size_t N>
size_t BoundedLength(const char (&buffer)[N]) {
  const void* end = std::memchr(buffer, '\0', N);
  return end == nullptr ? N : static_cast<size_t>(static_cast<const char*>(end) - buffer);
}

// ---- ASR settings -------------------------------------------------------------

bool IsInteger(const SetValue* value) {
  return value != nullptr && value->valueType == kAsnInteger;
}

// A text value whose bytes can be read: no more than `longest` of them, and
// a pointer to them unless there are none.
bool IsText(const SetValue* value, uint32_t longest) {
  return value != nullptr && value->valueType == kAsnOctetString && value->octetLength <= longest &&
         (value->octets != nullptr || value->octetLength == 0);
}

SetValue IntegerValue(int32_t number) {
  SetValue value{};
  value.valueType = kAsnInteger;
  value.intValue = number;
  return value;
}

// A one-character variable: "1" for on (3), "0" for off (2).
Status WriteSwitchVariable(plat::Handle device, const char* variable, int32_t state) {
  const char character = state == static_cast<int32_t>(kAsrOn) ? '1' : '0';
  const uint32_t length = 1;
  return setEvVariable(device, variable, &character, &length);
}

Status WriteCharVariable(plat::Handle device, const char* variable, char character) {
  const uint32_t length = 1;
  return setEvVariable(device, variable, &character, &length);
}

// Asks the poll thread for a pass at once. False, with the failure
// reported, when the driver does not complete the request with success.
bool WakePollThread(plat::Handle device) {
  if (plat::DeviceControl(device, HLTH_WAKE, nullptr, 0, nullptr, 0) == plat::kStatusSuccess)
    return true;
  MvxMgmtReportError(evt::kSetDriverRequestFailed, nullptr, HLTH_WAKE);
  return false;
}

// What a request's own steps decided: write the record back, or end with
// `status` and leave the stored record as it is.
struct Outcome {
  bool rewrite;
  Status status;
};
constexpr Outcome Rewrite() { return {true, kOk}; }
constexpr Outcome Finish(Status status) { return {false, status}; }

// The three on/off switches that ASR calls out with, by SET type. The
// fields are reached through functions that name them: a pointer to a member
// of the packed record would lose the knowledge that it may be unaligned.
struct SwitchSetting {
  uint32_t type;
  uint32_t (*get)(const CprRecord&);
  void (*put)(CprRecord&, uint32_t);
  const char* variable;
};
constexpr SwitchSetting kSwitches[] = {
    {kSetPager, [](const CprRecord& r) -> uint32_t { return r.pgnState; },
     [](CprRecord& r, uint32_t v) { r.pgnState = v; }, kEvPager},
    {kSetDialIn, [](const CprRecord& r) -> uint32_t { return r.disState; },
     [](CprRecord& r, uint32_t v) { r.disState = v; }, kEvDialIn},
    {kSetDialOut, [](const CprRecord& r) -> uint32_t { return r.dosState; },
     [](CprRecord& r, uint32_t v) { r.dosState = v; }, kEvDialOut},
};

// The two free texts, by SET type (text fields are byte arrays: their
// member pointers keep no alignment to lose).
struct TextSetting {
  uint32_t type;
  records::Text<64> CprRecord::*field;
  const char* variable;
  uint32_t longest;
};
constexpr TextSetting kTexts[] = {
    {kSetPagerNumber, &CprRecord::pnmText, kEvPagerNumber, kPagerNumberRoom},
    {kSetDialOutNumber, &CprRecord::donText, kEvDialOutNumber, kDialOutNumberRoom},
};

// setAsrStatus and setCommStat on fields of the packed record, through
// copies (a packed field cannot be pointed at).
Status SwitchAsr(CprRecord& record, plat::Handle device, const SetValue* value) {
  uint8_t status = record.asrStatus;
  const Status result = setAsrStatus(&status, device, value);
  record.asrStatus = status;
  return result;
}

Status SwitchOne(CprRecord& record, const SwitchSetting& setting, plat::Handle device,
                 const SetValue* value) {
  uint32_t state = setting.get(record);
  const Status result = setCommStat(&state, device, value, setting.variable);
  setting.put(record, state);
  return result;
}

Outcome SetAsrState(CprRecord& record, plat::Handle device, const SetValue* value) {
  if (!IsInteger(value)) return Finish(kFailed);
  if (SwitchAsr(record, device, value) != kOk) return Finish(kFailed);
  if (value->intValue == kAsrDisabled) {
    // ASR off turns its three ways of calling out off too; a switch that is
    // unavailable stays so.
    const SetValue off = IntegerValue(static_cast<int32_t>(kAsrOff));
    for (const SwitchSetting& s : kSwitches) SwitchOne(record, s, device, &off);
  }
  return Rewrite();
}

Outcome ClearResetState(CprRecord& record, plat::Handle device, const SetValue* value) {
  if (!IsInteger(value)) return Finish(kFailed);
  if (record.rstState == kAsrResetCleared) return Finish(kOk);
  if (record.rstState != kAsrOn || value->intValue != static_cast<int32_t>(kAsrResetCleared))
    return Finish(kFailed);
  if (WriteCharVariable(device, kEvResetState, '4') != kOk) return Finish(kFailed);
  record.rstState = static_cast<uint8_t>(kAsrResetCleared);
  if (record.resetCount == 0) record.asrCondition = kConditionOk;
  if (!WakePollThread(device)) return Finish(kFailed);
  return Rewrite();
}

Outcome ClearResetCount(CprRecord& record, plat::Handle device, const SetValue* value) {
  if (!IsInteger(value)) return Finish(kFailed);
  if (record.resetCount == 0) return Finish(kOk);
  if (value->intValue != 0) return Finish(kFailed);
  if (WriteCharVariable(device, kEvResetCount, '0') != kOk) return Finish(kFailed);
  record.resetCount = 0;
  record.asrCondition = record.rstState == kAsrResetCleared ? kConditionOk : kConditionDegraded;
  if (!WakePollThread(device)) return Finish(kFailed);
  return Rewrite();
}

// bosState and netState: 2 or 3 while the variable was readable at start.
template <class Field>
Outcome SetOnOff(Field& state, plat::Handle device, const SetValue* value, const char* variable) {
  if (!IsInteger(value) || state == kAsrUnavailable) return Finish(kFailed);
  const int32_t wanted = value->intValue;
  if (wanted != static_cast<int32_t>(kAsrOff) && wanted != static_cast<int32_t>(kAsrOn))
    return Finish(kFailed);
  if (static_cast<uint32_t>(wanted) == state) return Finish(kOk);
  const Status written = WriteSwitchVariable(device, variable, wanted);
  if (written != kOk) return Finish(written);
  state = static_cast<Field>(wanted);
  return Rewrite();
}

Outcome SetSwitch(CprRecord& record, const SwitchSetting& setting, plat::Handle device,
                  const SetValue* value) {
  if (!IsInteger(value)) return Finish(kFailed);
  const Status switched = SwitchOne(record, setting, device, value);
  if (switched != kOk) return Finish(switched);
  if (value->intValue == static_cast<int32_t>(kAsrOn)) {
    // Calling out needs ASR: switching a way of calling out on enables it.
    const SetValue on = IntegerValue(kAsrEnabled);
    SwitchAsr(record, device, &on);
  }
  return Rewrite();
}

// Copies a text into a field, zero-padded to its end.
template <size_t N>
void StoreText(records::Text<N>& field, const SetValue& value) {
  static_assert(N > 0);
  field.fill('\0');
  const size_t length = value.octetLength < N - 1 ? value.octetLength : N - 1;
  if (length != 0) std::memcpy(field.data(), value.octets, length);
}

Outcome SetText(CprRecord& record, const TextSetting& setting, plat::Handle device,
                const SetValue* value) {
  if (!IsText(value, setting.longest)) return Finish(kFailed);
  const Status written =
      setEvVariable(device, setting.variable, value->octets, &value->octetLength);
  if (written != kOk) return Finish(written);
  StoreText(record.*setting.field, *value);
  return Rewrite();
}

Outcome SetComPort(CprRecord& record, plat::Handle device, const SetValue* value) {
  if (!IsInteger(value) || record.comPort == 0) return Finish(kFailed);
  const int32_t port = value->intValue;
  if (port != 1 && port != 2) return Finish(kFailed);
  const Status written = WriteCharVariable(device, kEvComPort, port == 2 ? '1' : '0');
  if (written != kOk) return Finish(written);
  record.comPort = static_cast<uint32_t>(port);
  return Rewrite();
}

Outcome SetMessageDigits(CprRecord& record, plat::Handle device, const SetValue* value) {
  if (!IsText(value, kMessageDigitsLongest)) return Finish(kFailed);
  for (uint32_t i = 0; i < value->octetLength; ++i) {
    if (kMessageDigitCharacters.find(static_cast<char>(value->octets[i])) == std::string_view::npos)
      return Finish(kFailed);
  }
  const Status written =
      setEvVariable(device, kEvMessageDigits, value->octets, &value->octetLength);
  if (written != kOk) return Finish(written);
  StoreText(record.msgDigits, *value);
  return Rewrite();
}

Outcome ApplyAsrSetting(uint32_t type, CprRecord& record, plat::Handle device,
                        const SetValue* value) {
  for (const SwitchSetting& s : kSwitches)
    if (s.type == type) return SetSwitch(record, s, device, value);
  for (const TextSetting& t : kTexts)
    if (t.type == type) return SetText(record, t, device, value);

  switch (type) {
    case kSetAsrStatus:
      return SetAsrState(record, device, value);
    case kSetResetState:
      return ClearResetState(record, device, value);
    case kSetBootOs: {
      uint8_t state = record.bosState;
      const Outcome outcome = SetOnOff(state, device, value, kEvBootOs);
      record.bosState = state;
      return outcome;
    }
    case kSetResetCount:
      return ClearResetCount(record, device, value);
    case kSetComPort:
      return SetComPort(record, device, value);
    case kSetMessageDigits:
      return SetMessageDigits(record, device, value);
    case kSetNetwork: {
      uint8_t state = record.netState;
      const Outcome outcome = SetOnOff(state, device, value, kEvNetwork);
      record.netState = state;
      return outcome;
    }
    default:
      return Finish(kFailed);
  }
}

// The stored Cpr record through its open key: 0, the query's status, or 1
// when the value is not a record of its size.
Status ReadCpr(plat::RegKey key, CprRecord* record) {
  uint32_t type = 0;
  uint32_t size = sizeof *record;
  const Status status = plat::RegistryQueryValue(key, AgentValueName(kRowCpr), &type,
                                                 reinterpret_cast<uint8_t*>(record), &size);
  if (status != kOk) return status;
  return type == plat::kRegBinary && size == sizeof *record ? kOk : kFailed;
}

// A private handle to the health driver; none when it cannot be opened,
// and then every request on it fails.
HeldDevice OpenPrivateDevice() {
  plat::Handle handle = nullptr;
  HeldDevice device;
  if (plat::NtSuccess(OpenDevice(kHealthDeviceName, &handle))) device.reset(handle);
  return device;
}

// ---- remote restart -------------------------------------------------------------


// The CMOS: index and data ports, the shutdown code register and the code
// that the firmware acts on at the next start.
constexpr uint32_t kPortCmosIndex = 0x70;
constexpr uint32_t kPortCmosData = 0x71;
constexpr uint32_t kCmosShutdownCode = 0x0F;
constexpr uint32_t kCmosShutdownRestart = 0x05;

// The boot variable's two bytes for each confirmation code.
constexpr uint8_t kBootWordFirmware[2] = {0x10, 0x01};
constexpr uint8_t kBootWordCmos[2] = {0x00, 0x01};

void WriteBootVariable(plat::Handle device, const uint8_t (&word)[2]) {
  const uint32_t length = sizeof word;
  setEvVariable(device, kEvBootTable, word, &length);  // the result does not stop the restart
}

// The command file name from "ShutDwnCmdFile" into `name`, NUL-terminated.
// False when the key or the value cannot be read, or the value is not a
// string, is longer than the room (260 bytes: 259 characters and the NUL fit),
// or holds no NUL.
bool ReadCommandFileName(char (&name)[kCommandFileRoom]) {
  std::memset(name, 0, sizeof name);
  HeldKey key;
  if (plat::RegistryOpenKey(plat::RegistryLocalMachine(), kKeySnmpConfig, plat::RegAccess::Read,
                            key.put()) != kOk)
    return false;
  uint32_t type = 0;
  uint32_t size = sizeof name;
  if (plat::RegistryQueryValue(key.get(), kValueShutdownCmdFile, &type,
                               reinterpret_cast<uint8_t*>(name), &size) != kOk)
    return false;
  if (type != plat::kRegSz || size > sizeof name) return false;
  return std::memchr(name, '\0', size) != nullptr;
}

// The command line that runs exactly the file `name`: the whole name in
// double quotes, so that no blank in it ends the program's name early (the
// name holds no double quote: ValidateCmdFile refuses one). Empty for an
// empty name.
void QuoteCommandFile(const char (&name)[kCommandFileRoom],
                      char (&commandLine)[kCommandFileRoom + 2]) {
  std::memset(commandLine, 0, sizeof commandLine);
  const size_t length = BoundedLength(name);
  if (length == 0 || length == sizeof name) return;
  commandLine[0] = '"';
  std::memcpy(commandLine + 1, name, length);
  commandLine[length + 1] = '"';
}

void RunCommandFile() {
  char name[kCommandFileRoom];
  if (!ReadCommandFileName(name) || ValidateCmdFile(name) != 1) return;
  char commandLine[kCommandFileRoom + 2];
  QuoteCommandFile(name, commandLine);
  ShutdCreateProcess(commandLine);
}

// The values each ASR handler takes are the ones the SET table declares.
constexpr bool RangeIs(uint32_t type, int64_t lowest, int64_t highest) {
  const SetType& t = SetTypeOf(type);
  return t.handler == SetHandler::Asr && t.rule == SetRule::IntegerRange && t.lowest == lowest &&
         t.highest == highest;
}
constexpr bool TextIs(uint32_t type, uint32_t longest) {
  const SetType& t = SetTypeOf(type);
  return t.handler == SetHandler::Asr && t.rule == SetRule::Text && t.longest == longest;
}
static_assert(RangeIs(kSetAsrStatus, kAsrDisabled, kAsrEnabled));
static_assert(RangeIs(kSetResetState, kAsrResetCleared, kAsrResetCleared));
static_assert(RangeIs(kSetBootOs, kAsrOff, kAsrOn) && RangeIs(kSetNetwork, kAsrOff, kAsrOn));
static_assert(RangeIs(kSetResetCount, 0, 0) && RangeIs(kSetComPort, 1, 2));
static_assert(TextIs(kSetPagerNumber, kPagerNumberRoom) &&
              TextIs(kSetDialOutNumber, kDialOutNumberRoom) &&
              TextIs(kSetMessageDigits, kMessageDigitsLongest));
static_assert(kMessageDigitsLongest <= kMessageDigitsRoom);
static_assert([] {
  for (const SwitchSetting& s : kSwitches)
    if (!RangeIs(s.type, kAsrOff, kAsrOn)) return false;
  for (const TextSetting& t : kTexts)
    if (!TextIs(t.type, t.longest)) return false;
  return true;
}());
static_assert(SetTypeOf(kSetReboot).rule == SetRule::ConfirmationCode &&
              SetTypeOf(kSetReboot).handler == SetHandler::Reboot);

}  // namespace

// The record is read, changed and written back under the Cpr lock, so that no
// other writer's change is lost. The driver requests made meanwhile (variable
// writes, ASR on and off, the wake) complete at once; none of them waits.
Status setAsr(uint32_t type, const SetValue* value) {
  const RecordLock hold(RecordLockId::Cpr);
  if (!hold.held()) return kFailed;
  HeldKey key;
  Status status = openKey(kRowCpr, key.put());
  if (status != kOk) return status;
  CprRecord record;
  status = ReadCpr(key.get(), &record);
  if (status != kOk) return status;

  const HeldDevice device = OpenPrivateDevice();
  const Outcome outcome = ApplyAsrSetting(type, record, device.get(), value);
  if (!outcome.rewrite) return outcome.status;
  return plat::RegistrySetValue(key.get(), AgentValueName(kRowCpr), plat::kRegBinary,
                                reinterpret_cast<const uint8_t*>(&record), sizeof record);
}

Status setAsrStatus(uint8_t* asrStatus, plat::Handle device, const SetValue* value) {
  if (asrStatus == nullptr) return kFailed;
  if (*asrStatus == kAsrUnavailable || *asrStatus == kAsrNoConfiguration) return kFailed;
  if (!IsInteger(value)) return kFailed;
  const int32_t wanted = value->intValue;
  if (wanted != kAsrDisabled && wanted != kAsrEnabled) return kFailed;
  if (*asrStatus == wanted) return kOk;
  const uint32_t request = wanted == kAsrEnabled ? HLTH_ASR_ENABLE : HLTH_ASR_DISABLE;
  if (!plat::NtSuccess(plat::DeviceControl(device, request, nullptr, 0, nullptr, 0)))
    return kFailed;
  *asrStatus = static_cast<uint8_t>(wanted);
  return kOk;
}

Status setCommStat(uint32_t* state, plat::Handle device, const SetValue* value,
                   const char* variable) {
  if (state == nullptr || *state == kAsrUnavailable || !IsInteger(value)) return kFailed;
  const int32_t wanted = value->intValue;
  if (wanted != static_cast<int32_t>(kAsrOff) && wanted != static_cast<int32_t>(kAsrOn))
    return kFailed;
  if (*state == static_cast<uint32_t>(wanted)) return kOk;
  const Status written = WriteSwitchVariable(device, variable, wanted);
  if (written != kOk) return written;
  *state = static_cast<uint32_t>(wanted);
  return kOk;
}

Status setReboot(const SetValue* value) {
  if (!IsInteger(value)) return kFailed;
  const int32_t code = value->intValue;
  if (code != kRebootCodeBootVariable && code != kRebootCodeCmos) return kFailed;

  SystemBoardRecord board;
  const Status read =
      ReadStoredRecord(kRowSystemBoard, AgentValueName(kRowSystemBoard), &board, sizeof board);
  if (read != kOk) return read;
  // Only "enabled" allows the restart; any other value refuses it.
  if (board.remoteSetsEnabled != kRemoteSetsEnabled) return kFailed;

  // The boot variable and the CMOS port writes go through a handle of this
  // request's own: the main handle is opened for synchronous I/O and the
  // poll thread's wait for the next health event is pending on it, so a
  // request of this thread there would wait for that event.
  const HeldDevice device = OpenPrivateDevice();
  if (!plat::PrivilegeEnableShutdown()) return kFailed;

  if (code == kRebootCodeBootVariable) {
    if (board.remoteBootSupport == kRemoteBootNotUsable) return kFailed;
    WriteBootVariable(device.get(), kBootWordFirmware);
  } else {
    PortWrite(device.get(), kPortCmosIndex, kCmosShutdownCode);
    PortWrite(device.get(), kPortCmosData, kCmosShutdownRestart);
    if (board.remoteBootSupport != kRemoteBootNotUsable) WriteBootVariable(device.get(), kBootWordCmos);
  }

  RunCommandFile();

  if (!plat::SystemShutdown(kShutdownMessage, kShutdownNoticeSeconds, true, true)) {
    MvxMgmtReportError(evt::kShutdownFailed, nullptr, plat::LastErrorGet());
    return kFailed;
  }
  return kOk;
}

int ValidateCmdFile(char (&fileName)[kCommandFileRoom]) {
  const size_t length = BoundedLength(fileName);
  if (length == sizeof fileName) return 0;
  if (length == 0) return 1;
  if (std::memchr(fileName, '"', length) != nullptr) return 0;

  if (!(length >= 2 && fileName[1] == ':')) {
    // A name without a drive lives in the system directory.
    char directory[kCommandFileRoom];
    const uint32_t got = plat::SystemDirectory(directory, sizeof directory);
    if (got == 0 || got >= sizeof directory) return 0;
    size_t full = got;
    if (directory[full - 1] != '\\') {
      if (full + 1 >= sizeof directory) return 0;
      directory[full++] = '\\';
    }
    if (full + length + 1 >= sizeof directory) return 0;
    std::memmove(fileName + full, fileName, length + 1);
    std::memcpy(fileName, directory, full);
  }

  const uint32_t attributes = plat::FileAttributes(fileName);
  if (attributes == plat::kInvalidFileAttributes) return 0;
  if ((attributes & plat::kFileAttributeDirectory) != 0) return 0;
  return 1;
}

void ShutdCreateProcess(const char* commandLine) {
  if (commandLine == nullptr || commandLine[0] == '\0') return;

  // The agent's own start-up information, without its window title.
  plat::StartupInfo startup;
  plat::ProcessStartupInfo(&startup);
  startup.title = nullptr;

  plat::ProcessInfo started{};
  if (!plat::ProcessCreate(commandLine, startup, &started)) {
    MvxMgmtReportError(evt::kCommandFileStartFailed, commandLine, plat::LastErrorGet());
    return;
  }
  const HeldHandle process(started.process);
  HeldHandle(started.thread).reset();

  const uint32_t waited = plat::SyncWait(process.get(), kCommandFileLimitMs);
  if (waited == plat::kWaitObject0) return;
  // A wait that timed out records no error of its own: the event carries the
  // wait's time-out code (258, the system's own code for a wait that timed
  // out).
  const plat::Win32Error error =
      waited == plat::kWaitTimeout ? plat::kWaitTimeout : plat::LastErrorGet();
  MvxMgmtReportError(evt::kCommandFileTimeout, commandLine, error);
  if (!plat::ProcessTerminate(process.get(), 0))
    MvxMgmtReportError(evt::kCommandFileTimeout, commandLine, plat::LastErrorGet());
}

}  // namespace mvx
