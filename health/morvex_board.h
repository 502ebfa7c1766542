// The vendor's system board: the Security record (asset text and ten
// security feature states) and the SystemBoard record (machine type, system
// name, remote management switches, diagnostics date and form factor), and
// the form factor SET that rewrites the stored SystemBoard record.
#pragma once

#include <cstdint>

#include "health/records/sysboard.h"
#include "health/subservice.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// Switch states of the records, the words of the SWITCH kind.
inline constexpr uint8_t kSwitchOff = records::WordCode<uint8_t>(records::kSwitchWords, "off");
inline constexpr uint8_t kSwitchOn = records::WordCode<uint8_t>(records::kSwitchWords, "on");

// CMOS registers of the system board facts (indexes into attrIsaCmosRaw).
inline constexpr uint32_t kCmosSecurityFeatures = 0x13;
inline constexpr uint32_t kCmosMachineType = 0x24;
inline constexpr uint32_t kCmosBoardFlags = 0x28;
inline constexpr uint32_t kCmosSecurityExtra = 0x2C;

// The peripheral chip: an index register whose low nibble selects a data
// register (the high nibble is kept on every write), its data ports, and the
// second index register and data port of chip types 1 and 2.
inline constexpr uint32_t kPortChipIndex = 0xC94;
inline constexpr uint32_t kPortChipData0 = 0xC98;
inline constexpr uint32_t kPortChipData1 = 0xC99;
inline constexpr uint32_t kPortChipStatus = 0xC9A;
inline constexpr uint32_t kPortChipData = 0xC9B;
inline constexpr uint32_t kPortChipIndex2 = 0xDC94;
inline constexpr uint32_t kPortChipData2 = 0xDC9B;

// Peripheral chip types.
inline constexpr uint8_t kChipNone = 0;
inline constexpr uint8_t kChipBoard1201 = 1;  // boards 0x1201 and 0x0101
inline constexpr uint8_t kChipBoard0401 = 2;
inline constexpr uint8_t kChipProbed3 = 3;
inline constexpr uint8_t kChipProbed4 = 4;

// Firmware variables of the system board, with the room each is read with.
inline constexpr char kEvBootTable[] = "ZTTBT1";
inline constexpr uint32_t kEvBootTableRoom = 66;
inline constexpr char kEvBootControl[] = "ZTHUV";
inline constexpr uint32_t kEvBootControlRoom = 66;
inline constexpr char kEvFormFactor[] = "ZTHCIM";
inline constexpr uint32_t kEvFormFactorRoom = 4;

inline constexpr char kDefaultSystemName[] = "Morvex Personal Computer";

// Form factor codes: 1 unknown; the SET stores 2 to 7; 7 is the one the
// firmware variable marks.
inline constexpr uint8_t kFormFactorUnknown =
    records::Code<uint8_t>(SystemBoardRecord_desc, "formFactor", "unknown");
inline constexpr int32_t kFormFactorLowest = 2;
inline constexpr uint8_t kFormFactorMarked =
    records::Code<uint8_t>(SystemBoardRecord_desc, "formFactor", "marked in ZTHCIM");

// The SystemBoard record's remoteBootSupport value without firmware boot
// control.
inline constexpr uint8_t kRemoteBootNotUsable =
    records::Code<uint8_t>(SystemBoardRecord_desc, "remoteBootSupport", "not usable");

// The SystemBoard record's remoteSetsEnabled values.
inline constexpr uint8_t kRemoteSetsEnabled =
    records::Code<uint8_t>(SystemBoardRecord_desc, "remoteSetsEnabled", "enabled");
inline constexpr uint8_t kRemoteSetsDisabled =
    records::Code<uint8_t>(SystemBoardRecord_desc, "remoteSetsEnabled", "disabled");

// One row of the supported security feature table: a machine type (CMOS
// 0x24) and the mask of its supported features. A row of type 0 ends it.
struct FeatureSupportRow {
  uint8_t machineType;
  uint8_t mask;
};
extern const FeatureSupportRow mvxFeatureSupport[];

// Builds gSystemBoard. 0, or the status of a failed AllocateHeapMemory.
Status ReadMorvexSystemBoard(uint32_t isEisa);
// Builds gSecurity. 0, or the status of a failed AllocateHeapMemory.
Status ReadMorvexSecurityFeatures();
// Fills the asset text of gSecurity from the firmware: 0, or 1 when there
// is no Security record or the firmware call fails (the text stays empty).
// A ROM dated before 06/26/92 has no asset text: 0.
Status ReadMorvexAssetMgmt();

// The supported security feature mask (bits 0x01 to 0x10) of a machine type.
uint32_t GetSecurityFeaturesSupported(uint32_t machineType);
// The peripheral chip type (0 to 4) of a system board product number.
uint8_t GetPeripheralAsicType(uint16_t boardProduct);

// SET 207: stores form factor `value` (an integer, 2 to 7) in the stored
// SystemBoard record and in the firmware. 0, or nonzero when refused or
// failed. The instance is not read.
Status setFormFactor(uint32_t type, const SetInstance* instance, const SetValue* value);

}  // namespace mvx
