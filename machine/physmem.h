// The machine's physical address space: sparse pages, zero where nothing was
// placed. The pages are small so that a machine file placing a byte or two
// on each of many pages holds memory in proportion to its own size.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace machine::detail {

class PhysicalMemory {
 public:
  static constexpr uint64_t kSpace = uint64_t{1} << 32;

  // False (nothing written) when the range leaves the 4 GB address space.
  bool Write(uint32_t address, const uint8_t* data, size_t size);
  bool Read(uint32_t address, uint8_t* out, size_t size) const;

  // Little-endian words placed by the conveniences.
  bool Write16(uint32_t address, uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return Write(address, b, 2);
  }
  bool Write32(uint32_t address, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return Write(address, b, 4);
  }

 private:
  static constexpr uint32_t kPageSize = 256;
  std::map<uint32_t, std::array<uint8_t, kPageSize>> pages_;
};

inline bool PhysicalMemory::Write(uint32_t address, const uint8_t* data, size_t size) {
  // The sum is taken in 64 bits because a 32-bit one would wrap: one byte at 0xFFFFFFFF ends
  // exactly at kSpace and passes, two are refused. Testing before the loop rules out a partial
  // write.
  if (uint64_t{address} + size > kSpace) return false;
  for (size_t i = 0; i < size;) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    const uint32_t page = at / kPageSize;
    const uint32_t offset = at % kPageSize;
    // Stops at the page's end or the range's, whichever is nearer: 8 bytes at 0x1FFC go as 4 to
    // page 1 at offset 4092, then 4 to page 2 at offset 0.
    const size_t n = std::min<size_t>(kPageSize - offset, size - i);
    // A page already present is left as it is, so bytes outside the range keep their contents.
    auto [it, fresh] = pages_.try_emplace(page);
    if (fresh) it->second.fill(0);
    std::copy(data + i, data + i + n, it->second.begin() + offset);
    i += n;
  }
  return true;
}

inline bool PhysicalMemory::Read(uint32_t address, uint8_t* out, size_t size) const {
  if (uint64_t{address} + size > kSpace) return false;
  for (size_t i = 0; i < size;) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    const uint32_t page = at / kPageSize;
    const uint32_t offset = at % kPageSize;
    const size_t n = std::min<size_t>(kPageSize - offset, size - i);
    // A lookup with find keeps reads from adding pages to the map.
    const auto it = pages_.find(page);
    if (it == pages_.end())
      std::fill(out + i, out + i + n, uint8_t{0});
    else
      std::copy(it->second.begin() + offset, it->second.begin() + offset + n, out + i);
    i += n;
  }
  return true;
}

}  // namespace machine::detail
