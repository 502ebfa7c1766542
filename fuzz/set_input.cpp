/*
 * Turns raw fuzz bytes into one SET request, and builds the bytes of a plain integer request from
 * the same table and threshold. Input yields zeros once it is used up, so even an empty input
 * gives a full request: the first table type, no sub-identifiers, integer 0.
 */
#include "fuzz/set_input.h"

#include "health/set_table.h"

#include <algorithm>
#include <cstring>

namespace mvxfuzz {
namespace {

constexpr uint8_t kPickOther = 0xF0;
constexpr uint8_t kIntegerBelow = 0x70;
constexpr uint8_t kOctetsBelow = 0xE0;
constexpr uint8_t kSmallBelow = 0xC0;

}  // namespace

void ReadSetRequest(Input& in, SetRequest* r) {
  const uint8_t pick = in.U8();
  r->type = pick < kPickOther ? mvx::kSetTypes[pick % std::size(mvx::kSetTypes)].number : in.U32();

  r->ids.assign(in.U8() % 5, 0);
  for (uint32_t& id : r->ids) id = in.U8() < 0x80 ? 2 : in.U32();
  // A second byte of 9 gives 198 + 1 = 199; the range is 198 to 205.
  if (r->ids.size() > 1 && in.U8() < 0x80) r->ids[1] = 198 + in.U8() % 8;
  // The instance borrows the storage of ids, so ids must not be resized afterwards.
  r->instance = {static_cast<uint32_t>(r->ids.size()), r->ids.empty() ? nullptr : r->ids.data()};

  r->value = {};
  const uint8_t kind = in.U8();
  r->value.valueType = kind < kIntegerBelow ? mvx::kAsnInteger : kind < kOctetsBelow ? mvx::kAsnOctetString : kind;
  if (r->value.valueType == mvx::kAsnOctetString) {
    const std::vector<uint8_t> text = in.Bytes(in.U8());
    r->octets = std::make_unique<uint8_t[]>(text.size());
    if (!text.empty()) std::memcpy(r->octets.get(), text.data(), text.size());
    r->value.octets = text.empty() ? nullptr : r->octets.get();
    r->value.octetLength = static_cast<uint32_t>(text.size());
    // A zero-length array still has a non-null address, which gives an empty string with a pointer
    // as well as one without.
    if (text.empty() && in.U8() < 0x80) r->value.octets = r->octets.get();
  } else {
    const uint8_t small = in.U8();
    r->value.intValue = small < kSmallBelow ? static_cast<int32_t>(small % 8) : static_cast<int32_t>(in.U32());
  }
}

// The type must be in the table, as its index there becomes the pick byte. The two zeros mean no
// sub-identifiers and an integer; kSmallBelow is the lowest byte that announces a four-byte value,
// written low byte first.
std::vector<uint8_t> IntegerRequestBytes(uint32_t type, int32_t value) {
  const auto* at = std::find_if(std::begin(mvx::kSetTypes), std::end(mvx::kSetTypes),
                                [type](const mvx::SetType& t) { return t.number == type; });
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(at - std::begin(mvx::kSetTypes)), 0, 0, kSmallBelow,
          static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace mvxfuzz
