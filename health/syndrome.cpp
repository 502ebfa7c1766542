/*
 * Turns a memory error's DDR word and ECC syndrome into a bank, and where the family allows it a
 * board and a SIMM. SetMachineType must run first, because the family flags it sets choose the
 * rules, and the Corvina rules also need the map that ProbeCorvinaBankMap fills.
 * DescribeMemoryLocation then drives the decoding: GetMemoryBank reads the DDR word alone, and
 * GetMemoryModule refines the bank, using the syndrome only on Corvina. The syndrome lookup rests
 * on a table expanded and checked at compile time.
 */
#include "health/syndrome.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/nvram.h"
#include "mvxmgmt/common/textfmt.h"

namespace mvx {

uint8_t isTopsail = 0;
MVX_LOAD_STATE(isTopsail);
uint8_t isCorvina = 0;
MVX_LOAD_STATE(isCorvina);
uint8_t isMarlin = 0;
MVX_LOAD_STATE(isMarlin);
uint32_t corvinaMemBankMap = 0;
MVX_LOAD_STATE(corvinaMemBankMap);

namespace {

// The compressed EISA identifier of a board as the 32-bit word it is stored
// as: three 5-bit letters big-endian in bytes 0-1, the product's four hex
// digits in bytes 2-3.
constexpr uint32_t CompressedId(const char (&id)[8]) {
  // Takes digits and upper-case letters only; a lower-case letter would give a value above 15 and
  // spill into the neighbouring digit.
  auto hex = [](char c) -> uint32_t {
    return c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'A' + 10);
  };
  // Subtracting 0x40 makes A 1 and Z 26, so "ABC" gives 1, 2, 3 and packs to 0x0443.
  const uint32_t letters = ((static_cast<uint32_t>(id[0] - 0x40) & 0x1F) << 10) |
                           ((static_cast<uint32_t>(id[1] - 0x40) & 0x1F) << 5) |
                           (static_cast<uint32_t>(id[2] - 0x40) & 0x1F);
  const uint32_t b0 = letters >> 8, b1 = letters & 0xFF;
  const uint32_t b2 = (hex(id[3]) << 4) | hex(id[4]);
  const uint32_t b3 = (hex(id[5]) << 4) | hex(id[6]);
  // Byte 0 goes lowest, so the word equals the four stored bytes copied into an integer on a
  // little-endian machine, as SetMachineType does.
  return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// No identifier stands in more than one of the three lists, so a board sets at most one family
// flag.
constexpr uint32_t kTopsailBoards[] = {
    CompressedId("MVX0601"), CompressedId("MVX0609"), CompressedId("MVX0619"),
    CompressedId("MVX0621"), CompressedId("MVX0629"), CompressedId("MVX0639"),
    CompressedId("MVX0641"), CompressedId("MVX0701"), CompressedId("MVX0711")};
constexpr uint32_t kCorvinaBoards[] = {CompressedId("MVX1501"), CompressedId("MVX1509"),
                                       CompressedId("MVX1519"), CompressedId("MVX1589"),
                                       CompressedId("MVX1599")};
constexpr uint32_t kMarlinBoards[] = {CompressedId("MVX0611"), CompressedId("MVX0631"),
                                      CompressedId("MVX0671")};
static_assert(CompressedId("ABC1234") == 0x34124304u);

template <size_t N>
bool Listed(const uint32_t (&list)[N], uint32_t id) {
  for (uint32_t v : list)
    if (v == id) return true;
  return false;
}

// The ECC syndrome table: 36 two-bit symbols, each a group of three rows
// (syndrome byte, bit number for the even half, bit number for the odd half):
// (s1, b, b+2), (s2, b+1, b+3), (s1 ^ s2, b, b+2).
struct SyndromeGroup {
  uint8_t firstBit, s1, s2;
};
// The first bits are the multiples of 4 from 0 to 140, each once, so the groups together cover all
// 144 bits.
constexpr SyndromeGroup kSyndromeGroups[36] = {
    {0, 0x90, 0x70},   {8, 0xA0, 0x50},   {16, 0xC8, 0x84},  {24, 0xAD, 0x5B},
    {32, 0x68, 0xD4},  {40, 0x1A, 0x35},  {48, 0x86, 0x4D},  {56, 0xA1, 0x53},
    {64, 0xA2, 0x51},  {72, 0x8A, 0x45},  {80, 0x09, 0x07},  {88, 0x0A, 0x05},
    {96, 0x32, 0x21},  {104, 0x24, 0x1C}, {112, 0x28, 0x14}, {120, 0xC2, 0x81},
    {128, 0x01, 0x02}, {136, 0x10, 0x20}, {4, 0xB0, 0x60},   {12, 0x48, 0xC4},
    {20, 0x88, 0x44},  {28, 0xA7, 0x5E},  {36, 0xE8, 0x94},  {44, 0x3A, 0x25},
    {52, 0x8E, 0x49},  {60, 0xA3, 0x52},  {68, 0xA8, 0x54},  {76, 0x2A, 0x15},
    {84, 0x0B, 0x06},  {92, 0x12, 0x31},  {100, 0x22, 0x11}, {108, 0x2C, 0x18},
    {116, 0x42, 0xC1}, {124, 0x82, 0x41}, {132, 0x04, 0x08}, {140, 0x40, 0x80},
};

struct SyndromeRow {
  uint8_t syndrome, evenBit, oddBit;
};

constexpr std::array<SyndromeRow, 108> MakeSyndromeTable() {
  std::array<SyndromeRow, 108> rows{};
  size_t i = 0;
  for (const SyndromeGroup& g : kSyndromeGroups) {
    const uint8_t b = g.firstBit;
    rows[i++] = {g.s1, b, static_cast<uint8_t>(b + 2)};
    rows[i++] = {g.s2, static_cast<uint8_t>(b + 1), static_cast<uint8_t>(b + 3)};
    // When both bits of a symbol fail, their syndromes combine by exclusive or, and the row
    // reports the symbol's first bit. Group 0 gives 0x90 ^ 0x70 = 0xE0, naming bit 0 or bit 2.
    rows[i++] = {static_cast<uint8_t>(g.s1 ^ g.s2), b, static_cast<uint8_t>(b + 2)};
  }
  return rows;
}

constexpr std::array<SyndromeRow, 108> corvina_syn_tbl = MakeSyndromeTable();

constexpr bool SyndromesDistinct() {
  for (size_t i = 0; i < corvina_syn_tbl.size(); ++i)
    for (size_t j = i + 1; j < corvina_syn_tbl.size(); ++j)
      if (corvina_syn_tbl[i].syndrome == corvina_syn_tbl[j].syndrome) return false;
  return true;
}
// LookUpBit stops at the first match, so a repeated syndrome would hide the later row.
static_assert(SyndromesDistinct(), "every syndrome byte names one row");

// SIMM position of each of the 144 bits.
constexpr uint8_t corvina_bit_to_simm[144] = {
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

// Bit number of a syndrome half, or -1 when the table does not know it.
int LookUpBit(uint8_t half, bool even) {
  for (const SyndromeRow& row : corvina_syn_tbl)
    if (row.syndrome == half) return even ? row.evenBit : row.oddBit;
  return -1;
}

}  // namespace

uint64_t MemoryLayout() {
  // The map fills bits 0-31 and each flag has its own byte above it, so no two fields overlap.
  return static_cast<uint64_t>(corvinaMemBankMap) | (static_cast<uint64_t>(isTopsail) << 32) |
         (static_cast<uint64_t>(isCorvina) << 40) | (static_cast<uint64_t>(isMarlin) << 48);
}

Status SetMachineType() {
  uint8_t info[kEisaFunctionInfoSize];
  const uint16_t code = ReadFunctionInfo(0, 0, info);
  if (code != kEisaOk) return code;
  uint32_t id = 0;
  std::memcpy(&id, info + kFnCompressedId, sizeof id);
  if (Listed(kTopsailBoards, id)) isTopsail = 1;
  if (Listed(kCorvinaBoards, id)) isCorvina = 1;
  if (Listed(kMarlinBoards, id)) isMarlin = 1;
  return kOk;
}

// Only the second and sixth reads of port 0xC63 count: bit 1 of the second decides the low half of
// the map, bit 1 of the sixth the high half. The other reads are discarded but must stay, since
// they fix which read is which.
void ProbeCorvinaBankMap() {
  const uint8_t control = _ntinp(0xC64);
  _ntoutp(0xC64, control | 0x01);
  _ntinp(0xC63);
  const uint8_t second = _ntinp(0xC63);
  uint32_t map = (second & 0x02) != 0 ? 0x0F : 0x05;
  uint8_t sixth = 0;
  for (int i = 0; i < 4; ++i) sixth = _ntinp(0xC63);
  map |= (sixth & 0x02) != 0 ? 0xF0 : 0x50;
  corvinaMemBankMap = map;
}

int GetMemoryBank(uint32_t ddr) {
  ddr &= 0xFFFF;
  // The bank bits are inverted in the DDR word: 0x0D00 has 0xD in bits 8-11, which gives bank 2.
  if (isTopsail != 0) return static_cast<int>(~(ddr >> 8) & 0x0F);
  if (isMarlin != 0) return static_cast<int>(~(ddr >> 9) & 0x03);
  if (isCorvina != 0) {
    const uint32_t c = ~(ddr >> 9) & 0x07;
    // With map 0x55, DDR word 0x0C00 gives code 1, whose bit is clear, so the bank is 2. A map
    // still at 0 would move every code up by one.
    return static_cast<int>(((corvinaMemBankMap >> c) & 1) != 0 ? c : c + 1);
  }
  return -1;
}

int get_simm_position(uint32_t syndrome) {
  // Gathers two bits from each of the four nibbles into one byte, the lowest nibble's pair lowest.
  // Syndrome 0x2100 gives an even half of 0x90 and an odd half of 0; 0x90 names bit 0, which is
  // SIMM position 2.
  auto pairs = [syndrome](int shift) {
    uint32_t v = 0;
    for (int n = 0; n < 4; ++n) v |= ((syndrome >> (4 * n + shift)) & 0x3) << (2 * n);
    return static_cast<uint8_t>(v);
  };
  const uint8_t even = pairs(0);
  const uint8_t odd = pairs(2);
  int bit = -1;
  // The odd half is tried only when the even half is zero; an even half the table does not know
  // ends in -1.
  if (even != 0)
    bit = LookUpBit(even, true);
  else if (odd != 0)
    bit = LookUpBit(odd, false);
  return bit < 0 ? -1 : corvina_bit_to_simm[bit];
}

int GetMemoryModule(uint32_t syndrome, int bank, uint8_t* location, uint8_t* simm) {
  if (isTopsail != 0) {
    // Banks 0 and 1 leave *simm unwritten, so a caller must test *location first. From bank 2 on,
    // two banks share a SIMM: 2 and 3 are SIMM 1.
    if (bank < 2) {
      *location = 0xFF;
    } else {
      *location = 0;
      *simm = static_cast<uint8_t>(bank / 2);
    }
    return 0;
  }
  if (isCorvina != 0) {
    *location = bank > 3 ? 1 : 0;
    // Bit 1 of the bank selects the upper four SIMMs of a board: bank 6 with position 2 is SIMM 2
    // + 1 + 4 = 7 on the expansion board.
    const int p = get_simm_position(syndrome);
    *simm = p < 0 ? 0xFF : static_cast<uint8_t>(p + 1 + ((bank & 2) != 0 ? 4 : 0));
    return 0;
  }
  return 1;
}

MemoryLocation DescribeMemoryLocation(uint32_t syndrome, uint32_t ddr) {
  MemoryLocation out;
  const int bank = GetMemoryBank(ddr);
  if (bank == -1) return out;
  uint8_t location = 0, simm = 0;
  if (GetMemoryModule(syndrome, bank, &location, &simm) != 0) {
    out.kind = MemoryLocation::Kind::BankOnly;
    out.bank = bank;
    return out;
  }
  // Has to come before the lookup below, as txtSimmLocation has just two entries.
  if (location == 0xFF) {
    out.kind = MemoryLocation::Kind::SystemBoard;
    return out;
  }
  out.board = txtSimmLocation[location];
  if (simm == 0xFF) {
    out.kind = MemoryLocation::Kind::BoardAndBank;
    // Reached only on Corvina, when the syndrome named no SIMM; banks are paired and counted from
    // 1, so bank code 2 or 3 is shown as 2.
    out.bank = bank / 2 + 1;
    return out;
  }
  out.kind = MemoryLocation::Kind::BoardAndSimm;
  if (simm >= 1 && simm <= 3)
    FormatText(out.ordinal, sizeof out.ordinal, "%s", txtSimmNumbers[simm - 1]);
  else
    FormatText(out.ordinal, sizeof out.ordinal, "%dth", simm);
  return out;
}

}  // namespace mvx
