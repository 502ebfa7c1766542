// The vendor's system board: the SystemBoard and Security records, the
// peripheral chip that carries five of the security features, the asset
// text from the firmware, and the form factor SET.
#include "health/morvex_board.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "health/nvram.h"
#include "health/set_table.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

SecurityRecord* gSecurity = nullptr;
MVX_LOAD_STATE(gSecurity);
SystemBoardRecord* gSystemBoard = nullptr;
MVX_LOAD_STATE(gSystemBoard);

const FeatureSupportRow mvxFeatureSupport[] = {
    {0x41, 0x0B}, {0x38, 0x0B}, {0x46, 0x0B}, {0x42, 0x0B}, {0x44, 0x0B}, {0x3B, 0x0B},
    {0x31, 0x00}, {0x51, 0x03}, {0x54, 0x0B}, {0x53, 0x0F}, {0x32, 0x00}, {0x36, 0x03},
    {0x3A, 0x03}, {0x3C, 0x0F}, {0x35, 0x00}, {0x39, 0x03}, {0x3D, 0x0F}, {0x37, 0x03},
    {0x33, 0x00}, {0x52, 0x01}, {0x55, 0x01}, {0x62, 0x1B}, {0x61, 0x1B}, {0x65, 0x1B},
    {0x68, 0x1B}, {0x67, 0x1B}, {0x00, 0x00},
};

