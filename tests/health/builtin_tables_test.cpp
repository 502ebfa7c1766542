// Every row of the agent's built-in tables, each held to the table as the
// system's documentation gives it. The expected rows are written out here as
// that text has them; where a table is exported its rows are compared as
// stored (order, end row and spare bytes included), and every row is also
// reached through the reader that looks it up, so that a row the code stores
// right but finds wrong fails too.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "health/morvex_board.h"
#include "health/morvex_cache.h"
#include "health/morvex_memory.h"
#include "health/records/cache.h"
#include "health/records/sysboard.h"
#include "health/syndrome.h"
#include "tests/support/board_fixture.h"

namespace {

using boardtest::Json;
using boardtest::Slot;
using boardtest::SysInfo;
using boardtest::VendorMachine;
using isatest::TableEntries;

// ---- supported security features by machine type ----

struct FeatureRow {
  uint8_t machineType, mask;
};
// Read down each column pair of the table.
constexpr FeatureRow kFeatureRows[] = {
    {0x41, 0x0B}, {0x38, 0x0B}, {0x46, 0x0B}, {0x42, 0x0B}, {0x44, 0x0B}, {0x3B, 0x0B}, {0x31, 0x00},
    {0x51, 0x03}, {0x54, 0x0B}, {0x53, 0x0F}, {0x32, 0x00}, {0x36, 0x03}, {0x3A, 0x03}, {0x3C, 0x0F},
    {0x35, 0x00}, {0x39, 0x03}, {0x3D, 0x0F}, {0x37, 0x03}, {0x33, 0x00}, {0x52, 0x01}, {0x55, 0x01},
    {0x62, 0x1B}, {0x61, 0x1B}, {0x65, 0x1B}, {0x68, 0x1B}, {0x67, 0x1B},
};

class FeatureTable : public boardtest::BoardMachine {};

TEST_F(FeatureTable, EveryRowAsStoredAndEndedByTypeZero) {
  size_t i = 0;
  for (; i < std::size(kFeatureRows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mvx::mvxFeatureSupport[i].machineType, kFeatureRows[i].machineType);
    EXPECT_EQ(mvx::mvxFeatureSupport[i].mask, kFeatureRows[i].mask);
  }
  EXPECT_EQ(mvx::mvxFeatureSupport[i].machineType, 0) << "the end row follows the 26 rows";
  EXPECT_EQ(mvx::mvxFeatureSupport[i].mask, 0);
}

// Without entry 5 every listed type gives its row's mask; a ROM before
// 05/15/90 loses bits 0x04, 0x08 and 0x10 of it. Types next to listed ones
// are not listed and give all five.
TEST_F(FeatureTable, EveryRowIsFoundByItsMachineType) {
  std::set<uint8_t> listed;
  for (const FeatureRow& row : kFeatureRows) listed.insert(row.machineType);
  for (const char* romDate : {"06/26/92", "03/01/90"}) {
    SCOPED_TRACE(romDate);
    const bool old = std::string(romDate) == "03/01/90";
    Fresh();
    LoadAndCollect(VendorMachine(romDate));
    for (const FeatureRow& row : kFeatureRows) {
      const uint32_t expected = old ? (row.mask & ~0x1Cu) : row.mask;
      EXPECT_EQ(mvx::GetSecurityFeaturesSupported(row.machineType), expected)
          << "type 0x" << std::hex << int{row.machineType};
    }
    for (uint32_t type = 1; type < 0x100; ++type) {
      if (listed.count(static_cast<uint8_t>(type)) != 0) continue;
      EXPECT_EQ(mvx::GetSecurityFeaturesSupported(type), 0x1Fu) << "type 0x" << std::hex << type;
    }
  }
}

// ---- the five security features kept in CMOS ----

struct CmosFeatureRow {
  const char* field;
  const char* cmosRegister;
  uint8_t cmosBit;
  uint32_t maskBit;
};
constexpr CmosFeatureRow kCmosFeatureRows[] = {
    {"feature1", "0x13", 0x01, 0x01}, {"feature2", "0x13", 0x02, 0x02}, {"feature3", "0x13", 0x04, 0x08},
    {"feature4", "0x2C", 0x20, 0x10}, {"feature5", "0x13", 0x08, 0x04},
};

class CmosFeatures : public boardtest::BoardMachine {
 protected:
  // The five feature bytes on a machine whose entry 5 gives `mask` and whose
  // CMOS holds `cmos13` and `cmos2c` (no peripheral chip answers).
  std::array<uint8_t, 5> Features(uint32_t mask, uint8_t cmos13, uint8_t cmos2c) {
    Fresh();
    Json m = VendorMachine();
    char entry5[16];
    std::snprintf(entry5, sizeof entry5, "%02x 00 00 00", mask);
    m["rom"]["system_info"] = Json::array({SysInfo(5, entry5)});
    char r13[8], r2c[8];
    std::snprintf(r13, sizeof r13, "0x%02X", cmos13);
    std::snprintf(r2c, sizeof r2c, "0x%02X", cmos2c);
    m["cmos"]["registers"] = {{"0x24", "0x53"}, {"0x13", r13}, {"0x2C", r2c}};
    LoadAndCollect(m);
    EXPECT_EQ(mvx::ReadMorvexSecurityFeatures(), 0u);
    if (mvx::gSecurity == nullptr) return {};
    const mvx::SecurityRecord& s = *mvx::gSecurity;
    return {s.feature1, s.feature2, s.feature3, s.feature4, s.feature5};
  }
};

// Each feature follows its own CMOS bit and its own bit of the supported
// mask, and no other: with only its mask bit, every CMOS bit set, it alone
// is on; with every mask bit but its own, it is off; with only its CMOS bit,
// it alone is on.
TEST_F(CmosFeatures, EachFeatureHasItsRegisterBitAndMaskBit) {
  for (size_t f = 0; f < std::size(kCmosFeatureRows); ++f) {
    const CmosFeatureRow& row = kCmosFeatureRows[f];
    SCOPED_TRACE(row.field);
    const bool extra = std::string(row.cmosRegister) == "0x2C";
    std::array<uint8_t, 5> alone{2, 2, 2, 2, 2};
    alone[f] = 3;

    EXPECT_EQ(Features(row.maskBit, 0xFF, 0xFF), alone) << "only its mask bit";
    EXPECT_EQ(Features(0x1F & ~row.maskBit, 0xFF, 0xFF)[f], 2) << "every mask bit but its own";
    const uint8_t bit13 = extra ? 0x00 : row.cmosBit;
    const uint8_t bit2c = extra ? row.cmosBit : 0x00;
    EXPECT_EQ(Features(0x1F, bit13, bit2c), alone) << "only its CMOS bit";
    EXPECT_EQ(Features(0x1F, static_cast<uint8_t>(0xFF & ~bit13), static_cast<uint8_t>(0xFF & ~bit2c))[f], 2)
        << "every CMOS bit but its own";
  }
}

// ---- cache sizes of system boards and processor boards ----

struct CacheRow {
  uint16_t product;
  uint8_t sizeCode;
};
constexpr CacheRow kSystemCacheRows[] = {
    {0x0601, 4}, {0x0609, 4}, {0x0621, 4}, {0x0629, 4}, {0x0641, 4}, {0x0611, 4}, {0x0631, 4}, {0x0671, 4},
    {0x0639, 4}, {0x0619, 4}, {0x1201, 4}, {0x1301, 4}, {0x0401, 0}, {0x0501, 0}, {0x0509, 0}, {0x0519, 0},
    {0x0511, 0}, {0x0101, 8}, {0x0109, 8}, {0x1501, 4}, {0x1519, 4}, {0x1509, 4}, {0x1599, 4}, {0x1589, 4},
};
constexpr CacheRow kCpuCacheRows[] = {
    {0x9990, 0}, {0x5000, 0}, {0x9016, 4}, {0x9017, 4}, {0x9042, 4},
    {0x9043, 4}, {0x9046, 4}, {0x9047, 4}, {0x999A, 2},
};

template <size_t N>
void ExpectStoredRows(const mvx::CacheSupportRow* stored, const CacheRow (&expected)[N]) {
  size_t i = 0;
  for (; i < N; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stored[i].product, expected[i].product);
    EXPECT_EQ(stored[i].sizeCode, expected[i].sizeCode);
    EXPECT_EQ(stored[i].zero, 0) << "the third byte of a row is zero";
  }
  EXPECT_EQ(stored[i].product, 0) << "the end row follows the " << N << " rows";
  EXPECT_EQ(stored[i].sizeCode, 0);
  EXPECT_EQ(stored[i].zero, 0);
}

