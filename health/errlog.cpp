/*
 * Reads a firmware error log through the health driver and prepares its entries for record
 * building. A snapshot takes two driver calls, one for the figures and one for the entries, and
 * counts as held only after both succeed. The kept text lines are dropped as a whole when the
 * memory layout changes.
 */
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

void ForgetLogLines(LogLines* lines) {
  // Clearing the flag is enough, because TakeLogLine tests it before comparing the mark or entry.
  for (LogLines::Line& line : lines->lines) line.held = false;
}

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