namespace {

// CMOS 0x28 bit 0x80 gives cmosFlagState "set" or "clear".
constexpr uint8_t kBoardFlagBit = 0x80;
constexpr uint8_t kBoardFlagSet =
    records::Code<uint8_t>(SystemBoardRecord_desc, "cmosFlagState", "CMOS 0x28 bit 0x80 set");
constexpr uint8_t kBoardFlagClear =
    records::Code<uint8_t>(SystemBoardRecord_desc, "cmosFlagState", "CMOS 0x28 bit 0x80 clear");
// SystemBoard states.
constexpr uint8_t kKestrelUnknown = records::Code<uint8_t>(SystemBoardRecord_desc, "kestrelState",
                                                           "no ROM diagnostics, no Kestrel ROM date");
constexpr uint8_t kKestrelKnown = records::Code<uint8_t>(SystemBoardRecord_desc, "kestrelState",
                                                         "ROM diagnostics or a Kestrel ROM date");
constexpr uint8_t kRemoteBootUsable =
    records::Code<uint8_t>(SystemBoardRecord_desc, "remoteBootSupport", "firmware boot control usable");

// "SetsEnabled" bit that enables SET requests acting on the machine.
constexpr uint32_t kSetsEnabledBit = 0x02;
// ZTHUV byte that makes remote boot usable when nonzero.
constexpr uint32_t kBootControlByte = 3;
// ZTHCIM byte 0 bit marking form factor 7.
constexpr uint8_t kFormFactorMarkBit = 0x01;

// Entry 7 of the system information table, kept in mvxSystemInfo bytes
// 21-31: byte 0 bit 0x04 marks the ROM diagnostics, byte 2 is the ROM's
// form factor code.
constexpr uint32_t kEntry7Flags = kSysInfoSystemBoardAt + 0;
constexpr uint8_t kEntry7Diagnostics = 0x04;
constexpr uint32_t kEntry7FormFactor = kSysInfoSystemBoardAt + 2;
// ROM form factor codes up to this one are one below the stored code.
constexpr uint8_t kRomFormFactorShifted = 4;

// Supported security features of every machine type not in the table, and
// the features a ROM older than 05/15/90 lacks.
constexpr uint32_t kAllFeatures = 0x1F;
constexpr uint32_t kFeaturesOfNewerRoms = 0x04 | 0x08 | 0x10;
constexpr int kFeatureRomMonth = 5, kFeatureRomDay = 15, kFeatureRomYear = 90;
// The asset text needs a ROM of 06/26/92 or later.
constexpr int kAssetRomMonth = 6, kAssetRomDay = 26, kAssetRomYear = 92;

// Boards with a known peripheral chip.
constexpr uint16_t kChip1Boards[] = {0x1201, 0x0101};
constexpr uint16_t kChip2Board = 0x0401;
// What port 0xC94 reads without a chip behind it.
constexpr uint8_t kNoChipValues[] = {0xFF, 0xBC};
constexpr uint8_t kProbeRegister = 4;
constexpr uint8_t kHighNibble = 0xF0;
constexpr uint8_t kLowNibble = 0x0F;
// The second index register reads this without a chip behind it.
constexpr uint8_t kNoSecondIndex = 0xFF;
// Register 1 of probed chips reads this when feature 7 is not there.
constexpr uint8_t kNoFeature7 = 2;
// Bits of the status port (register 3) that hide features 9 and 10.
constexpr uint8_t kStatusNoFeature9 = 0x01;
constexpr uint8_t kStatusNoFeature10 = 0x02;

// Features 1 to 5: CMOS register and bit, and the bit of the supported mask.
struct CmosFeature {
  uint8_t SecurityRecord::*field;
  uint32_t cmosRegister;
  uint8_t cmosBit;
  uint32_t maskBit;
};
constexpr CmosFeature kCmosFeatures[] = {
    {&SecurityRecord::feature1, kCmosSecurityFeatures, 0x01, 0x01},
    {&SecurityRecord::feature2, kCmosSecurityFeatures, 0x02, 0x02},
    {&SecurityRecord::feature3, kCmosSecurityFeatures, 0x04, 0x08},
    {&SecurityRecord::feature4, kCmosSecurityExtra, 0x20, 0x10},
    {&SecurityRecord::feature5, kCmosSecurityFeatures, 0x08, 0x04},
};

constexpr uint8_t SwitchOf(bool on) { return on ? kSwitchOn : kSwitchOff; }

template <size_t N>
void CopyText(records::Text<N>* field, const char* text) {
  field->fill('\0');
  std::strncpy(field->data(), text, N - 1);
}

bool SetsEnabled() {
  HeldKey key;
  if (plat::RegistryOpenKey(plat::RegistryLocalMachine(), kKeySnmpConfig, plat::RegAccess::Read,
                            key.put()) != plat::kErrorSuccess)
    return false;
  uint8_t data[4] = {};
  uint32_t size = sizeof data;
  if (plat::RegistryQueryValue(key.get(), kValueSetsEnabled, nullptr, data, &size) !=
      plat::kErrorSuccess)
    return false;
  const uint32_t value = data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
                         (uint32_t{data[3]} << 24);
  return (value & kSetsEnabledBit) != 0;
}

// Remote boot needs both boot variables, and ZTHUV byte 3 nonzero.
bool RemoteBootUsable() {
  uint8_t table[kEvBootTableRoom] = {};
  uint32_t length = sizeof table;
  if (getEvVariable(hdev_hlth, kEvBootTable, table, &length) != kOk) return false;
  uint8_t control[kEvBootControlRoom] = {};
  length = sizeof control;
  if (getEvVariable(hdev_hlth, kEvBootControl, control, &length) != kOk) return false;
  return length > kBootControlByte && control[kBootControlByte] != 0;
}

// ZTHCIM read as the firmware holds it: true when byte 0 marks form factor 7.
bool FormFactorMarked() {
  uint8_t value[kEvFormFactorRoom] = {};
  uint32_t length = sizeof value;
  if (getEvVariable(hdev_hlth, kEvFormFactor, value, &length) != kOk) return false;
  return length > 0 && (value[0] & kFormFactorMarkBit) != 0;
}

template <size_t N>
bool Contains(const uint16_t (&list)[N], uint16_t value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

uint8_t ChipBit(uint32_t port) { return SwitchOf((_ntinp(port) & 0x01) != 0); }

// Features 6 to 10 from the peripheral chip; those it cannot read stay off.
void ReadChipFeatures(uint8_t chip, SecurityRecord* record) {
  const uint8_t high = _ntinp(kPortChipIndex) & kHighNibble;
  const bool knownChip = chip == kChipBoard1201 || chip == kChipBoard0401;

  _ntoutp(kPortChipIndex, chip == kChipBoard1201 ? high | 1 : high);
  record->feature6 = ChipBit(kPortChipData);

  if (knownChip) {
    const uint8_t second = _ntinp(kPortChipIndex2);
    if (second != kNoSecondIndex) {
      const uint8_t kept = second & kHighNibble;
      _ntoutp(kPortChipIndex2, chip == kChipBoard1201 ? kept | 1 : kept);
      record->feature7 = ChipBit(kPortChipData2);
    }
  } else {
    _ntoutp(kPortChipIndex, high | 1);
    const uint8_t value = _ntinp(kPortChipData);
    if (value != kNoFeature7) record->feature7 = SwitchOf((value & 0x01) != 0);
  }

  _ntoutp(kPortChipIndex, high | 2);
  record->feature8 = ChipBit(kPortChipData);

  _ntoutp(kPortChipIndex, high | 3);
  const uint8_t status = _ntinp(kPortChipStatus);
  if ((status & kStatusNoFeature9) == 0) record->feature9 = ChipBit(kPortChipData0);
  if ((status & kStatusNoFeature10) == 0 || knownChip) record->feature10 = ChipBit(kPortChipData1);
}

}  // namespace

uint32_t GetSecurityFeaturesSupported(uint32_t machineType) {
  uint8_t entry[4] = {};
  uint32_t length = sizeof entry;
  if (ReturnMorvexSystemInfo(kSysInfoSecurity, entry, &length) == kOk)
    return entry[0] | (uint32_t{entry[1]} << 8) | (uint32_t{entry[2]} << 16) |
           (uint32_t{entry[3]} << 24);

  for (const FeatureSupportRow* row = mvxFeatureSupport; row->machineType != 0; ++row) {
    if (row->machineType != machineType) continue;
    uint32_t mask = row->mask;
    if (CheckRomDate(romDate, kFeatureRomMonth, kFeatureRomDay, kFeatureRomYear) == 0)
      mask &= ~kFeaturesOfNewerRoms;
    return mask;
  }
  return kAllFeatures;
}

uint8_t GetPeripheralAsicType(uint16_t boardProduct) {
  if (Contains(kChip1Boards, boardProduct)) return kChipBoard1201;
  if (boardProduct == kChip2Board) return kChipBoard0401;

  const uint8_t index = _ntinp(kPortChipIndex);
  if (std::find(std::begin(kNoChipValues), std::end(kNoChipValues), index) != std::end(kNoChipValues))
    return kChipNone;
  _ntoutp(kPortChipIndex, (index & kHighNibble) | kProbeRegister);
  return (_ntinp(kPortChipIndex) & kLowNibble) == kProbeRegister ? kChipProbed4 : kChipProbed3;
}

Status ReadMorvexSystemBoard(uint32_t isEisa) {
  // A collection that stopped early may have left its record behind.
  if (gSystemBoard != nullptr) {
    plat::HeapRelease(gSystemBoard);
    gSystemBoard = nullptr;
  }
  SystemBoardRecord* record = nullptr;
  const Status allocated = AllocateHeapMemory(sizeof(SystemBoardRecord), &record);
  if (allocated != kOk) return allocated;
  std::memset(record, 0, sizeof *record);
  gSystemBoard = record;

  record->machineType = attrIsaCmosRaw[kCmosMachineType];
  record->cmosFlagState =
      (attrIsaCmosRaw[kCmosBoardFlags] & kBoardFlagBit) != 0 ? kBoardFlagSet : kBoardFlagClear;
  record->kestrelState = kKestrelUnknown;
  record->formFactor = kFormFactorUnknown;
  CopyText(&record->systemName, kDefaultSystemName);

  if (isEisa != 0) {
    if (SetsEnabled()) {
      record->remoteSetsEnabled = kRemoteSetsEnabled;
      if (RemoteBootUsable()) record->remoteBootSupport = kRemoteBootUsable;
      if (record->remoteBootSupport == kRemoteBootNotUsable) MvxMgmtReportError(evt::kBootVariablesMissing, nullptr, 0);
    } else {
      record->remoteSetsEnabled = kRemoteSetsDisabled;
    }
  } else {
    record->remoteSetsEnabled = kRemoteSetsDisabled;
    MvxMgmtReportError(evt::kSystemBoardWithoutEisa, nullptr, 0);
  }

  ReadKestrelROMDate(&record->kestrelRomDate);

  // Entry 7 replaces what an earlier collection kept; bytes it does not
  // give read as zero.
  std::memset(mvxSystemInfo + kSysInfoSystemBoardAt, 0, kSysInfoSystemBoardSize);
  uint32_t length = kSysInfoSystemBoardSize;
  const bool entry7 =
      ReturnMorvexSystemInfo(kSysInfoSystemBoard, mvxSystemInfo + kSysInfoSystemBoardAt, &length) == kOk;

  const bool diagnostics = entry7 && (mvxSystemInfo[kEntry7Flags] & kEntry7Diagnostics) != 0;
  const bool kestrelYear = record->kestrelRomDate[0] != 0 || record->kestrelRomDate[1] != 0;
  if (diagnostics || kestrelYear) record->kestrelState = kKestrelKnown;

  if (FormFactorMarked()) {
    record->formFactor = kFormFactorMarked;
  } else if (entry7) {
    const uint8_t rom = mvxSystemInfo[kEntry7FormFactor];
    record->formFactor = rom > kRomFormFactorShifted ? rom : static_cast<uint8_t>(rom + 1);
  }
  return kOk;
}

Status ReadMorvexSecurityFeatures() {
  if (gSecurity != nullptr) {
    plat::HeapRelease(gSecurity);
    gSecurity = nullptr;
  }
  SecurityRecord* record = nullptr;
  const Status allocated = AllocateHeapMemory(sizeof(SecurityRecord), &record);
  if (allocated != kOk) return allocated;
  std::memset(record, 0, sizeof *record);
  gSecurity = record;

  const uint16_t product = SystemBoardProduct();
  const uint32_t supported = GetSecurityFeaturesSupported(attrIsaCmosRaw[kCmosMachineType]);
  const uint8_t chip = GetPeripheralAsicType(product);

  for (const CmosFeature& f : kCmosFeatures) {
    const bool on = (supported & f.maskBit) != 0 && (attrIsaCmosRaw[f.cmosRegister] & f.cmosBit) != 0;
    record->*f.field = SwitchOf(on);
  }

  record->feature6 = record->feature7 = record->feature8 = kSwitchOff;
  record->feature9 = record->feature10 = kSwitchOff;
  if (chip != kChipNone) ReadChipFeatures(chip, record);
  return kOk;
}

Status ReadMorvexAssetMgmt() {
  if (CheckRomDate(romDate, kAssetRomMonth, kAssetRomDay, kAssetRomYear) == 0) return kOk;
  if (gSecurity == nullptr) return kFailed;

  // The firmware fills the reply area; its length byte is the firmware's
  // word and is held to the text field's room.
  uint8_t area[kAssetReplySize] = {};
  RomCallBlock request{};
  request.words[0] = kRomReadAssetText;
  RomCallSetBuffer(&request, area);
  RomCallBlock reply{};
  const plat::NtStatus sent =
      plat::DeviceControl(hdev_hlth, HLTH_ROM_CALL, &request, sizeof request, &reply, sizeof reply);
  if (!plat::NtSuccess(sent) || RomCallStatus(reply) != 0) return kFailed;

  constexpr size_t kTextRoom = sizeof(gSecurity->assetText) - 1;
  const size_t length = std::min<size_t>({area[0], kTextRoom, sizeof area - 1});
  gSecurity->assetText.fill('\0');
  std::memcpy(gSecurity->assetText.data(), area + 1, length);
  return kOk;
}

// The stored record is outside input as well: only a value of the record's
// exact size is rewritten.
// The form factors the handler stores are the ones the SET table declares.
static_assert(SetTypeOf(kSetFormFactor).lowest == kFormFactorLowest &&
              SetTypeOf(kSetFormFactor).highest == kFormFactorMarked);

Status setFormFactor(uint32_t /*type*/, const SetInstance* /*instance*/, const SetValue* value) {
  if (value == nullptr || value->valueType != kAsnInteger) return kFailed;
  const int32_t code = value->intValue;
  if (code < kFormFactorLowest || code > kFormFactorMarked) return kFailed;

  HeldKey key;
  if (openKey(kRowSystemBoard, key.put()) != kOk) return kFailed;

  SystemBoardRecord record{};
  uint32_t size = sizeof record;
  const char* name = AgentValueName(kRowSystemBoard);
  const Status read =
      plat::RegistryQueryValue(key.get(), name, nullptr, reinterpret_cast<uint8_t*>(&record), &size);
  if (read != plat::kErrorSuccess) return read;
  if (size != sizeof record) return kFailed;

  HeldDevice device;
  if (!plat::NtSuccess(OpenDevice(kHealthDeviceName, device.put()))) return kFailed;

  record.formFactor = static_cast<uint8_t>(code);
  const uint8_t mark[kEvFormFactorRoom] = {
      static_cast<uint8_t>(code == kFormFactorMarked ? kFormFactorMarkBit : 0), 0, 0, 0};
  const uint32_t markLength = sizeof mark;
  const Status written = setEvVariable(device.get(), kEvFormFactor, mark, &markLength);
  if (written != kOk) return written;

  return plat::RegistrySetValue(key.get(), name, plat::kRegBinary,
                                reinterpret_cast<const uint8_t*>(&record), sizeof record);
}

}  // namespace mvx