class CacheTables : public boardtest::BoardMachine {
 protected:
  // The Cache records of a machine without entry 6 whose system board is
  // `systemBoard` and whose one processor (P#=2, so unit 1) sits on a board
  // `processorBoard` in slot 1.
  std::vector<std::pair<uint8_t, uint32_t>> Caches(const std::string& systemBoard,
                                                   const std::string& processorBoard) {
    Fresh();
    Json m = VendorMachine();
    m["eisa"]["slots"] = Json::array({Slot(0, systemBoard), Slot(1, processorBoard, {"CPU,80486,P#=2"})});
    LoadAndCollect(m);
    mvx::ReadMorvexCacheInfo();
    std::vector<std::pair<uint8_t, uint32_t>> out;
    for (const mvx::CacheRecord* r : TableEntries(mvx::gCache_tbl)) {
      // Fields of the packed record, read by value.
      const int32_t unit = r->cacheCpuUnitIndex;
      const uint32_t detail = r->cacheDetail, sizeKB = r->cacheSizeKB;
      const uint8_t type = r->cacheType, status = r->cacheStatus;
      EXPECT_EQ(unit, 1);
      EXPECT_EQ(detail, 0u);
      EXPECT_EQ(status, 1);
      out.emplace_back(type, sizeKB);
    }
    return out;
  }
  static std::string Board(uint16_t product) {
    char id[8];
    std::snprintf(id, sizeof id, "MVX%04X", product);
    return id;
  }
  using Records = std::vector<std::pair<uint8_t, uint32_t>>;
  static Records OneOf(uint32_t code) { return code == 0 ? Records{} : Records{{2, code * 64}}; }
};

