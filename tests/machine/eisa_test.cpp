// The EISA configuration value built from a machine file's slots: the
// header, one entry per logical slot, the function entries of each
// configured slot, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/eisa.h"
#include "tests/support/machine_fixture.h"

namespace {

using machinetest::Bytes;
using machinetest::Text;

// One logical slot as Walk cuts it out of the value. The tests index info as return code 0, flags
// 1, major 2, minor 3, checksum 4 and 5 with the low byte first, function count 6, function flags
// 7 and identifier 8 to 11.
struct Slot {
  std::vector<uint8_t> info;
  std::vector<std::vector<uint8_t>> functions;
};

// Walks the value as its reader does: 12 bytes per slot entry, and the
// function entries after a configured one.
std::vector<Slot> Walk(const std::vector<uint8_t>& value) {
  std::vector<Slot> slots;
  // Entries start after the 32-byte header. A value shorter than that yields no slots and fails
  // the size check at the end.
  size_t at = 32;
  while (at + 12 <= value.size()) {
    Slot s;
    s.info.assign(value.begin() + at, value.begin() + at + 12);
    at += 12;
    // The count in byte 6 is followed only when the return code is 0, so an entry with return code
    // 0x80 and a count of 7 is stepped over as 12 bytes.
    for (int f = 0; s.info[0] == 0 && f < s.info[6]; ++f, at += 320) {
      EXPECT_LE(at + 320, value.size());
      // EXPECT_LE records a failure but does not stop, so this return keeps the copy below from
      // running past the end. The slot being read is dropped.
      if (at + 320 > value.size()) return slots;
      s.functions.emplace_back(value.begin() + at, value.begin() + at + 320);
    }
    slots.push_back(std::move(s));
  }
  EXPECT_EQ(at, value.size());
  return slots;
}

// Wraps the JSON of one eisa section in a machine file and builds it. A refused file and a machine
// without an EISA value both give an empty vector, so check the size before indexing.
std::vector<uint8_t> Configuration(const std::string& eisa) {
  const auto m = machinetest::Build(R"({"eisa": )" + eisa + "}");
  if (m == nullptr || !m->EisaConfiguration()) return {};
  return *m->EisaConfiguration();
}

// Nothing is checked here: at + n must not exceed v.size().
std::vector<uint8_t> Range(const std::vector<uint8_t>& v, size_t at, size_t n) {
  return {v.begin() + at, v.begin() + at + n};
}

// Three characters pack into five bits each below a zero top bit: A, B, C are 1, 2, 3, giving
// 0x0443, and the four hex digits follow as two bytes. '@' is 0 and '_' is 31, the ends of the
// range. Hex digits may be lower case, the leading letters may not.
TEST(EisaIds, CompressedForm) {
  const struct {
    const char* text;
    std::vector<uint8_t> compressed;  // empty: refused
  } kCases[] = {
      {"ABC1234", Bytes({0x04, 0x43, 0x12, 0x34})},
      {"@@@FE00", Bytes({0x00, 0x00, 0xFE, 0x00})},
      {"MVX1501", Bytes({0x36, 0xD8, 0x15, 0x01})},
      {"___ffff", Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {"ABC123", {}},
      {"ABC12345", {}},
      {"abc1234", {}},
      {"AB?1234", {}},
      {"ABC12G4", {}},
      {"ABC0x12", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto id = machine::detail::CompressEisaId(c.text);
    if (c.compressed.empty()) {
      EXPECT_FALSE(id.has_value());
    } else {
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(std::vector<uint8_t>(id->begin(), id->end()), c.compressed);
    }
  }
}

// The slots are listed as 2 then 0, yet come out in slot order, with an empty entry filling the
// gap at 1.
TEST(EisaBuilder, HeaderSlotEntriesAndFunctionDefaults) {
  const auto v = Configuration(R"({"slots": [
    {"slot": 2, "id": "ABC1234", "major": 1, "minor": 42,
     "functions": [{"type": "NET,ETH", "id": "DEF5678", "major": 3, "minor": 4, "flags": "0x01"}]},
    {"slot": 0, "id": "MVX1501", "major": 2, "minor": 40, "checksum": "0x1234",
     "functions": [{"type": "CPU,80486,SPE=33"},
                   {"type": "OTH,CPR", "freeform": "01 02 03 00 34 12"},
                   {"type": "SYS,MEM", "memory": [
                     {"flags": "0x01", "start": "0x100000", "size_kb": 15360},
                     {"flags": "0x19", "width": "0x22", "start": "0xFA0000", "size_kb": 256},
                     {"flags": "0x81", "start": "0x1000000", "size_kb": 65536}]}]}]})");
  ASSERT_EQ(v.size(), 32u + 12 + 3 * 320 + 12 + 12 + 320);
  // The resource descriptor header: EISA, one device-specific descriptor
  // holding everything after the header.
  std::vector<uint8_t> header = Bytes({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 5, 0, 0, 0});
  // The size counts what follows the header, here 1316 or 0x524, stored low byte first as 24 05 00
  // 00.
  const uint32_t dataSize = static_cast<uint32_t>(v.size() - 32);
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dataSize >> (8 * i)));
  header.resize(32, 0);
  EXPECT_EQ(Range(v, 0, 32), header);

  const auto slots = Walk(v);
  ASSERT_EQ(slots.size(), 3u);
  // Byte 7 combines the flags bytes of the slot's functions: 0, 0x40 and 0x02 give 0x42.
  EXPECT_EQ(slots[0].info, Bytes({0, 0, 2, 40, 0x34, 0x12, 3, 0x42, 0x36, 0xD8, 0x15, 0x01}));
  EXPECT_EQ(slots[1].info, Bytes({0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(slots[2].info, Bytes({0, 0, 1, 42, 0, 0, 1, 0x01, 0x04, 0x43, 0x12, 0x34}));

  // Identifier and revision default to the slot's.
  const auto& cpu = slots[0].functions[0];
  // A function entry holds minor before major, the reverse of the slot entry.
  EXPECT_EQ(Range(cpu, 0, 8), Bytes({0x36, 0xD8, 0x15, 0x01, 0, 0, 40, 2}));
  EXPECT_EQ(cpu[34], 0);
  EXPECT_EQ(Range(cpu, 35, 17), Text(std::string("CPU,80486,SPE=33") + '\0'));
  EXPECT_EQ(Range(cpu, 115, 205), std::vector<uint8_t>(205, 0));

  const auto& cpr = slots[0].functions[1];
  EXPECT_EQ(cpr[34], 0x40);
  // Free-form data starts with its length, 6, and the rest of the area stays zero.
  EXPECT_EQ(Range(cpr, 115, 8), Bytes({6, 1, 2, 3, 0, 0x34, 0x12, 0}));

  const auto& mem = slots[0].functions[2];
  EXPECT_EQ(mem[34], 0x02);
  // Each range takes seven bytes: flags, width, start divided by 256 in three bytes, size in KB in
  // two. 0x100000 becomes 00 10 00 and 15360 becomes 00 3C. Bit 0x80 is set by position, not by
  // the file: the last range asks for 0x81 and gets 0x01.
  EXPECT_EQ(Range(mem, 115, 22), Bytes({0x81, 0, 0x00, 0x10, 0x00, 0x00, 0x3C,     // more follows
                                        0x99, 0x22, 0x00, 0xFA, 0x00, 0x00, 0x01,  // more follows
                                        0x01, 0, 0x00, 0x00, 0x01, 0x00, 0x00,     // last; 64 MB as 0
                                        0}));

  const auto& net = slots[2].functions[0];
  EXPECT_EQ(Range(net, 0, 8), Bytes({0x10, 0xA6, 0x56, 0x78, 0, 0, 4, 3}));
  EXPECT_EQ(net[34], 0x01);
}

// The kind replaces bits 0x30 of the flags and leaves the others: 0x31 as expansion becomes 0x01,
// and 0x02 as reserved becomes 0x32. Without a kind, the flags stand as given.
TEST(EisaBuilder, SlotKindsAndSlotFields) {
  const auto v = Configuration(R"({"slots": [
    {"slot": 0, "kind": "expansion", "flags": "0x31"},
    {"slot": 1, "kind": "embedded"},
    {"slot": 2, "kind": "virtual"},
    {"slot": 3, "kind": "reserved", "flags": "0x02"},
    {"slot": 4, "return_code": "0x80", "flags": "0x10", "major": 1, "minor": 2, "checksum": 513,
     "function_info": "0xFF", "id": "ABC1234", "number_functions": 7}]})");
  const auto slots = Walk(v);
  ASSERT_EQ(slots.size(), 5u);
  EXPECT_EQ(slots[0].info[1], 0x01);
  EXPECT_EQ(slots[1].info[1], 0x10);
  EXPECT_EQ(slots[2].info[1], 0x20);
  EXPECT_EQ(slots[3].info[1], 0x32);
  // A slot with a nonzero return code carries its fields but no functions.
  EXPECT_EQ(slots[4].info, Bytes({0x80, 0x10, 1, 2, 0x01, 0x02, 7, 0xFF, 0x04, 0x43, 0x12, 0x34}));
}

