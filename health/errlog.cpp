#include "health/errlog.h"

#include <cstring>

#include "health/hutils.h"
#include "hlthif/hlthioctl.h"
#include "platform/device.h"

namespace mvx {

Status get_errorLog(uint32_t selector, void* buffer, uint32_t bufferSize, uint32_t* entryCount,
                    uint32_t* head, uint32_t* entrySize) {
  RomCallBlock request{};
  request.words[0] = kRomReadErrorLog;
  request.words[1] = selector;
  request.words[2] = bufferSize;
  RomCallSetBuffer(&request, buffer);
  RomCallBlock reply{};
  const plat::NtStatus status = plat::DeviceControl(hdev_hlth, HLTH_ROM_CALL, &request,
                                                    sizeof request, &reply, sizeof reply);
  if (!plat::NtSuccess(status) || RomCallStatus(reply) != 0) return kFailed;

  uint8_t bytes[sizeof reply];
  std::memcpy(bytes, &reply, sizeof reply);
  const uint32_t logSize = reply.words[2];
  const uint32_t size = bytes[13];
  // A zero entry size leaves no count to compute; it is reported as is and
  // the snapshot refuses it.
  *entryCount = size == 0 ? 0 : logSize / size;
  *head = bytes[12];
  *entrySize = size;
  return kOk;
}

Status TakeLogSnapshot(uint32_t selector, LogSnapshot* snapshot) {
  uint32_t count = 0, head = 0, size = 0;
  if (get_errorLog(selector, nullptr, 0, &count, &head, &size) != kOk) return kFailed;
  if (size != kLogEntrySize || count > kLogSlotsMost) return kFailed;
  // Cleared before the second call, so a failure there leaves a snapshot whose HasEntries() is
  // false.
  snapshot->held = false;
  snapshot->slotCount = count;
  snapshot->head = head;
  // An empty log ends here too: with a count of 0, any head passes this test.
  if (head >= count) return kOk;

  static_assert(sizeof snapshot->entries == size_t{kLogSlotsMost} * kLogEntrySize);
  const uint32_t bytes = count * kLogEntrySize;
  // Slots the driver leaves unwritten stay zero, which LogStampEmpty takes as empty.
  std::memset(snapshot->entries, 0, bytes);

  uint32_t count2 = 0, head2 = 0, size2 = 0;
  if (get_errorLog(selector, snapshot->entries, bytes, &count2, &head2, &size2) != kOk)
    return kFailed;
  // The log may have changed between the two calls; only a snapshot that
  // fits the buffer just offered is walked.
  if (size2 != kLogEntrySize || count2 > count) return kFailed;
  snapshot->held = true;
  snapshot->slotCount = count2;
  snapshot->head = head2;
  return kOk;
}

namespace {

// `value` in decimal, with a zero in front of a single digit when `pad`, at
// `out`; returns how many digits it wrote (at most 3 for a byte).
size_t PutDecimal(uint8_t value, bool pad, char* out) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  size_t n = 0;
  if (value >= 100) {
    out[n++] = static_cast<char>('0' + value / 100);
    value = static_cast<uint8_t>(value % 100);
  } else if (value < 10 && !pad) {
    out[0] = static_cast<char>('0' + value);
    return 1;
  }
  out[n++] = kPairs[2 * value];
  out[n++] = kPairs[2 * value + 1];
  return n;
}

}  // namespace

LogLead LogLeadOf(std::string_view marks, const uint8_t* stamp) {
  LogLead lead{};
  char* at = lead.text;
  for (size_t i = 0; i < marks.size() && i < LogLead::kMarksMost; ++i) {
    *at++ = marks[i];
    *at++ = '\t';
  }
  uint8_t year = 0, month = 0, day = 0, hour = 0;
  char suffix[3];
  DecodeLogTime(stamp, &year, &month, &day, &hour, suffix);
  at += PutDecimal(month, true, at);
  *at++ = '/';
  at += PutDecimal(day, true, at);
  *at++ = '/';
  at += PutDecimal(year, true, at);
  *at++ = ' ';
  at += PutDecimal(hour, false, at);
  *at++ = suffix[0];
  *at++ = suffix[1];
  *at++ = '\t';
  lead.length = static_cast<size_t>(at - lead.text);
  return lead;
}

void ForgetLogLines(LogLines* lines) { ++lines->generation; }

void KeepLogLinesUnder(LogLines* lines, uint64_t layout) {
  if (lines->layout == layout) return;
  ForgetLogLines(lines);
  lines->layout = layout;
}

void DecodeLogTime(const uint8_t* stamp, uint8_t* year, uint8_t* month, uint8_t* day,
                   uint8_t* hour, char* suffix) {
  // Bytes 6D 0C 06 give 0x060C6D: hour 13, day 3, month 3, year 24, returned as hour 1 with "pm".
  const uint32_t v = stamp[0] | (static_cast<uint32_t>(stamp[1]) << 8) |
                     (static_cast<uint32_t>(stamp[2]) << 16);
  uint32_t h = v & 0x1F;
  *day = static_cast<uint8_t>((v >> 5) & 0x1F);
  *month = static_cast<uint8_t>((v >> 10) & 0x0F);
  *year = static_cast<uint8_t>((v >> 14) & 0x7F);
  const char* half = "am";
  // Hour 0 becomes 12 am, while 12 stays 12 and turns pm.
  if (h == 0) {
    h = 12;
  } else if (h == 12) {
    half = "pm";
  } else if (h > 12) {
    h -= 12;
    half = "pm";
  }
  *hour = static_cast<uint8_t>(h);
  std::memcpy(suffix, half, 3);
}

}  // namespace mvx