TEST_F(CacheTables, SystemBoardRowsAsStored) { ExpectStoredRows(mvx::mvxSystemCacheSupport, kSystemCacheRows); }

TEST_F(CacheTables, ProcessorBoardRowsAsStored) { ExpectStoredRows(mvx::mvxCpuCacheSupport, kCpuCacheRows); }

// A processor board missing from its table takes the system board's size.
TEST_F(CacheTables, EverySystemBoardRowGivesItsSize) {
  for (const CacheRow& row : kSystemCacheRows) {
    SCOPED_TRACE(Board(row.product));
    EXPECT_EQ(Caches(Board(row.product), "MVX7777"), OneOf(row.sizeCode));
  }
  EXPECT_EQ(Caches("MVX0102", "MVX7777"), Records{}) << "a system board missing from the table has none";
}

// Behind a system board of 512 KB, a listed processor board gives its own
// size, a size of 0 included.
TEST_F(CacheTables, EveryProcessorBoardRowGivesItsSize) {
  for (const CacheRow& row : kCpuCacheRows) {
    SCOPED_TRACE(Board(row.product));
    EXPECT_EQ(Caches("MVX0101", Board(row.product)), OneOf(row.sizeCode));
  }
  EXPECT_EQ(Caches("MVX0101", "MVX9018"), OneOf(8)) << "a processor board missing from the table";
}