// Walk would trust the count of 5 and fail for want of entries, so this test reads the bytes by
// offset.
TEST(EisaBuilder, AFunctionCountThatClaimsMoreThanFollows) {
  const auto v = Configuration(R"({"slots": [{"slot": 0, "number_functions": 5,
                                              "functions": [{"type": "CPU"}]}]})");
  ASSERT_EQ(v.size(), 32u + 12 + 320);  // one function entry is there, whatever the count says
  EXPECT_EQ(v[32 + 6], 5);
}

// Both fields are filled to the last byte: the type covers 35 to 114, the length sits at 115, and
// 204 data bytes run from 116 to 319.
TEST(EisaBuilder, FullTypeStringAndFullFreeFormData) {
  const std::string type(80, 'T');
  std::string freeform;
  for (int i = 0; i < 204; ++i) freeform += "a5";
  const auto v = Configuration(R"({"slots": [{"slot": 0, "functions": [{"type": ")" + type +
                               R"(", "freeform": ")" + freeform + R"("}]}]})");
  const auto slots = Walk(v);
  ASSERT_EQ(slots.size(), 1u);
  const auto& fn = slots[0].functions.at(0);
  EXPECT_EQ(Range(fn, 35, 80), Text(type));  // no room for a NUL, none added
  EXPECT_EQ(fn[115], 204);
  EXPECT_EQ(Range(fn, 116, 204), std::vector<uint8_t>(204, 0xA5));
}

