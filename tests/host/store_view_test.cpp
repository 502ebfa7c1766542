// Decoding stored records for show: each field kind as people read it, and
// the choice of layout by key and value name.
#include "host/store_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "health/records/eisa.h"
#include "host/record_table.h"
#include "platform/registry.h"

namespace mvxhost {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a one-field record for each case and compares the rendered text exactly, so quoting,
// padding of hex digits and the notes in parentheses are all part of what is checked.
TEST(StoreView, EachFieldKindAsText) {
  struct Case {
    FieldKind kind;
    // Stored order, low byte first for the integer kinds: {0x34, 0x12} is 0x1234, shown as 4660.
    // YMD7 differs, with its year high byte first: 0x07CB is 1995.
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // The paired cases mark boundaries. A code with no known word falls back to hex, text stops at
  // its first NUL, and text that fills the field without one is flagged. The second STAMP,
  // 0x1700ED, has zero in the month bits (10 to 13) and so reads as empty although its other bits
  // are set.
  const Case cases[] = {
      {FieldKind::U8, {0xFF}, "255"},
      {FieldKind::U16, {0x34, 0x12}, "4660"},
      {FieldKind::U32, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {FieldKind::I8, {0x80}, "-128"},
      {FieldKind::I16, {0xFE, 0xFF}, "-2"},
      {FieldKind::I32, {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
      {FieldKind::HEX8, {0x0A}, "0x0A"},
      {FieldKind::HEX16, {0xCD, 0xAB}, "0xABCD"},
      {FieldKind::HEX32, {0x78, 0x56, 0x34, 0x12}, "0x12345678"},
      {FieldKind::COND, {3}, "3 (degraded)"},
      {FieldKind::COND, {9}, "0x09 (not a known value)"},
      {FieldKind::SWITCH, {2}, "2 (off)"},
      {FieldKind::SWITCH, {3}, "3 (on)"},
      {FieldKind::TEXT, {'a', 'b', 0, 'z'}, "\"ab\""},
      {FieldKind::TEXT, {'a', '"', '\\', 0x01}, "\"a\\\"\\\\\\x01\" (no terminating NUL)"},
      {FieldKind::TEXT, {'\t', 'b', 0, 0}, "\"\\tb\""},
      {FieldKind::BYTES, {0x00, 0x7F, 0xFF}, "00 7f ff"},
      // hour 13, day 15, month 3, year 95: 13 | 15 << 5 | 3 << 10 | 95 << 14
      {FieldKind::STAMP, {0xED, 0xCD, 0x17}, "1995-03-15T13:00:00"},
      {FieldKind::STAMP, {0xED, 0x00, 0x17}, "(empty)"},
      {FieldKind::YMD7, {0x07, 0xCB, 3, 15, 13, 5, 9}, "1995-03-15T13:05:09"},
  };
  for (const Case& c : cases) {
    // The field sits after two bytes of other data, as in a record.
    std::vector<uint8_t> record = {0xEE, 0xEE};
    record.insert(record.end(), c.bytes.begin(), c.bytes.end());
    const auto size = static_cast<uint32_t>(c.bytes.size());
    // Offset 2 skips the two filler bytes; a decoder that ignored it would read 0xEE.
    const FieldDesc field{"f", 2, size, 2, size, c.kind, "", mvx::records::kNoWords};
    // The pointer passed is the start of the record, not of the field.
    EXPECT_EQ(FieldText(field, record.data()), c.text) << static_cast<int>(c.kind);
  }
}

TEST(StoreView, LayoutsAreChosenByKeyAndValueName) {
  const std::string slotKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Slot";
  // A match needs the right key, in any letter case, and the name that belongs to it followed by
  // at least three hex digits: Slot01F and slot1000 pass, Slot00 and Slot00G do not. A subkey or
  // another root path gets no layout.
  const std::tuple<std::string, const char*, const mvx::records::RecordDesc*> cases[] = {
      {slotKey, "Slot000", &mvx::SlotRecord_desc},
      {slotKey, "Slot01F", &mvx::SlotRecord_desc},
      {slotKey, "slot1000", &mvx::SlotRecord_desc},
      {"hkey_local_machine\\system\\morvex\\std_equip\\component\\eisa\\slot", "Slot000", &mvx::SlotRecord_desc},
      {"HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Function", "Function002",
       &mvx::FunctionRecord_desc},
      {slotKey, "Slot", nullptr},
      {slotKey, "Slot00", nullptr},
      {slotKey, "Slot00G", nullptr},
      {slotKey, "Function000", nullptr},
      {slotKey + "\\Deeper", "Slot000", nullptr},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvex\\Std_Equip\\Component\\EISA\\Slot", "Slot000", nullptr},
  };
  // Compares addresses, so the very descriptor object must come back.
  for (const auto& [key, name, desc] : cases) EXPECT_EQ(FindRecordDesc(key, name), desc) << key << " " << name;
}

TEST(StoreView, AValueOfTheWrongSizeShowsAsHex) {
  const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Function";
  // Empty, one byte short (327) and one byte over (329).
  for (const size_t size : {size_t{0}, sizeof(mvx::FunctionRecord) - 1, sizeof(mvx::FunctionRecord) + 1}) {
    std::ostringstream out;
    WriteValue(key, {"Function000", plat::kRegBinary, std::vector<uint8_t>(size, 0x41)}, false, out);
    EXPECT_THAT(out.str(), HasSubstr("(a Function record is 328 bytes; shown as hex)")) << size;
    // No field label may appear, so a partly decoded record fails too.
    EXPECT_THAT(out.str(), Not(HasSubstr("functionNumber"))) << size;
  }
}

TEST(StoreView, HexDumpsFoldRepeatedLinesButShowTheLast) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;
  };
  // Three full lines of 16 bytes: 0000 is printed, 0010 folds into the star, and 0020 is printed
  // because it is the last. With one more byte, 0010 and 0020 share a single star and 0030 ends
  // the dump.
  std::vector<uint8_t> zeros48(48, 0);
  std::vector<uint8_t> zerosThenA = zeros48;
  zerosThenA.push_back('A');
  const std::string zeroLine = "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|";
  const Case cases[] = {
      {{}, {}},
      {{0x41, 0x00, 0xFF}, {"0000  41 00 ff                                          |A..|"}},
      {zeros48, {"0000  " + zeroLine, "*", "0020  " + zeroLine}},
      {zerosThenA, {"0000  " + zeroLine, "*", "0030  41                                                |A|"}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    WriteHexDump(c.bytes.data(), c.bytes.size(), "", out);
    std::string expected;
    // For empty input this leaves an empty string, so the dump must print nothing at all.
    for (const std::string& l : c.lines) expected += l + "\n";
    EXPECT_EQ(out.str(), expected) << c.bytes.size();
  }
}

TEST(StoreView, ShowAndDumpKeysAreBelowTheStoreUnlessFull) {
  // The root comes back without a trailing backslash.
  EXPECT_EQ(StoreKeyPath(""), "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex");
  EXPECT_EQ(StoreKeyPath("Health"), "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health");
  // A single leading or trailing backslash is dropped, so no empty key name gets into the path.
  EXPECT_EQ(StoreKeyPath("\\Health\\Component"), "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health\\Component");
  EXPECT_EQ(StoreKeyPath("Health\\Component\\"), "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health\\Component");
  // A path that already starts with the root key, in any letter case, is returned as typed, even
  // outside the store.
  EXPECT_EQ(StoreKeyPath("hkey_local_machine\\hardware\\description"), "hkey_local_machine\\hardware\\description");
}

}  // namespace
}  // namespace mvxhost