// ---- memory module sizes ----

TEST(SimmSizes, EveryCodeOfTheTable) {
  constexpr uint16_t kMB[16] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
  for (size_t code = 0; code < 16; ++code) EXPECT_EQ(mvx::decodeSimmBitmap[code], kMB[code]) << code;
}

// ---- syndromes, bit positions and bank maps ----

struct SyndromeGroup {
  int b;
  uint8_t s1, s2;
};
// Groups 0 to 17, then 18 to 35, as stored.
constexpr SyndromeGroup kSyndromeGroups[36] = {
    {0, 0x90, 0x70},   {8, 0xA0, 0x50},   {16, 0xC8, 0x84},  {24, 0xAD, 0x5B},  {32, 0x68, 0xD4},
    {40, 0x1A, 0x35},  {48, 0x86, 0x4D},  {56, 0xA1, 0x53},  {64, 0xA2, 0x51},  {72, 0x8A, 0x45},
    {80, 0x09, 0x07},  {88, 0x0A, 0x05},  {96, 0x32, 0x21},  {104, 0x24, 0x1C}, {112, 0x28, 0x14},
    {120, 0xC2, 0x81}, {128, 0x01, 0x02}, {136, 0x10, 0x20}, {4, 0xB0, 0x60},   {12, 0x48, 0xC4},
    {20, 0x88, 0x44},  {28, 0xA7, 0x5E},  {36, 0xE8, 0x94},  {44, 0x3A, 0x25},  {52, 0x8E, 0x49},
    {60, 0xA3, 0x52},  {68, 0xA8, 0x54},  {76, 0x2A, 0x15},  {84, 0x0B, 0x06},  {92, 0x12, 0x31},
    {100, 0x22, 0x11}, {108, 0x2C, 0x18}, {116, 0x42, 0xC1}, {124, 0x82, 0x41}, {132, 0x04, 0x08},
    {140, 0x40, 0x80},
};

constexpr uint8_t kBitToSimm[144] = {
    2, 2, 2, 2, 2, 2, 3, 3, 2, 2, 2, 2, 3, 3, 2, 2,  //   0-15
    3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 3, 3, 1, 1, 3, 3,  //  16-31
    0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0,  //  32-47
    0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2,  //  48-63
    3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 3, 3, 2, 2, 3, 3,  //  64-79
    2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 3, 3, 1, 1,  //  80-95
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1,  //  96-111
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0,  // 112-127
    2, 3, 1, 0, 2, 3, 1, 0, 2, 3, 1, 0, 2, 3, 0, 0,  // 128-143
};

// The syndrome word whose even half (two low bits of each nibble) or odd
// half (two high bits) is `half`, the other half zero.
uint32_t SyndromeWord(uint8_t half, bool even) {
  uint32_t word = 0;
  for (int n = 0; n < 4; ++n) word |= ((half >> (2 * n)) & 0x3u) << (4 * n + (even ? 0 : 2));
  return word;
}

struct SyndromeRow {
  uint8_t syndrome;
  int evenBit, oddBit;
};
std::vector<SyndromeRow> SyndromeRows() {
  std::vector<SyndromeRow> rows;
  for (const SyndromeGroup& g : kSyndromeGroups) {
    rows.push_back({g.s1, g.b, g.b + 2});
    rows.push_back({g.s2, g.b + 1, g.b + 3});
    rows.push_back({static_cast<uint8_t>(g.s1 ^ g.s2), g.b, g.b + 2});
  }
  return rows;
}