TEST(EisaBuilder, RawFunctionAndRawConfiguration) {
  std::string raw;
  std::vector<uint8_t> expected;
  for (int i = 0; i < 320; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", i & 0xFF);
    raw += pair;
    raw += ' ';
    expected.push_back(static_cast<uint8_t>(i));
  }
  const auto v = Configuration(R"({"slots": [{"slot": 0, "id": "ABC1234", "functions": [{"raw_hex": ")" + raw +
                               R"("}]}]})");
  const auto slots = Walk(v);
  ASSERT_EQ(slots.size(), 1u);
  // The slot's identifier is not written over the raw bytes, which begin 0, 1, 2, 3.
  EXPECT_EQ(slots[0].functions.at(0), expected);
  EXPECT_EQ(slots[0].info[7], 34);  // the raw function's flags byte

  // Given as configuration_data, the bytes are the whole value, with no header added.
  EXPECT_EQ(Configuration(R"({"configuration_data": "de ad be ef"})"), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(Configuration(R"({"slots": []})").size(), 32u);
}

// A system board with an ISA MAP function, a virtual naming slot at 16
// whose functions carry the names, and a board beyond it.
TEST(EisaBuilder, IsaMapVirtualNamingSlotAndSlotsBeyondSixteen) {
  const auto v = Configuration(R"({"slots": [
    {"slot": 0, "id": "MVX0601", "functions": [{"type": "ISA;MAP", "freeform": "00 00 45 e0"}]},
    {"slot": 16, "id": "@@@FE00", "kind": "virtual",
     "functions": [{"type": "OTH,NAME->Morvex System Board"}, {"type": "->Acme Disk"}]},
    {"slot": 20, "id": "ABC1234", "functions": [{"type": "MSD"}]}]})");
  const auto slots = Walk(v);
  ASSERT_EQ(slots.size(), 21u);
  EXPECT_EQ(Range(slots[0].functions.at(0), 115, 6), Bytes({4, 0x00, 0x00, 0x45, 0xE0, 0}));
  EXPECT_EQ(Range(slots[0].functions.at(0), 35, 8), Text(std::string("ISA;MAP") + '\0'));
  // Gaps are filled on both sides of slot 16, up to the highest slot described.
  for (int s : {1, 2, 15, 17, 19}) EXPECT_EQ(slots[s].info[0], 0x83) << s;
  EXPECT_EQ(slots[16].info[1], 0x20);
  EXPECT_EQ(Range(slots[16].info, 8, 4), Bytes({0x00, 0x00, 0xFE, 0x00}));
  ASSERT_EQ(slots[16].functions.size(), 2u);
  EXPECT_EQ(Range(slots[16].functions[0], 35, 30), Text(std::string("OTH,NAME->Morvex System Board") + '\0'));
  EXPECT_EQ(Range(slots[16].functions[1], 0, 4), Bytes({0x00, 0x00, 0xFE, 0x00}));
  EXPECT_EQ(Range(slots[20].info, 8, 4), Bytes({0x04, 0x43, 0x12, 0x34}));
}

}  // namespace
