// Byte images of values as the registry and the driver carry them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace mvxtest {

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A little-endian 32-bit word.
inline std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A value's data as the registry stores a REG_MULTI_SZ: UTF-16LE names, each
// with its NUL, then the closing empty name.
inline std::vector<uint8_t> MultiSz(const std::vector<std::string>& names) {
  std::vector<uint8_t> out;
  for (const std::string& name : names) {
    for (char c : name) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// A record of `size` bytes whose every byte tells it apart: seed, seed+1, ...
inline std::vector<uint8_t> Record(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i);
  return out;
}

// The bytes of a packed record as the agent stores it.
template <class T>
std::vector<uint8_t> Image(const T& record) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<uint8_t> out(sizeof record);
  std::memcpy(out.data(), &record, sizeof record);
  return out;
}

}  // namespace mvxtest