// Every row of the 108, in both halves: the even half names the row's
// second byte, the odd half its third, and the SIMM position is that bit's.
// Every bit 0 to 143 is so reached, so every position of the bit table is
// read. A byte that is no row's gives -1.
TEST(SyndromeTable, EveryRowInBothHalvesNamesItsBitsPosition) {
  const std::vector<SyndromeRow> rows = SyndromeRows();
  ASSERT_EQ(rows.size(), 108u);
  std::set<uint8_t> known;
  std::set<int> bitsReached;
  for (const SyndromeRow& row : rows) {
    EXPECT_TRUE(known.insert(row.syndrome).second) << "syndromes are distinct";
    char what[48];
    std::snprintf(what, sizeof what, "syndrome 0x%02X, bits %d and %d", row.syndrome, row.evenBit, row.oddBit);
    SCOPED_TRACE(what);
    EXPECT_EQ(mvx::get_simm_position(SyndromeWord(row.syndrome, true)), kBitToSimm[row.evenBit]) << "even half";
    EXPECT_EQ(mvx::get_simm_position(SyndromeWord(row.syndrome, false)), kBitToSimm[row.oddBit]) << "odd half";
    bitsReached.insert(row.evenBit);
    bitsReached.insert(row.oddBit);
  }
  EXPECT_EQ(bitsReached.size(), 144u);
  for (uint32_t half = 1; half < 0x100; ++half) {
    if (known.count(static_cast<uint8_t>(half)) != 0) continue;
    EXPECT_EQ(mvx::get_simm_position(SyndromeWord(static_cast<uint8_t>(half), true)), -1) << half;
    EXPECT_EQ(mvx::get_simm_position(SyndromeWord(static_cast<uint8_t>(half), false)), -1) << half;
  }
}

// The SIMM number a corrected error on a Corvina board names: position + 1,
// plus 4 for a bank code with bit 1 set, on the Expansion board above bank
// code 3. Checked for the odd half of every row, the case only a syndrome
// whose even half is zero reaches.
TEST(SyndromeTable, EveryOddHalfNamesItsSimmOnACorvinaBoard) {
  mvx::LoadState::ResetAll();
  mvx::isCorvina = 1;
  mvx::corvinaMemBankMap = 0xFF;
  for (const SyndromeRow& row : SyndromeRows()) {
    for (uint32_t code : {0u, 2u, 5u, 7u}) {
      const uint32_t ddr = (~code & 0x7u) << 9;
      const mvx::MemoryLocation l = mvx::DescribeMemoryLocation(SyndromeWord(row.syndrome, false), ddr);
      ASSERT_EQ(l.kind, mvx::MemoryLocation::Kind::BoardAndSimm) << int{row.syndrome};
      EXPECT_STREQ(l.board, code > 3 ? "Expansion" : "System");
      const int simm = kBitToSimm[row.oddBit] + 1 + ((code & 2) != 0 ? 4 : 0);
      const char* ordinals[] = {"1st", "2nd", "3rd"};
      const std::string expected = simm <= 3 ? ordinals[simm - 1] : std::to_string(simm) + "th";
      EXPECT_EQ(l.ordinal, expected) << "syndrome 0x" << std::hex << int{row.syndrome} << ", bank code " << code;
    }
  }
  mvx::LoadState::ResetAll();
}

