// Machine identity and ROM facts: small functions over physical memory and
// firmware variables that the vendor-specific readers build on.
#include "health/morvex.h"

#include <algorithm>
#include <cstring>

#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/held.h"
#include "platform/raii.h"

namespace mvx {

uint8_t mvxSystemInfo[kSysInfoCacheMemorySize + kSysInfoSystemBoardSize] = {};
MVX_LOAD_STATE(mvxSystemInfo);

namespace {

// Characters 0-1, 3-4 and 6-7 of an MM/DD/YY date.
constexpr size_t kDateMonth = 0;
constexpr size_t kDateDay = 3;
constexpr size_t kDateYear = 6;
constexpr size_t kDateLength = 8;

// A two-character field of a date text that may be shorter than eight
// characters: missing characters read as the end of the text.
int32_t DateField(const char* dateText, size_t at) {
  if (dateText == nullptr) return 0;
  const size_t length = strnlen(dateText, kDateLength);
  if (at >= length) return 0;
  return DecimalValue(dateText + at, std::min<size_t>(2, length - at));
}

// ZTHCSM bytes of the diagnostics date.
constexpr size_t kCsmMonth = 1;
constexpr size_t kCsmDay = 2;
constexpr size_t kCsmYear = 3;

}  // namespace

int32_t DecimalValue(const char* text, size_t length) {
  if (text == nullptr) return 0;
  size_t i = 0;
  auto at = [&](size_t k) { return k < length ? static_cast<unsigned char>(text[k]) : 0u; };
  while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r')) ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  int64_t value = 0;
  for (; at(i) >= '0' && at(i) <= '9'; ++i) {
    value = value * 10 + (at(i) - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

uint8_t MorvexMachine() {
  char signature[kRomSignatureLength] = {};
  ReadPhysicalMemory(kRomSignatureAddress, signature, sizeof signature);
  return std::memcmp(signature, kRomSignature, kRomSignatureLength) == 0 ? 1 : 0;
}

int CheckRomDate(const char* dateText, int month, int day, int year) {
  const int32_t fields[][2] = {
      {DateField(dateText, kDateYear), year},
      {DateField(dateText, kDateMonth), month},
      {DateField(dateText, kDateDay), day},
  };
  for (const auto& [rom, given] : fields) {
    if (rom > given) return 1;
    if (rom < given) return 0;
  }
  return 1;
}

// The table is the ROM's bytes: its length bytes are never trusted. One entry
// is read at a time into the work buffer, never more than the buffer holds,
// and never more is copied out than was read, the data limit and the
// caller's room allow. A physical read that fails ends the search as a
// missing table would.
Status ReturnMorvexSystemInfo(uint8_t type, void* buffer, uint32_t* length) {
  if (length == nullptr) return kFailed;

  uint16_t offset = 0;
  if (ReadPhysicalMemory(kSysInfoPointer, &offset, sizeof offset) != kOk) return kFailed;
  const uint32_t table = kSysInfoSegment + offset;

  char signature[kSysInfoSignatureLength] = {};
  if (ReadPhysicalMemory(table, signature, sizeof signature) != kOk) return kFailed;
  if (std::memcmp(signature, kSysInfoSignature, kSysInfoSignatureLength) != 0) return kFailed;

  uint8_t* block = nullptr;
  const Status allocated = AllocateHeapMemory(kSysInfoWorkBuffer, &block);
  const HeldHeap<uint8_t> work(block);
  if (allocated != kOk) return allocated;

  uint32_t entry = table + kSysInfoSignatureLength;
  for (uint32_t n = 0; n < kSysInfoMaxEntries; ++n) {
    if (ReadPhysicalMemory(entry, work.get(), 2) != kOk) return kFailed;
    const uint8_t entryType = work.get()[0];
    const uint8_t dataLength = work.get()[1];
    if (entryType == 0) return kFailed;
    if (entryType == type) {
      const uint32_t read = std::min<uint32_t>(dataLength, kSysInfoMaxData);
      if (read != 0 && ReadPhysicalMemory(entry + 2, work.get() + 2, read) != kOk) return kFailed;
      const uint32_t copied = std::min(read, *length);
      if (copied != 0) {
        if (buffer == nullptr) return kFailed;
        std::memcpy(buffer, work.get() + 2, copied);
      }
      *length = dataLength;
      return kOk;
    }
    entry += static_cast<uint32_t>(dataLength) + 2;
  }
  return kFailed;
}

Status ReadKestrelROMDate(records::Bytes<7>* date) {
  if (date == nullptr) return kFailed;
  date->fill(0);

  uint8_t csm[kEvThermalSettingsRoom] = {};
  uint32_t length = sizeof csm;
  const Status read = getEvVariable(hdev_hlth, kEvThermalSettings, csm, &length);
  if (read != kOk) return read;
  // A value too short to hold the date bytes carries no date.
  if (length <= kCsmYear) return kOk;
  if (csm[kCsmMonth] == 0xFF && csm[kCsmDay] == 0xFF && csm[kCsmYear] == 0xFF) return kOk;

  uint32_t month = 0, day = 0, year = 0;
  if (csm[kCsmMonth] == 0) {
    // The system ROM's own date stands for it.
    year = static_cast<uint32_t>(std::clamp(DateField(romDate, kDateYear), 0, 99));
    month = static_cast<uint32_t>(std::clamp(DateField(romDate, kDateMonth), 0, 99));
    day = static_cast<uint32_t>(std::clamp(DateField(romDate, kDateDay), 0, 99));
  } else {
    month = csm[kCsmMonth];
    day = csm[kCsmDay];
    year = csm[kCsmYear];
  }
  const uint16_t fullYear = FourDigitYear(year);
  (*date)[0] = static_cast<uint8_t>(fullYear >> 8);
  (*date)[1] = static_cast<uint8_t>(fullYear & 0xFF);
  (*date)[2] = static_cast<uint8_t>(month);
  (*date)[3] = static_cast<uint8_t>(day);
  // Hour, minutes and seconds stay 0.
  return kOk;
}

}  // namespace mvx
