// Machine identity and ROM facts of the vendor's machines: the ROM signature,
// ROM date comparison, the ROM's system information table, and the date of
// the ROM-based diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "health/records/layout.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// Two-digit years after 92 are of the 1900s, the others of the 2000s.
constexpr uint16_t FourDigitYear(uint32_t twoDigitYear) {
  return static_cast<uint16_t>(twoDigitYear > 92 ? 1900 + twoDigitYear : 2000 + twoDigitYear);
}

// The ROM signature: six characters at physical 0xFFFEA, no terminator.
inline constexpr uint32_t kRomSignatureAddress = 0xFFFEA;
inline constexpr char kRomSignature[] = "MORVEX";
inline constexpr uint32_t kRomSignatureLength = sizeof(kRomSignature) - 1;

// The system information table: its 16-bit offset within the segment at
// 0xF0000 is stored at 0xF8026; it starts with "!SIT", then entries of a type
// byte, a length byte L and L data bytes. A type 0 entry ends it.
inline constexpr uint32_t kSysInfoPointer = 0xF8026;
inline constexpr uint32_t kSysInfoSegment = 0xF0000;
inline constexpr char kSysInfoSignature[] = "!SIT";
inline constexpr uint32_t kSysInfoSignatureLength = sizeof(kSysInfoSignature) - 1;
inline constexpr uint32_t kSysInfoWorkBuffer = 255;  // bytes of one entry examined
inline constexpr uint32_t kSysInfoMaxData = kSysInfoWorkBuffer - 2;
inline constexpr uint32_t kSysInfoMaxEntries = 16;

// Entry types the agent uses.
inline constexpr uint8_t kSysInfoSecurity = 5;     // 4 bytes: supported security features
inline constexpr uint8_t kSysInfoCacheMemory = 6;  // 21 bytes: cache and memory facts
inline constexpr uint8_t kSysInfoSystemBoard = 7;  // 11 bytes: system board facts
inline constexpr uint8_t kSysInfoMemModules = 8;   // 80 bytes: memory module table

// Entries 6 and 7 kept for the later readers: bytes 0-20 entry 6, bytes
// 21-31 entry 7. Zero until fetched.
inline constexpr uint32_t kSysInfoCacheMemoryAt = 0;
inline constexpr uint32_t kSysInfoCacheMemorySize = 21;
inline constexpr uint32_t kSysInfoSystemBoardAt = 21;
inline constexpr uint32_t kSysInfoSystemBoardSize = 11;
extern uint8_t mvxSystemInfo[kSysInfoCacheMemorySize + kSysInfoSystemBoardSize];

// The firmware variable of the thermal settings, which also carries the date
// of the ROM-based diagnostics in bytes 1-3 (month, day, two-digit year).
inline constexpr char kEvThermalSettings[] = "ZTHCSM";
inline constexpr uint32_t kEvThermalSettingsRoom = 6;

// 1 when the ROM signature reads "MORVEX", else 0.
uint8_t MorvexMachine();

// 1 when the MM/DD/YY `dateText` is on or after month/day/year (two-digit
// year, no century), 0 when before.
int CheckRomDate(const char* dateText, int month, int day, int year);

// Copies the data of the first system information entry of `type` into
// `buffer`: at most *length bytes (the room) and at most 253. Returns 0 with
// *length set to the entry's length byte, 1 when the table or the entry is
// missing (buffer untouched), or the status of a failed AllocateHeapMemory.
Status ReturnMorvexSystemInfo(uint8_t type, void* buffer, uint32_t* length);

// Fills the date of the ROM-based diagnostics (the SystemBoard record's
// seven bytes: year high byte first, month, day, then 0, 0, 0; all zero when
// no date is known). Returns 0, or the failure status of getEvVariable.
Status ReadKestrelROMDate(records::Bytes<7>* date);

// The value of the first `length` characters of `text` (stopping at a NUL)
// read as C's atoi reads a number: leading blanks, an optional sign, decimal
// digits up to the first other character; 0 without digits. Clamped to the
// range of int32_t.
int32_t DecimalValue(const char* text, size_t length);

}  // namespace mvx
