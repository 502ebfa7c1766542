// Memory modules: entry 8 of the system information, the family readers
// behind the system board's product number, and the memory controller's
// status bytes. Each family reader runs on a small machine of its own.
#include "health/morvex_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "health/morvex_cache.h"
#include "tests/support/board_fixture.h"

namespace {

using boardtest::Json;
using boardtest::Slot;
using boardtest::SysInfo;
using boardtest::VendorMachine;
using isatest::RecordImage;
using isatest::TableEntries;

// The expected values of one record, in the order the case tables list them. In these tests type 5
// or 1 comes from an entry 8 row, 2 is processor board memory, 3 a single module and 4 a double
// module from status bytes; the bitmap readers also give 5. A speed of 0 means none was given.
struct Module {
  uint32_t slot, index, sizeKB, type, speed;
};

::testing::AssertionResult ModulesAre(const std::vector<Module>& expected) {
  const auto records = TableEntries(mvx::gMemoryMod);
  // Checked first, so that the loop below can index both lists with the same i. Order counts:
  // record i is compared with expected module i.
  if (records.size() != expected.size())
    return ::testing::AssertionFailure() << records.size() << " MemModule records, expected "
                                         << expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    RecordImage image(mvx::MemModuleRecord_desc);
    image.Set("moduleSlot", expected[i].slot)
        .Set("moduleIndex", expected[i].index)
        .Set("moduleSizeKB", expected[i].sizeKB)
        .Set("moduleType", expected[i].type)
        .Set("moduleSpeed", expected[i].speed);
    if (auto r = image.Matches(records[i]); !r) return r << " (record " << i << ")";
  }
  return ::testing::AssertionSuccess();
}

// Writes bytes as the hex text the machine description takes: {2, 70} becomes "02 46 ". The buffer
// holds two digits, a space and the terminator, so values have to stay within 0 to 255; callers
// split larger numbers into bytes first. No bytes give an empty string.
std::string Hex(const std::vector<int>& bytes) {
  std::string out;
  for (int b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x ", b);
    out += text;
  }
  return out;
}

// A machine with system board `board` (and further slots), the memory
// controller's ports (0xC64 starting at 0x40, 0xC63 streaming `status`),
// and the EBDA at segment 0x9FC0 holding the two bitmaps.
Json FamilyMachine(const std::string& board, const std::vector<int>& status, uint32_t bitmap9C = 0,
                   uint32_t bitmapA4 = 0, std::vector<Json> slots = {}) {
  Json m = VendorMachine();
  // Replaces the vendor machine's slot list, so the system board in slot 0 is the one whose
  // product number picks the family reader.
  m["eisa"]["slots"] = Json::array({Slot(0, board)});
  for (Json& s : slots) m["eisa"]["slots"].push_back(s);
  m["ports"] = {{"0xC64", {{"latch", "0x40"}}}, {"0xC63", {{"stream", status}}}};
  m["bios_data_area"] = {{"ebda_segment", "0x9FC0"},
                         {"ebda_bitmap_9c", std::to_string(bitmap9C)},
                         {"ebda_bitmap_a4", std::to_string(bitmapA4)}};
  return m;
}

class MemoryModules : public boardtest::BoardMachine {
 protected:
  // Values written to the memory controller's control register.
  std::vector<int> ControlWrites() const {
    // Filters the simulator's log of port writes, pairs of port and value, in the order they were
    // made. With the latch starting at 0x40, the readers that use the controller are expected to
    // leave exactly one write, 0x41: the old value with bit 0 set.
    std::vector<int> out;
    const auto state = machine_->ExportState();
    for (const auto& w : state.at("port_writes"))
      if (w.at(0).get<uint32_t>() == mvx::kPortMemoryControl) out.push_back(w.at(1).get<int>());
    return out;
  }
};

// ---- entry 8 ----

