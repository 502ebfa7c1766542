// Which record description decodes which stored value: the host's one table
// from key and value name to the layouts declared in health/records/, with
// the words of coded values declared there beside each field.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "health/records/layout.h"

namespace mvxhost {

// One value the agent stores: the key (relative to HKEY_LOCAL_MACHINE\SYSTEM),
// the value name, whether there is one value per instance (the name followed
// by "%03X"), and its layout.
struct StoredRecord {
  const char* keyPath;
  const char* valueName;
  bool instances;
  const mvx::records::RecordDesc* desc;
};

// Every value the agent stores, in key table order.
std::span<const StoredRecord> StoredRecords();

// The description of the value `valueName` under the key at `keyPath` (a
// full path, "HKEY_LOCAL_MACHINE\SYSTEM\Morvex\..."), or null when the host
// does not know it. Instance values match their prefix and a hex number
// ("Slot000", "Slot01A").
const mvx::records::RecordDesc* FindRecordDesc(std::string_view keyPath, std::string_view valueName);

// The instance number of `valueName` when it names an instance of `record`
// (the prefix, then three or more hex digits: "Slot01A" is 0x1A); none for
// another name, a number past 32 bits, or a record of one value.
std::optional<uint32_t> InstanceNumber(const StoredRecord& record, std::string_view valueName);

// The words of coded values, declared beside each field in health/records/.
using ValueWord = mvx::records::ValueWord;
using FieldWords = mvx::records::FieldWords;

// The words of `field` in `record`: the field's own list, else the list of
// its kind (COND: 1 other, 2 ok, 3 degraded, 4 failed; SWITCH: 2 off, 3 on),
// else null.
const FieldWords* WordsFor(const mvx::records::RecordDesc& record, const mvx::records::FieldDesc& field);

// The word for `value` in `words`, or null.
const char* WordFor(const FieldWords& words, int64_t value);

}  // namespace mvxhost
