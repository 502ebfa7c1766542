// The system information target's input, shared by the target and the
// program that writes its seeds from the gallery (sysinfo_fuzz_inputs).
#pragma once

#include <cstdint>
#include <vector>

namespace mvxfuzz {

inline constexpr uint8_t kEditType = 1;
inline constexpr uint8_t kEditLength = 2;

// Changes the type (`what` 1) or the data length (`what` 2) of entry
// `entry` (counted from 0) of the chain in `table` (the table from its
// signature on) to `value`; anything else, or an entry beyond the table,
// changes nothing.
void EditSysInfoEntry(std::vector<uint8_t>* table, uint8_t entry, uint8_t what, uint8_t value);

}  // namespace mvxfuzz