// Code 0 is no module; code n names 2^(n-1) MB.
TEST(SimmCodes, EachCodeIsAPowerOfTwo) {
  EXPECT_EQ(mvx::decodeSimmBitmap[0], 0u);
  // The shift starts at n = 1 because code 0 has its own meaning: code 1 gives 1, code 3 gives 4
  // and code 4 gives 8.
  for (uint32_t n = 1; n < mvx::kSimmCodes; ++n) EXPECT_EQ(mvx::decodeSimmBitmap[n], 1u << (n - 1)) << n;
}

// Entry 8 is a row count followed by rows of four bytes: slot in the high nibble and index in the
// low one, size in MB, speed, and flags. The row 0x31, 1, 0, 0x08 is slot 3, index 1, 1024 KB, and
// type 1 because the low flag nibble is not zero; 0x80 or 0xF0 leaves type 5. The rows used are
// limited by both the count and the bytes present.
TEST_F(MemoryModules, FromSystemInformation) {
  struct Case {
    const char* what;
    std::string cpuSlot;  // board holding the processor function; empty: no processor
    std::string entry8;
    int boardMB;          // mvxSystemInfo bytes 6-7, from entry 6
    std::vector<Module> modules;
  };
  // Processor board memory is added last, with type 2, at the lowest index that board's own rows
  // leave free. In the third case slot 1 holds indexes 0 and 2, so its 300 MB goes to index 1 as
  // 307200 KB; the row of slot 0 plays no part. A size of 0 MB adds no record.
  const Case cases[] = {
      {"two rows", "0", Hex({2, 0x01, 4, 70, 0x00, 0x02, 4, 70, 0x01}), 0,
       {{0, 1, 4096, 5, 70}, {0, 2, 4096, 1, 70}}},
      {"processor board memory after the board's own modules", "0",
       Hex({2, 0x00, 4, 70, 0x00, 0x01, 4, 70, 0x00}), 16,
       {{0, 0, 4096, 5, 70}, {0, 1, 4096, 5, 70}, {0, 2, 16384, 2, 0}}},
      {"only the processor board's own rows count", "1",
       Hex({3, 0x10, 8, 60, 0x00, 0x01, 8, 60, 0x00, 0x12, 8, 60, 0xF0}), 300,
       {{1, 0, 8192, 5, 60}, {0, 1, 8192, 5, 60}, {1, 2, 8192, 5, 60}, {1, 1, 307200, 2, 0}}},
      {"any low flag nibble is type 1", "0", Hex({2, 0x31, 1, 0, 0x08, 0x32, 255, 255, 0x80}), 0,
       {{3, 1, 1024, 1, 0}, {3, 2, 261120, 5, 255}}},
      {"no rows", "0", Hex({0}), 1, {{0, 0, 1024, 2, 0}}},
      {"an empty entry", "0", "", 0, {}},
      {"more rows counted than the entry holds", "0", Hex({5, 0x01, 4, 70, 0x00, 0x02, 4, 70, 0x00}), 0,
       {{0, 1, 4096, 5, 70}, {0, 2, 4096, 5, 70}}},
      {"fewer rows counted than the entry holds", "0", Hex({1, 0x01, 4, 70, 0x00, 0x02, 4, 70, 0x00}), 0,
       {{0, 1, 4096, 5, 70}}},
      {"no processor", "", Hex({1, 0x23, 2, 80, 0x00}), 0, {{2, 3, 2048, 5, 80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = VendorMachine();
    std::vector<Json> slots = {Slot(0, "MVX7777")};
    // The processor function decides which slot the processor board memory is reported under, so
    // the cases move it between the system board and a board in slot 1.
    if (c.cpuSlot == "0") slots[0] = Slot(0, "MVX7777", {"CPU,80486"});
    if (c.cpuSlot == "1") slots.push_back(Slot(1, "MVX9016", {"CPU,80486"}));
    m["eisa"]["slots"] = slots;
    // The size is stored low byte first: 300 MB is 0x012C, so byte 6 is 0x2C and byte 7 is 0x01.
    m["rom"]["system_info"] = Json::array(
        {SysInfo(6, Hex({0, 0, 0, 0, 0, 0, c.boardMB & 0xFF, c.boardMB >> 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0})),
         SysInfo(8, c.entry8)});
    LoadAndCollect(m);
    // Has to run before the memory reader: it brings entry 6 into mvxSystemInfo, where the memory
    // reader finds the processor board's size.
    mvx::ReadMorvexCacheInfo();
    if (c.cpuSlot.empty()) {
      // Without processors the cache reader leaves entry 6 unread.
      mvx::mvxSystemInfo[6] = static_cast<uint8_t>(c.boardMB);
      mvx::mvxSystemInfo[7] = static_cast<uint8_t>(c.boardMB >> 8);
    }
    EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
    EXPECT_TRUE(ModulesAre(c.modules));
  }
}

TEST_F(MemoryModules, SixteenRowsAtMost) {
  std::vector<int> entry = {20};
  // Nineteen rows are present and twenty are counted, so neither of those limits explains a stop
  // at sixteen.
  for (int i = 0; i < 19; ++i) entry.insert(entry.end(), {i, 1, 0, 0});
  Json m = VendorMachine();
  m["rom"]["system_info"] = Json::array({SysInfo(8, Hex(entry))});
  LoadAndCollect(m);
  // This machine has no entry 6 and the cache reader is not run, so the 1 MB of processor board
  // memory is set by hand.
  mvx::mvxSystemInfo[6] = 1;
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(0), 0u);
  const auto records = TableEntries(mvx::gMemoryMod);
  // Sixteen rows and the processor board's record, which the row limit does not cut off.
  ASSERT_EQ(records.size(), 17u);
  EXPECT_EQ(records[15]->moduleIndex, 15u);
  EXPECT_EQ(records[16]->moduleType, mvx::kModuleProcessorBoard);
  EXPECT_EQ(records[16]->moduleIndex, 16u);  // rows of slot 0 held indexes 0 to 15
}

// ---- the memory controller's status bytes ----

TEST_F(MemoryModules, StatusBytes) {
  struct Case {
    const char* what;
    std::vector<int> status;
    uint32_t count;
    std::vector<Module> modules;
  };
  // A double module uses up two indexes, which is why index 2 follows index 0 in the first case.
  // Reading beyond the stream gives modules as from a byte of 0x00: 2 MB at 100 ns.
  const Case cases[] = {
      // One status byte describes a double module of 32 MB at 80 ns; the next
      // module comes from the next byte.
      {"double module, then two", {0x16, 0x05}, 4,
       {{8, 0, 32768, 4, 80}, {8, 2, 8192, 3, 80}, {8, 3, 2048, 3, 100}}},
      {"speed and size codes", {0x3C, 0x1D}, 4,
       {{8, 0, 2048, 3, 0}, {8, 1, 0, 3, 100}, {8, 2, 8192, 3, 0}, {8, 3, 8192, 3, 100}}},
      {"double module of 128 MB", {0xE6}, 2, {{8, 0, 131072, 4, 80}}},
      {"double module of size code 3", {0xF2}, 1, {{8, 0, 0, 4, 100}}},
      {"an odd count leaves the high nibble", {0x11}, 1, {{8, 0, 8192, 3, 100}}},
      {"past the stream's end", {}, 2, {{8, 0, 2048, 3, 100}, {8, 1, 2048, 3, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    LoadAndCollect(FamilyMachine("MVX7777", c.status));
    EXPECT_EQ(mvx::memmodule::GetMemoryModule(8, c.count), 0u);
    EXPECT_TRUE(ModulesAre(c.modules));
  }
}

TEST_F(MemoryModules, StatusBytesReportThePhysicalSlot) {
  // Board MVX1501 of an early configuration utility: logical slot 11 sits in
  // physical slot 9.
  Json m = FamilyMachine("MVX1501", {0x11});
  // The utility's minor version is what makes the configuration an early one here; the reader is
  // still called with the logical slot.
  m["eisa"]["slots"][0]["minor"] = 40;
  LoadAndCollect(m);
  EXPECT_EQ(mvx::memmodule::GetMemoryModule(11, 2), 0u);
  EXPECT_TRUE(ModulesAre({{9, 0, 8192, 3, 100}, {9, 1, 8192, 3, 100}}));
}

// ---- the family readers, each on its machine ----

TEST_F(MemoryModules, BrontisBoardsInSlotsEightAndEleven) {
  // The first byte, 0x04, only says which boards follow. Slot 8 then takes two bytes for four
  // modules (0x11, 0x00) and slot 11 three bytes for six (0x16, 0x55, 0x33). In slot 11 the double
  // module covers indexes 0 and 1, and 0x33 gives two records of size 0, so empty positions are
  // recorded too.
  LoadAndCollect(FamilyMachine("MVX0101", {0x04, 0x11, 0x00, 0x16, 0x55, 0x33}));
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
  EXPECT_TRUE(ModulesAre({{8, 0, 8192, 3, 100},
                          {8, 1, 8192, 3, 100},
                          {8, 2, 2048, 3, 100},
                          {8, 3, 2048, 3, 100},
                          {11, 0, 32768, 4, 80},
                          {11, 2, 8192, 3, 80},
                          {11, 3, 8192, 3, 80},
                          {11, 4, 0, 3, 100},
                          {11, 5, 0, 3, 100}}));
  EXPECT_EQ(ControlWrites(), std::vector<int>{0x41});
}

TEST_F(MemoryModules, BrontisStatusBytesThatAreNotModules) {
  struct Case {
    const char* what;
    std::vector<int> status;
    std::vector<Module> modules;
  };
  // After 0x93 the byte 0xFF is passed over; read as modules it would have given two of size 0.
  // After 0x2F nothing is recorded, although another byte is waiting in the stream.
  const Case cases[] = {
      {"a byte after the first, then slot 15", {0x93, 0xFF, 0x11, 0x11, 0x11},
       {{15, 0, 8192, 3, 100}, {15, 1, 8192, 3, 100}, {15, 2, 8192, 3, 100},
        {15, 3, 8192, 3, 100}, {15, 4, 8192, 3, 100}, {15, 5, 8192, 3, 100}}},
      {"no boards", {0x2F, 0x11}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    LoadAndCollect(FamilyMachine("MVX0109", c.status));
    EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
    EXPECT_TRUE(ModulesAre(c.modules));
  }
}

TEST_F(MemoryModules, Alvara486Board) {
  // This family has no leading byte: the first 0x11 already describes modules 0 and 1. The double
  // module from 0x16 takes indexes 2 and 3, so the last byte gives 4 and 5.
  LoadAndCollect(FamilyMachine("MVX1301", {0x11, 0x16, 0x00}));
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
  EXPECT_TRUE(ModulesAre({{9, 0, 8192, 3, 100},
                          {9, 1, 8192, 3, 100},
                          {9, 2, 32768, 4, 80},
                          {9, 4, 2048, 3, 100},
                          {9, 5, 2048, 3, 100}}));
  EXPECT_EQ(ControlWrites(), std::vector<int>{0x41});
}

TEST_F(MemoryModules, AlvaraLBoardSkipsItsFirstByte) {
  // The 0xFF would show up as two modules of size 0 if it were decoded, and the last two modules
  // would then be missing.
  LoadAndCollect(FamilyMachine("MVX0401", {0xFF, 0x11, 0x11, 0x11}));
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
  EXPECT_TRUE(ModulesAre({{9, 0, 8192, 3, 100},
                          {9, 1, 8192, 3, 100},
                          {9, 2, 8192, 3, 100},
                          {9, 3, 8192, 3, 100},
                          {9, 4, 8192, 3, 100},
                          {9, 5, 8192, 3, 100}}));
}

// Each byte of the bitmap is one module, lowest byte first, and its two nibbles are SIMM codes
// whose sizes add up. 0x12 is 2 + 1 = 3 MB, and 0x3F is 16384 + 4 = 16388 MB, the largest code
// included. The zero top byte still gives a record, of size 0.
TEST_F(MemoryModules, CendralBitmap) {
  LoadAndCollect(FamilyMachine("MVX0641", {}, 0x00213F12));
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
  EXPECT_TRUE(ModulesAre(
      {{0, 1, 3 * 1024, 5, 0}, {0, 2, 16388 * 1024, 5, 0}, {0, 3, 3 * 1024, 5, 0}, {0, 4, 0, 5, 0}}));
}

// Only the low byte of the second bitmap counts. Its low nibble is one SIMM code shared by all
// four modules, and bits 4 to 7 give the speed of modules 1 to 4: set is 80, clear is 60. So 0x53
// is 4 MB each with modules 1 and 3 at 80. Code 0 gives four records without size or speed, and
// code 15 gives no records.
TEST_F(MemoryModules, AlvaraMPentiumBitmap) {
  struct Case {
    uint32_t bitmap;
    std::vector<Module> modules;
  };
  const Case cases[] = {
      {0x000000F3, {{0, 1, 4096, 5, 80}, {0, 2, 4096, 5, 80}, {0, 3, 4096, 5, 80}, {0, 4, 4096, 5, 80}}},
      {0xFFFFFF53, {{0, 1, 4096, 5, 80}, {0, 2, 4096, 5, 60}, {0, 3, 4096, 5, 80}, {0, 4, 4096, 5, 60}}},
      {0x000000F0, {{0, 1, 0, 5, 0}, {0, 2, 0, 5, 0}, {0, 3, 0, 5, 0}, {0, 4, 0, 5, 0}}},
      {0x0000000F, {}},
      {0xFFFFFFFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitmap);
    Fresh();
    LoadAndCollect(FamilyMachine("MVX0671", {}, 0, c.bitmap));
    EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
    EXPECT_TRUE(ModulesAre(c.modules));
  }
}

TEST_F(MemoryModules, AlvaraMSimmBitmapFromTheLowEnd) {
  // Two-bit fields from bit 0: 1, 2, 3, 0, 2, 2, 0, 1 (1, 4, 2, 0, 4, 4, 0, 1 MB);
  // the high half of the bitmap is not looked at.
  LoadAndCollect(FamilyMachine("MVX1409", {}, 0xFFFF4A39));
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
  // Each module is the sum of two neighbouring fields: 1 + 4, 2 + 0, 4 + 4 and 0 + 1 MB. Note that
  // field value 2 means 4 MB and 3 means 2 MB, so the sizes do not rise with the codes.
  EXPECT_TRUE(ModulesAre({{0, 1, 5120, 5, 0}, {0, 2, 2048, 5, 0}, {0, 3, 8192, 5, 0}, {0, 4, 1024, 5, 0}}));
}

// Calls the shared bitmap reader directly, to show what the module count does to the starting
// point. A module takes four bits, so from the high end four modules start at bit 15 and eight at
// bit 31: 0x0000D000 is module 1 of four but module 5 of eight.
TEST_F(MemoryModules, SimmBitmapFieldOrder) {
  struct Case {
    uint32_t count;
    mvx::SimmOrder order;
    uint32_t bitmap;
    std::vector<uint32_t> sizesKB;
  };
  // Fields 1 (1 MB) and 3 (2 MB) side by side from bit 0: 0b1101.
  const Case cases[] = {
      {4, mvx::SimmOrder::FromLowEnd, 0x0000000D, {3072, 0, 0, 0}},
      {4, mvx::SimmOrder::FromHighEnd, 0x0000000D, {0, 0, 0, 3072}},
      {4, mvx::SimmOrder::FromHighEnd, 0x0000D000, {3072, 0, 0, 0}},
      {8, mvx::SimmOrder::FromHighEnd, 0x0000D000, {0, 0, 0, 0, 3072, 0, 0, 0}},
      {8, mvx::SimmOrder::FromLowEnd, 0xD0000000, {0, 0, 0, 0, 0, 0, 0, 3072}},
      {9, mvx::SimmOrder::FromLowEnd, 0xD0000000, {0, 0, 0, 0, 0, 0, 0, 3072}},  // 8 at most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " from bitmap " << c.bitmap);
    Fresh();
    LoadAndCollect(FamilyMachine("MVX7777", {}, c.bitmap));
    EXPECT_EQ(mvx::GetAlvaraMSimmInfo(5, c.count, c.order), 0u);
    std::vector<Module> modules;
    // Slot 5 is simply the slot passed in. Indexes count from 1, and positions without memory
    // still get a record of size 0.
    for (uint32_t k = 0; k < c.sizesKB.size(); ++k) modules.push_back({5, k + 1, c.sizesKB[k], 5, 0});
    EXPECT_TRUE(ModulesAre(modules));
  }
}

TEST_F(MemoryModules, AlvaraMSimmBitmapFromTheHighEnd) {
  struct Case {
    const char* what;
    std::vector<Json> slots;
    std::vector<Module> modules;
  };
  // Fields from bit 30 down: field 0 = 1 (1 MB), field 15 = 2 (4 MB).
  const std::vector<Module> eight = {{9, 1, 1024, 5, 0}, {9, 2, 0, 5, 0}, {9, 3, 0, 5, 0},
                                     {9, 4, 0, 5, 0},    {9, 5, 0, 5, 0}, {9, 6, 0, 5, 0},
                                     {9, 7, 0, 5, 0},    {9, 8, 4096, 5, 0}};
  // The bitmap is the same in each case; the board in slot 9 decides whether it is read. A product
  // number of 0 counts as no board, and a board in slot 8 does not stand in for one.
  const Case cases[] = {
      {"memory board in slot 9", {Slot(9, "ABC1234")}, eight},
      {"board of product 0 in slot 9", {Slot(9, "ABC0000")}, {}},
      {"no board in slot 9", {Slot(8, "ABC1234")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    LoadAndCollect(FamilyMachine("MVX0519", {}, 0x40000002, 0, c.slots));
    EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
    EXPECT_TRUE(ModulesAre(c.modules));
  }
}

// Each bitmap byte is a bank, the sum of two SIMM codes, spread evenly over four modules: 0x33 is
// 4 + 4 = 8 MB, so 2048 KB each. The division is in whole MB, so a bank of 1 MB gives modules of
// size 0. The upper two banks are reported only with a board of product FA1D, whatever its slot or
// maker.
TEST_F(MemoryModules, BrontisXLBanks) {
  struct Case {
    const char* what;
    std::string board;
    std::vector<Json> slots;
    uint32_t bitmap;
    std::vector<int> status;
    std::vector<Module> modules;
  };
  // One bank is four equal modules with consecutive indexes; the two banks of a slot start at 1
  // and 5.
  const auto bank = [](uint32_t slot, uint32_t first, uint32_t sizeKB) {
    std::vector<Module> m;
    for (uint32_t i = 0; i < 4; ++i) m.push_back({slot, first + i, sizeKB, 5, 0});
    return m;
  };
  const auto join = [](std::initializer_list<std::vector<Module>> parts) {
    std::vector<Module> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // With 0x02 in all six status bytes both bank pairs are read as they stand. A 0 in the second
  // byte marks the first pair as narrow, and a 0 in the last byte the second pair.
  const std::vector<int> wide(6, 0x02);
  const Case cases[] = {
      {"two banks", "MVX1509", {}, 0x00004433, wide, join({bank(0, 1, 2048), bank(0, 5, 4096)})},
      {"four banks with the 0xFA1D board", "MVX1509", {Slot(3, "ABCFA1D")}, 0x66554433, wide,
       join({bank(0, 1, 2048), bank(0, 5, 4096), bank(13, 1, 8192), bank(13, 5, 16384)})},
      // Bits 4-11 move up to 8-15 and bits 12-15 are dropped: 0xF851 reads
      // as 0x8501 (banks of 1 MB and 144 MB, modules of 0 and 36 MB).
      {"narrow first pair", "MVX1589", {}, 0x0000F851, {2, 0, 2, 2, 2, 2},
       join({bank(0, 1, 0), bank(0, 5, 36864)})},
      {"narrow second pair", "MVX1599", {Slot(4, "XYZFA1D")}, 0xF8514433, {2, 2, 2, 2, 2, 0},
       join({bank(0, 1, 2048), bank(0, 5, 4096), bank(13, 1, 0), bank(13, 5, 36864)})},
      {"a 6 MB bank has modules of 1 MB", "MVX1589", {}, 0x00003201, {2, 2, 2, 2, 2, 2},
       join({bank(0, 1, 0), bank(0, 5, 1024)})},
      // The slot of banks 2 and 3 is the physical slot of logical slot 9.
      {"board 1501", "MVX1501", {Slot(5, "ABCFA1D")}, 0x66554433, wide,
       join({bank(0, 1, 2048), bank(0, 5, 4096), bank(11, 1, 8192), bank(11, 5, 16384)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    LoadAndCollect(FamilyMachine(c.board, c.status, c.bitmap, 0, c.slots));
    EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
    EXPECT_TRUE(ModulesAre(c.modules));
    EXPECT_EQ(ControlWrites(), std::vector<int>{0x41});
  }
}

// Every product of the dispatch table reaches its family's reader. The same
// machine serves them all; each family leaves its own mark.
TEST_F(MemoryModules, EveryProductReachesItsFamily) {
  // Only the record count and the first record are compared, which is enough to tell the families
  // apart on the shared machine; the decoding itself is covered by each family's own test.
  struct Family {
    size_t count;
    uint32_t slot, sizeKB, type, speed;  // of the first record
  };
  const Family brontis{6, 15, 2048, 3, 100};   // status 0x11: the slot 15 board only
  const Family alvaraL{6, 9, 2048, 3, 100};    // 0x11 dropped
  const Family alvara486{6, 9, 8192, 3, 100};  // 0x11 read
  const Family cendral{4, 0, 2048, 5, 0};      // bytes of 0x11: 2 MB
  const Family pentium{4, 0, 2048, 5, 80};     // 0xF2
  const Family simmLow{4, 0, 1024, 5, 0};
  const Family alvaraM{8, 9, 1024, 5, 0};     // fields from the high end
  const Family brontisXL{8, 0, 0, 5, 0};       // narrow pairs: byte 0 becomes 0x01
  const std::pair<const char*, Family> products[] = {
      {"MVX0101", brontis},   {"MVX0109", brontis},   {"MVX0401", alvaraL},   {"MVX0501", alvaraM},
      {"MVX0509", alvaraM},   {"MVX0511", alvaraM},   {"MVX0519", alvaraM},   {"MVX0601", cendral},
      {"MVX0609", cendral},   {"MVX0619", cendral},   {"MVX0621", cendral},   {"MVX0629", cendral},
      {"MVX0639", cendral},   {"MVX0641", cendral},   {"MVX0611", pentium},   {"MVX0631", pentium},
      {"MVX0671", pentium},   {"MVX1001", simmLow},   {"MVX1009", simmLow},   {"MVX1401", simmLow},
      {"MVX1409", simmLow},   {"MVX1201", alvara486}, {"MVX1301", alvara486}, {"MVX1501", brontisXL},
      {"MVX1509", brontisXL}, {"MVX1519", brontisXL}, {"MVX1589", brontisXL}, {"MVX1599", brontisXL},
  };
  for (const auto& [board, family] : products) {
    SCOPED_TRACE(board);
    Fresh();
    // The inputs are chosen so that each family can answer: status bytes for the controller
    // readers, one bitmap for the SIMM readers, 0xF2 for the Pentium boards, and a board in slot
    // 9, without which the alvaraM products would report nothing.
    LoadAndCollect(FamilyMachine(board, {0x11, 0x00}, 0x11111111, 0xF2, {Slot(9, "ABC1234")}));
    EXPECT_EQ(mvx::ReadMemoryModuleInfo(1), 0u);
    const auto records = TableEntries(mvx::gMemoryMod);
    // Guards the access to records[0], and ends the whole test, so products later in the table are
    // not tried after a mismatch.
    ASSERT_EQ(records.size(), family.count);
    EXPECT_EQ(records[0]->moduleSlot, family.slot);
    EXPECT_EQ(records[0]->moduleSizeKB, family.sizeKB);
    EXPECT_EQ(records[0]->moduleType, family.type);
    EXPECT_EQ(records[0]->moduleSpeed, family.speed);
  }
}

TEST_F(MemoryModules, WhenNoReaderApplies) {
  struct Case {
    const char* what;
    Json eisa;  // null: no EISA configuration
    std::optional<std::string> entry8;
    uint32_t isEisa;
    mvx::Status result;
    size_t records;
  };
  // Entry 8 works without an EISA configuration, and a machine with neither source is a success
  // with no records. An EISA configuration that has no slots returns 1, whereas a board of an
  // unlisted product returns 0; both leave the table empty.
  const Case cases[] = {
      {"no EISA configuration, no entry 8", nullptr, {}, 0, 0, 0},
      {"no EISA configuration, entry 8", nullptr, Hex({1, 0x01, 4, 70, 0}), 0, 0, 1},
      {"EISA configuration without slots", {{"configuration_data", Hex(std::vector<int>(32, 0))}}, {}, 1, 1,
       0},
      {"a product of no family", {{"slots", Json::array({Slot(0, "MVX7777")})}}, {}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = VendorMachine();
    if (!c.eisa.is_null()) m["eisa"] = c.eisa;
    if (c.entry8) m["rom"]["system_info"] = Json::array({SysInfo(8, *c.entry8)});
    Load(m);
    mvx::ReadIsaCmos();
    // The collection steps are run one by one here so that machines without an EISA configuration
    // can skip them. The order matters: the buffer is set up before the slot map is read, and slot
    // 0's information is what gives the memory reader its product number.
    if (!c.eisa.is_null()) {
      mvx::isEisa.store(1);
      mvx::init_eisabuff();
      mvx::ReadEisaSlotMap(1);
      mvx::ReadEisaSlotInformation(0);
    }
    EXPECT_EQ(mvx::ReadMemoryModuleInfo(c.isEisa), c.result);
    EXPECT_EQ(TableEntries(mvx::gMemoryMod).size(), c.records);
  }
}

TEST_F(MemoryModules, FailuresAndCollectingAgain) {
  Json m = VendorMachine();
  m["rom"]["system_info"] = Json::array({SysInfo(8, Hex({3, 0x01, 4, 0, 0, 0x02, 4, 0, 0, 0x03, 4, 0, 0}))});
  LoadAndCollect(m);

  // The work buffer and the entry's own work block, then one record; the
  // second record's allocation fails.
  FailAllocationsAfter(3);
  // The call reports the error but keeps the record made before it, so the table holds a partial
  // list until the next collection.
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(0), plat::kErrorNotEnoughMemory);
  // Allocation has to work again before the table is compared and collected a second time.
  sim::FaultClear();
  EXPECT_TRUE(ModulesAre({{0, 1, 4096, 5, 0}}));

  // The next collection starts from an empty table, releasing what is left.
  const uint64_t before = sim::HeapLiveBlocks();
  EXPECT_EQ(mvx::ReadMemoryModuleInfo(0), 0u);
  EXPECT_TRUE(ModulesAre({{0, 1, 4096, 5, 0}, {0, 2, 4096, 5, 0}, {0, 3, 4096, 5, 0}}));
  // One old record is released and three are made, a gain of two. A larger difference would mean
  // that the old record or one of the work blocks was kept.
  EXPECT_EQ(sim::HeapLiveBlocks(), before + 2);
}

}  // namespace
