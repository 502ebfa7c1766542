// The EISA configuration value as the hardware registry keeps it: a 32-byte
// resource descriptor header, then one 12-byte entry per logical slot, each
// configured slot followed by its 320-byte function entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/reader.h"

namespace machine::detail {

inline constexpr size_t kEisaHeaderSize = 32;
inline constexpr size_t kEisaSlotSize = 12;
inline constexpr size_t kEisaFunctionSize = 320;

// Slot entry offsets.
inline constexpr size_t kSlotReturnCode = 0;
inline constexpr size_t kSlotReturnFlags = 1;
inline constexpr size_t kSlotMajor = 2;
inline constexpr size_t kSlotMinor = 3;
inline constexpr size_t kSlotChecksum = 4;  // u16
inline constexpr size_t kSlotNumberFunctions = 6;
inline constexpr size_t kSlotFunctionInfo = 7;
inline constexpr size_t kSlotCompressedId = 8;  // 4 bytes

// Function entry offsets.
inline constexpr size_t kFnCompressedId = 0;  // 4 bytes
inline constexpr size_t kFnMinor = 6;
inline constexpr size_t kFnMajor = 7;
inline constexpr size_t kFnFlags = 34;
inline constexpr size_t kFnTypeString = 35;
inline constexpr size_t kFnTypeStringSize = 80;
inline constexpr size_t kFnMemory = 115;  // up to 9 configurations of 7 bytes
inline constexpr size_t kFnMemoryEntrySize = 7;
inline constexpr size_t kFnMemoryEntries = 9;
inline constexpr size_t kFnFreeformLength = 115;
inline constexpr size_t kFnFreeformData = 116;
inline constexpr size_t kFnFreeformRoom = kEisaFunctionSize - kFnFreeformData;

inline constexpr uint8_t kFnFlagMemory = 0x02;
inline constexpr uint8_t kFnFlagFreeform = 0x40;
inline constexpr uint8_t kMemoryFlagMore = 0x80;
inline constexpr uint8_t kSlotReturnEmpty = 0x83;
inline constexpr uint8_t kSlotKindMask = 0x30;  // return flags bits 4-5

// Interface type and resource type of the header.
inline constexpr uint32_t kInterfaceEisa = 2;
inline constexpr uint8_t kResourceDeviceSpecific = 5;
// The registry value type of the configuration value.
inline constexpr uint32_t kRegFullResourceDescriptor = 9;

inline constexpr char kEisaKeyPath[] = "HKEY_LOCAL_MACHINE\\hardware\\description\\system\\eisaadapter\\0";
inline constexpr char kEisaValueName[] = "Configuration Data";

// The compressed form of a board identifier such as "MVX1501": three
// letters of 5 bits each ('@' is 0) in the first two bytes, big-endian, then
// the product as two bytes of hex digits. Null when the text is not of that form.
std::optional<std::array<uint8_t, 4>> CompressEisaId(const std::string& text);

// Builds the configuration value from the "eisa" section: its raw
// "configuration_data", or the bytes laid out from its "slots".
std::vector<uint8_t> BuildEisaConfiguration(const Field& eisa);

}  // namespace machine::detail
