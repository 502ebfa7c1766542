// The SET target's input format, read by the target and written by the
// program that makes its dictionary and seeds (set_fuzz_inputs).
//
//   pick      1 byte: below 0xF0 one of the handled types (the SET table), otherwise a
//             type of 4 bytes follows
//   ids       1 byte: 0 to 4 sub-identifiers, each a byte (below 0x80: 2) or 4 bytes;
//             with two or more, a byte below 0x80 makes the second 198 + (next byte % 8)
//   kind      1 byte: below 0x70 an integer, below 0xE0 an octet string, else the tag itself
//   integer   1 byte: below 0xC0 its value % 8, otherwise 4 bytes of value follow
//   octets    1 byte of length and that many bytes; an empty string is null unless a
//             byte below 0x80 follows
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "health/subservice.h"

namespace mvxfuzz {

// One request read from an input; `value.octets` points into `octets`, a
// block of exactly the string's length, so that a read past it is caught.
struct SetRequest {
  uint32_t type = 0;
  std::vector<uint32_t> ids;
  mvx::SetInstance instance{};
  mvx::SetValue value{};
  std::unique_ptr<uint8_t[]> octets;
};
void ReadSetRequest(Input& in, SetRequest* request);

// The bytes that read back as an integer request of `type` (a handled
// type) without sub-identifiers.
std::vector<uint8_t> IntegerRequestBytes(uint32_t type, int32_t value);

}  // namespace mvxfuzz