// Bank codes by family, for every code each family has, with the DDR word's
// other bits set and clear.
TEST(BankMaps, EveryCodeOfEachFamily) {
  struct Case {
    const char* family;
    uint8_t* flag;
    int shift;
    uint32_t width;
    uint32_t map;
  };
  const Case cases[] = {
      {"Topsail", &mvx::isTopsail, 8, 0xF, 0},    {"Marlin", &mvx::isMarlin, 9, 0x3, 0},
      {"Corvina, map 0xFF", &mvx::isCorvina, 9, 0x7, 0xFF}, {"Corvina, map 0x55", &mvx::isCorvina, 9, 0x7, 0x55},
      {"Corvina, map 0x5F", &mvx::isCorvina, 9, 0x7, 0x5F}, {"Corvina, map 0xF5", &mvx::isCorvina, 9, 0x7, 0xF5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    mvx::LoadState::ResetAll();
    *c.flag = 1;
    mvx::corvinaMemBankMap = c.map;
    for (uint32_t code = 0; code <= c.width; ++code) {
      int expected = static_cast<int>(code);
      if (c.flag == &mvx::isCorvina && ((c.map >> code) & 1) == 0) expected = static_cast<int>(code) + 1;
      const uint32_t bits = (~code & c.width) << c.shift;
      const uint32_t others = 0xFFFF0000u | (0xFFFFu & ~(c.width << c.shift));
      EXPECT_EQ(mvx::GetMemoryBank(bits), expected) << "code " << code;
      EXPECT_EQ(mvx::GetMemoryBank(bits | others), expected) << "code " << code << ", other bits set";
    }
  }
  mvx::LoadState::ResetAll();
  EXPECT_EQ(mvx::GetMemoryBank(0), -1) << "no family";
}

class Families : public boardtest::BoardMachine {};

// Each board of the three lists sets its own flag and no other; boards that
// differ from a listed one in a digit or a letter set none.
TEST_F(Families, EveryBoardOfTheThreeLists) {
  struct Case {
    const char* board;
    uint64_t layout;  // MemoryLayout(): Topsail at bit 32, Corvina at 40, Marlin at 48
  };
  constexpr uint64_t kTopsail = 1ull << 32, kCorvina = 1ull << 40, kMarlin = 1ull << 48;
  const Case cases[] = {
      {"MVX0601", kTopsail}, {"MVX0609", kTopsail}, {"MVX0619", kTopsail}, {"MVX0621", kTopsail},
      {"MVX0629", kTopsail}, {"MVX0639", kTopsail}, {"MVX0641", kTopsail}, {"MVX0701", kTopsail},
      {"MVX0711", kTopsail}, {"MVX1501", kCorvina}, {"MVX1509", kCorvina}, {"MVX1519", kCorvina},
      {"MVX1589", kCorvina}, {"MVX1599", kCorvina}, {"MVX0611", kMarlin},  {"MVX0631", kMarlin},
      {"MVX0671", kMarlin},  {"MVX0602", 0},        {"MVX0649", 0},        {"MVX1502", 0},
      {"MVX0672", 0},        {"MVY0601", 0},        {"NVX1501", 0},        {"MVX0101", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    Fresh();
    Json m = VendorMachine();
    m["eisa"]["slots"] = Json::array({Slot(0, c.board, {"CPU,80486"})});
    LoadAndCollect(m);
    EXPECT_EQ(mvx::SetMachineType(), 0u);
    EXPECT_EQ(mvx::MemoryLayout(), c.layout);
  }
}

// The probe sets bit 0 of port 0xC64 and reads the second and the sixth
// byte of port 0xC63.
TEST_F(Families, CorvinaBankMapFromTheSecondAndSixthStatusByte) {
  struct Case {
    std::vector<int> stream;
    uint32_t map;
  };
  const Case cases[] = {
      {{0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0x02}, 0xFF}, {{0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x02}, 0xF5},
      {{0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFD}, 0x5F}, {{0x02, 0xFD, 0x02, 0x02, 0x02, 0xFD}, 0x55},
      {{0x00, 0x02, 0x00, 0x00, 0x02, 0x00}, 0x5F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    Fresh();
    Json m = VendorMachine();
    m["ports"] = {{"0xC64", {{"latch", "0x40"}}}, {"0xC63", {{"stream", c.stream}}}};
    Load(m);
    mvx::ProbeCorvinaBankMap();
    EXPECT_EQ(mvx::corvinaMemBankMap, c.map);
    // The control register is read and written back with bit 0 set, once.
    std::vector<std::pair<int, int>> writes;
    const auto state = machine_->ExportState();
    for (const auto& w : state.at("port_writes"))
      writes.emplace_back(w.at(0).get<int>(), w.at(1).get<int>());
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{0xC64, 0x41}}));
  }
}

}  // namespace
