// Which record description decodes which stored value, and the words for the
// coded values of record fields: the host's one table from key and value
// name to the layouts declared in health/records/.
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

// A coded value of a field and what it means.
struct ValueWord {
  int64_t value;
  const char* word;
};

// The words of one field of one record. A closed list names every value the
// field may hold, so any other value is a fault worth a note; an open list
// names only special values of a field that holds a quantity (0 "not
// given", -1 "unknown").
struct FieldWords {
  const char* record;  // RecordDesc::name
  const char* field;   // FieldDesc::name
  bool closed;
  std::span<const ValueWord> words;
};

// Every field that has words.
std::span<const FieldWords> AllFieldWords();

// The words of `field` in `record`: the record's own list for that field, else
// the list of its kind (COND: 1 other, 2 ok, 3 degraded, 4 failed; SWITCH: 2
// off, 3 on), else null.
const FieldWords* WordsFor(const mvx::records::RecordDesc& record, const mvx::records::FieldDesc& field);

// The word for `value` in `words`, or null.
const char* WordFor(const FieldWords& words, int64_t value);

}  // namespace mvxhost
