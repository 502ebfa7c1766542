/*
 * Follows the entry chain by its length bytes and overwrites one header byte in place.
 */
#include "fuzz/sysinfo_input.h"

#include "health/morvex.h"

namespace mvxfuzz {

void EditSysInfoEntry(std::vector<uint8_t>* table, uint8_t entry, uint8_t what, uint8_t value) {
  if (what != kEditType && what != kEditLength) return;
  size_t at = mvx::kSysInfoSignatureLength;
  for (uint8_t n = 0; at + 1 < table->size(); ++n) {
    if (n == entry) {
      (*table)[what == kEditType ? at : at + 1] = value;
      return;
    }
    // Two header bytes plus the data: length 5 advances 7, length 0 still 2.
    at += size_t{(*table)[at + 1]} + 2;
  }
}

}  // namespace mvxfuzz
