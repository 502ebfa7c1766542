// The store as people read it: `show` decodes each value record by record
// with the field names of its layout, `dump` gives the raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "health/records/layout.h"
#include "platform/sim/registry_control.h"

namespace mvxhost {

inline constexpr char kStoreRoot[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex";

// A key argument of show and dump as a full path: a path starting with
// "HKEY_LOCAL_MACHINE\" stands as given, anything else is below the store.
std::string StoreKeyPath(const std::string& key);

struct StoreCounts {
  size_t keys = 0;
  size_t values = 0;
};

// Writes the key at `path` and every key below it, depth first; `raw` gives
// hex dumps instead of decoded records. A key that does not exist writes
// nothing and counts no keys.
StoreCounts WriteStore(const std::string& path, bool raw, std::ostream& out);

// One value, decoded (or as hex when `raw` or when no layout fits it).
void WriteValue(const std::string& keyPath, const sim::RegistryValue& value, bool raw, std::ostream& out);

// One record field's value as text ("0x83", "2 (ok)", "\"MVX1501\"").
// `record` holds at least field.offset + field.size bytes.
std::string FieldText(const mvx::records::FieldDesc& field, const uint8_t* record);

// Lines of "OFFSET  HEX BYTES  |ASCII|", 16 bytes each, every line started
// with `indent`; lines repeating the one before (but the last) show as "*".
void WriteHexDump(const uint8_t* bytes, size_t size, const std::string& indent, std::ostream& out);

}  // namespace mvxhost
