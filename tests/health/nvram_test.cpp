// The EISA configuration: lookups on the configuration buffer, the slot map,
// the slot, function and memory tables, and the Slot and Function records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "health/agent_state.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/nvram.h"
#include "health/records/eisa.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "tests/support/faults.h"
#include "tests/support/inventory.h"
#include "tests/support/store_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kSlotKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Slot";
constexpr char kFunctionKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Function";

// ---- configuration data as the registry holds it ----

// The EISA compressed form of a seven-character board identifier.
std::array<uint8_t, 4> Compress(const std::string& id) {
  const auto letter = [&](size_t i) { return static_cast<uint32_t>(id[i] - 0x40) & 0x1F; };
  const uint32_t packed = (letter(0) << 10) | (letter(1) << 5) | letter(2);
  const auto hex = [&](size_t i) {
    return static_cast<uint8_t>(std::stoul(id.substr(i, 2), nullptr, 16));
  };
  return {static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed), hex(3), hex(5)};
}

struct Fn {
  std::string type;
  uint8_t flags = 0;
  Bytes data = {};  // from offset 115: memory configurations, or the free-form length and data
};

struct Slot {
  uint8_t returnCode = 0;
  uint8_t returnFlags = 0;
  uint8_t major = 2;
  uint8_t minor = 5;
  std::string id = "ABC1234";
  std::vector<Fn> functions = {};
  std::optional<uint8_t> numberFunctions = {};  // a count other than the functions given
};

Slot Empty() { return Slot{.returnCode = 0x83}; }

// A 7-byte memory configuration.
Bytes Memory(uint8_t flags, uint32_t startDiv256, uint16_t sizeKb) {
  return {flags,
          0,
          static_cast<uint8_t>(startDiv256),
          static_cast<uint8_t>(startDiv256 >> 8),
          static_cast<uint8_t>(startDiv256 >> 16),
          static_cast<uint8_t>(sizeKb),
          static_cast<uint8_t>(sizeKb >> 8)};
}

Bytes SlotInfo(const Slot& s) {
  const auto id = Compress(s.id);
  const uint8_t count = s.numberFunctions.value_or(static_cast<uint8_t>(s.functions.size()));
  return {s.returnCode, s.returnFlags, s.major, s.minor, 0x34, 0x12, count, 0x5A,
          id[0],        id[1],         id[2],   id[3]};
}

Bytes FunctionInfo(const Slot& s, const Fn& f) {
  Bytes out(320, 0);
  const auto id = Compress(s.id);
  std::copy(id.begin(), id.end(), out.begin());
  out[6] = s.minor;
  out[7] = s.major;
  out[34] = f.flags;
  std::memcpy(out.data() + 35, f.type.data(), std::min<size_t>(f.type.size(), 80));
  std::copy(f.data.begin(), f.data.end(), out.begin() + 115);
  return out;
}

// The value "Configuration Data": a 32-byte header, then each logical slot's
// entry, its functions after it when it is configured.
Bytes Configuration(const std::vector<Slot>& slots) {
  Bytes out(32, 0);
  for (const Slot& s : slots) {
    const Bytes info = SlotInfo(s);
    out.insert(out.end(), info.begin(), info.end());
    if (s.returnCode != 0) continue;
    for (const Fn& f : s.functions) {
      const Bytes fn = FunctionInfo(s, f);
      out.insert(out.end(), fn.begin(), fn.end());
    }
  }
  return out;
}

// ---- record images from the layout tables ----

const mvx::records::FieldDesc& Field(const mvx::records::RecordDesc& d, const std::string& name) {
  for (uint32_t i = 0; i < d.fieldCount; ++i)
    if (name == d.fields[i].name) return d.fields[i];
  throw std::runtime_error("no field " + name);
}

void Put(Bytes& image, const mvx::records::RecordDesc& d, const std::string& name, const Bytes& v) {
  const auto& f = Field(d, name);
  ASSERT_LE(v.size(), f.size) << name;
  std::copy(v.begin(), v.end(), image.begin() + f.offset);
}
void PutText(Bytes& image, const mvx::records::RecordDesc& d, const std::string& name,
             const std::string& text) {
  Put(image, d, name, Bytes(text.begin(), text.end()));
}

struct SlotExpect {
  uint8_t slotNumber;
  Bytes info;  // 12 bytes
  std::string boardId;
  uint8_t nameSource;
  std::string boardName;
  std::string cfgRevision;
  uint8_t slotType;  // as stored
};

Bytes SlotImage(const SlotExpect& e) {
  const auto& d = mvx::SlotRecord_desc;
  Bytes image(d.size, 0);
  Put(image, d, "slotNumber", {e.slotNumber});
  // The 12 slot information bytes follow the slot number field by field.
  std::copy(e.info.begin(), e.info.end(), image.begin() + Field(d, "ReturnCode").offset);
  PutText(image, d, "boardId", e.boardId);
  Put(image, d, "nameSource", {e.nameSource});
  PutText(image, d, "boardName", e.boardName);
  PutText(image, d, "cfgRevision", e.cfgRevision);
  Put(image, d, "slotType", {e.slotType});
  return image;
}

Bytes FunctionImage(uint32_t slot, uint32_t function, const Bytes& info) {
  const auto& d = mvx::FunctionRecord_desc;
  Bytes image(d.size, 0);
  Put(image, d, "slotNumber", {static_cast<uint8_t>(slot), 0, 0, 0});
  Put(image, d, "functionNumber", {static_cast<uint8_t>(function), 0, 0, 0});
  Put(image, d, "functionInfo", info);
  return image;
}

// An empty slot's board identifier: the text of identifier 0 with its first
// byte cleared.
const std::string kEmptyBoardId = std::string("\0@@0000", 7);
const Bytes kEmptyInfo = {0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

using mvxtest::AllocationFault;

std::optional<Bytes> Stored(const char* key, const std::string& name) {
  const auto v = sim::RegistryGetValue(key, name);
  if (!v) return std::nullopt;
  EXPECT_EQ(v->type, plat::kRegBinary) << name;
  return v->data;
}

size_t Count(auto& table) {
  size_t n = 0;
  while (n < std::size(table) && table[n] != nullptr) ++n;
  return n;
}

class Eisa : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    mvx::hkey_base = System();
  }
  void TearDown() override {
    mvx::hkey_base = nullptr;
    mvx::eisaBufPtr = nullptr;  // the test's own block, not the heap's
    isatest::ReleaseInventory();
    StoreTest::TearDown();
  }

  // The configuration buffer: exactly these bytes in a block of their own.
  void Load(const Bytes& bytes) {
    buffer_ = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer_.get());
    mvx::eisaBufPtr = buffer_.get();
    mvx::eisaBufSize = static_cast<uint32_t>(bytes.size());
  }
  void Load(const std::vector<Slot>& slots) { Load(Configuration(slots)); }

  // The collection as the inventory runs it.
  void Collect() {
    mvx::ReadEisaSlotMap(1);
    mvx::FixMorvexEisaSlotMap();
    ASSERT_EQ(mvx::ReadEisaSlotInformation(0), 0u);
    ASSERT_EQ(mvx::ReadEisaFunctionInformation(), 0u);
    mvx::FixEisaCfgVersion();
    mvx::ReadEisaBoardNamesFromVirtualSlot();
    ASSERT_EQ(mvx::initEisa(), 0u);
  }

  std::vector<uint8_t> SlotNumbers() const {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < Count(mvx::eisaSlotTable); ++i) out.push_back(mvx::eisaSlotTable[i]->slotNumber);
    return out;
  }

  std::unique_ptr<uint8_t[]> buffer_;
};

// ---- the text lookups ----

TEST(EisaText, UncompressEisaId) {
  struct Case {
    std::array<uint8_t, 4> id;
    const char* text;
  };
  const Case cases[] = {
      {{0x04, 0x43, 0x12, 0x34}, "ABC1234"},
      {{0x00, 0x00, 0xFE, 0x00}, "@@@FE00"},
      {{0x84, 0x43, 0xAB, 0xCD}, "ABCABCD"},  // bit 15 ignored
      {{0x7F, 0xFF, 0xFF, 0xFF}, "___FFFF"},
      {{0x36, 0xB8, 0x15, 0x01}, "MUX1501"},
  };
  for (const Case& c : cases) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    mvx::UncompressEisaId(c.id.data(), out);
    EXPECT_EQ(std::string(out, 8), std::string(c.text) + '\0') << c.text;
  }
  // The test's own compression agrees with the system's board names.
  char out[8];
  mvx::UncompressEisaId(Compress("MVX1501").data(), out);
  EXPECT_STREQ(out, "MVX1501");
}

TEST(EisaText, ParseEisaTypeString) {
  struct Case {
    const char* text;
    const char* keyword;
    int lenient;
    uint32_t size;
    uint32_t result;
    const char* value;  // when found
  };
  const Case cases[] = {
      {"CPU,80486,SPE=33", "SPE", 0, 16, 0, "33"},
      {"CPU,80486,SPE=33", "CPU", 0, 16, 0, "80486"},
      {"ISA;MAP", "ISA", 1, 15, 0, "MAP"},
      {"ISA;MAP", "ISA", 0, 15, 1, nullptr},
      {"OTH,CPUX", "CPU", 0, 16, 0, "X"},
      {"CPU,80486", "CPU", 0, 2, 0, "8"},     // size 2: one character
      {"CPU,80486", "CPU", 0, 1, 0, ""},      // size 1: only the NUL
      {"CPU,80486", "CPU", 0, 257, 0, ""},    // the size is one byte: 257 is 1
      {"CPU,80486", "CPU", 0, 256, 1, nullptr},  // ... and 256 is 0: no room at all
      {"NPX,CPU=1,CPU=2", "CPU", 0, 16, 0, "1"},  // the first occurrence
      {"cpu,80486", "CPU", 0, 16, 1, nullptr},    // case-sensitive
      {"CPU", "CPU", 0, 16, 0, ""},               // keyword at the end
      {"SPE==5", "SPE", 0, 16, 0, "=5"},          // one separator stepped over
      {"A,B;C", "A", 0, 16, 0, "B"},
  };
  for (const Case& c : cases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    const uint32_t r = mvx::ParseEisaTypeString(c.text, c.keyword, c.lenient, out, c.size);
    EXPECT_EQ(r, c.result) << c.text << " / " << c.keyword << " size " << c.size;
    if (c.value != nullptr) {
      EXPECT_STREQ(out, c.value) << c.text << " / " << c.keyword;
    } else {
      EXPECT_EQ(out[0], '#') << "nothing is stored when not found";
    }
  }
}

// ---- lookups on the buffer ----

TEST_F(Eisa, LookupResultCodes) {
  const Slot configured{.id = "MVX1501", .functions = {{.type = "SYS"}, {.type = "CPU,80486"}}};
  const Bytes whole = Configuration({configured, Empty(), Slot{.functions = {{.type = "NET"}}}});
  mvx::ReadEisaSlotMap(0);  // each physical slot its own logical slot

  struct Case {
    const char* what;
    std::optional<size_t> size;  // bytes of `whole` kept; none: no buffer at all
    uint32_t slot;
    uint32_t function;
    uint16_t slotCode;
    uint16_t functionCode;
  };
  const size_t slot1 = 32 + 12 + 2 * 320;
  const Case cases[] = {
      {"no buffer", std::nullopt, 0, 0, 1, 1},
      {"configured slot", whole.size(), 0, 1, 0, 0},
      {"function past the count", whole.size(), 0, 2, 0, 0x81},
      {"empty slot", whole.size(), 1, 0, 0x83, 0x81},
      {"slot after an empty one", whole.size(), 2, 0, 0, 0},
      {"slot past the data", whole.size(), 3, 0, 0x80, 0x80},
      {"slot number far out", whole.size(), 0xFFFFFFFF, 0, 0x80, 0x80},
      {"header cut short", 20, 0, 0, 0x80, 0x80},
      {"slot entry cut short", 32 + 11, 0, 0, 0x80, 0x80},
      {"function entry cut short", 32 + 12 + 320 + 100, 0, 1, 0, 0x80},
      {"functions counted past the end", 32 + 12 + 320 + 100, 1, 0, 0x80, 0x80},
      {"data ends at a slot entry", slot1, 1, 0, 0x80, 0x80},
  };
  for (const Case& c : cases) {
    if (c.size) {
      Load(Bytes(whole.begin(), whole.begin() + static_cast<long>(*c.size)));
    } else {
      mvx::eisaBufPtr = nullptr;
      mvx::eisaBufSize = 0;
    }
    uint8_t info[12];
    std::memset(info, 0xCC, sizeof info);
    EXPECT_EQ(mvx::ReadSlotInfo(c.slot, info, nullptr), c.slotCode) << c.what;
    if (c.slotCode != 0) {
      EXPECT_EQ(info[0], 0xCC) << c.what << ": nothing copied";
    }
    uint8_t fn[320];
    EXPECT_EQ(mvx::ReadFunctionInfo(c.slot, c.function, fn), c.functionCode) << c.what;
  }
}

TEST_F(Eisa, LookupsCopyTheEntriesAndTheMapKind) {
  const Slot s0{.id = "MVX1501", .functions = {{.type = "SYS"}, {.type = "CPU,80486", .flags = 0x40}}};
  Load({s0});
  uint8_t info[12];
  uint8_t kind = 0;
  mvx::eisaSlotMap[0] = {0, 3};
  ASSERT_EQ(mvx::ReadSlotInfo(0, info, &kind), 0);
  EXPECT_EQ(Bytes(info, info + 12), SlotInfo(s0));
  EXPECT_EQ(kind, 3);
  uint8_t fn[320];
  ASSERT_EQ(mvx::ReadFunctionInfo(0, 1, fn), 0);
  EXPECT_EQ(Bytes(fn, fn + 320), FunctionInfo(s0, s0.functions[1]));

  // Kind 7 marks a physical slot as absent, for both lookups.
  mvx::eisaSlotMap[0] = {0, 7};
  kind = 0x55;
  EXPECT_EQ(mvx::ReadSlotInfo(0, info, &kind), 0xEE);
  EXPECT_EQ(kind, 0x55);
  EXPECT_EQ(mvx::ReadFunctionInfo(0, 0, fn), 0xEE);

  // Slots from 16 on are logical numbers: the map is not consulted and the
  // kind is not written.
  std::vector<Slot> many(18, Empty());
  many[0] = s0;
  many[17] = Slot{.id = "XYZ0017", .functions = {{.type = "VIR"}}};
  Load(many);
  mvx::eisaSlotMap[0] = {0, 3};
  kind = 0x55;
  ASSERT_EQ(mvx::ReadSlotInfo(17, info, &kind), 0);
  EXPECT_EQ(kind, 0x55);
  EXPECT_EQ(Bytes(info, info + 12), SlotInfo(many[17]));
  // A physical slot reads the logical slot its map entry names.
  mvx::eisaSlotMap[5] = {0, 2};
  ASSERT_EQ(mvx::ReadSlotInfo(5, info, &kind), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(Bytes(info, info + 12), SlotInfo(s0));
}

// ---- the slot map ----

// Slot 0 with an ISA MAP function carrying `map` as free-form data (byte j-1
// for logical slot j), and the logical slots 1 to 15 configured.
std::vector<Slot> MappedMachine(const Bytes& map, uint8_t flags = 0x40) {
  Bytes freeForm = {static_cast<uint8_t>(map.size())};
  freeForm.insert(freeForm.end(), map.begin(), map.end());
  std::vector<Slot> slots = {Slot{.id = "MVX0601",
                                  .functions = {{.type = "SYS"},
                                                {.type = "ISA;MAP", .flags = flags, .data = freeForm}}}};
  for (int j = 1; j <= 15; ++j) slots.push_back(Slot{.id = "ABC00" + std::to_string(10 + j)});
  return slots;
}

TEST_F(Eisa, IsaMapFunctionSetsTheMap) {
  Bytes map(15, 0xE0);  // every logical slot skipped ...
  map[3 - 1] = 0x45;    // ... but 3: physical 5, kind 2
  map[4 - 1] = 0x00;    // 4: its own number, kind 0
  map[6 - 1] = 0x30;    // 6: kind 1, low bits 16: the map's last entry
  map[7 - 1] = 0x34;    // 7: names physical 20, beyond the map
  map[8 - 1] = 0x31;    // 8: names physical 17, the first beyond the map
  map[15 - 1] = 0x42;   // 15, the map's last byte: physical 2, kind 2
  Load(MappedMachine(map));
  ASSERT_EQ(mvx::ReadEisaSlotMap(1), 0u);

  EXPECT_EQ(mvx::eisaSlotMap[0].logicalSlot, 0);
  EXPECT_EQ(mvx::eisaSlotMap[0].slotKind, 3);
  EXPECT_EQ(mvx::eisaSlotMap[5].logicalSlot, 3);
  EXPECT_EQ(mvx::eisaSlotMap[5].slotKind, 2);
  EXPECT_EQ(mvx::eisaSlotMap[4].logicalSlot, 4);
  EXPECT_EQ(mvx::eisaSlotMap[4].slotKind, 0);
  EXPECT_EQ(mvx::eisaSlotMap[16].logicalSlot, 6);
  EXPECT_EQ(mvx::eisaSlotMap[16].slotKind, 1);
  EXPECT_EQ(mvx::eisaSlotMap[2].logicalSlot, 15);
  EXPECT_EQ(mvx::eisaSlotMap[2].slotKind, 2);
  for (int p : {1, 3, 6, 7, 8, 15}) EXPECT_EQ(mvx::eisaSlotMap[p].slotKind, 7) << p;

  ASSERT_EQ(mvx::ReadEisaSlotInformation(0), 0u);
  // Physical slots that no byte names give no record; slot 5 shows logical
  // slot 3, slot 2 logical slot 15.
  ASSERT_EQ(SlotNumbers(), (std::vector<uint8_t>{0, 2, 4, 5}));
  EXPECT_STREQ(mvx::eisaSlotTable[1]->boardId.data(), "ABC0025");
  EXPECT_STREQ(mvx::eisaSlotTable[3]->boardId.data(), "ABC0013");
  EXPECT_EQ(mvx::GetPhysicalSlotNumber(3), 5);
  EXPECT_EQ(mvx::GetPhysicalSlotNumber(15), 2);
  EXPECT_EQ(mvx::GetPhysicalSlotNumber(7), 0);  // unmapped logical slot
  ASSERT_EQ(mvx::initEisa(), 0u);
  EXPECT_EQ(Stored(kSlotKey, "Slot005")->at(108), 4);  // kind 2 stored as 4
}

TEST_F(Eisa, SlotMapWithoutAUsableIsaMap) {
  struct Case {
    const char* what;
    std::vector<Slot> slots;
  };
  const Case cases[] = {
      {"no free-form flag", MappedMachine(Bytes(15, 0xE0), 0x00)},
      {"every flag but the free-form one", MappedMachine(Bytes(15, 0x45), 0xBF)},
      {"no ISA MAP function", {Slot{.functions = {{.type = "ISA;MAPX", .flags = 0x40}}}}},
      {"empty system board", {Empty()}},
      {"functions past the data", {Slot{.functions = {{.type = "SYS"}}, .numberFunctions = 3}}},
  };
  for (const Case& c : cases) {
    Load(c.slots);
    mvx::eisaSlotMap[16] = {9, 9};  // what an earlier start left there
    EXPECT_EQ(mvx::ReadEisaSlotMap(1), 1u) << c.what;
    for (int p = 0; p < 16; ++p) {
      EXPECT_EQ(mvx::eisaSlotMap[p].logicalSlot, p) << c.what;
      EXPECT_EQ(mvx::eisaSlotMap[p].slotKind, 3) << c.what;
    }
    // Entry 16 takes its start value, (0, 0).
    EXPECT_EQ(mvx::eisaSlotMap[16].logicalSlot, 0) << c.what;
    EXPECT_EQ(mvx::eisaSlotMap[16].slotKind, 0) << c.what;
  }
  // Mode 0 sets the defaults only, with kind 0xFF.
  Load(MappedMachine(Bytes(15, 0x45)));
  mvx::eisaSlotMap[16] = {9, 9};
  EXPECT_EQ(mvx::ReadEisaSlotMap(0), 0u);
  EXPECT_EQ(mvx::eisaSlotMap[5].logicalSlot, 5);
  EXPECT_EQ(mvx::eisaSlotMap[5].slotKind, 0xFF);
  EXPECT_EQ(mvx::eisaSlotMap[16].logicalSlot, 0);
  EXPECT_EQ(mvx::eisaSlotMap[16].slotKind, 0);
  // No buffer: 1, with the defaults.
  mvx::eisaBufPtr = nullptr;
  EXPECT_EQ(mvx::ReadEisaSlotMap(1), 1u);
  EXPECT_EQ(mvx::eisaSlotMap[9].slotKind, 3);
}

TEST_F(Eisa, TheLastIsaMapFunctionCounts) {
  // Searched from the last function to the first.
  Bytes first = {15};
  first.resize(16, 0x45);
  Bytes last = {15};
  last.resize(16, 0xE0);
  last[1 + 1] = 0x29;  // logical 2: physical 9, kind 1
  Load({Slot{.functions = {{.type = "ISA;MAP", .flags = 0x40, .data = first},
                           {.type = "OTH"},
                           {.type = "ISA;MAP", .flags = 0x40, .data = last}}}});
  ASSERT_EQ(mvx::ReadEisaSlotMap(1), 0u);
  EXPECT_EQ(mvx::eisaSlotMap[9].logicalSlot, 2);
  EXPECT_EQ(mvx::eisaSlotMap[9].slotKind, 1);
  EXPECT_EQ(mvx::eisaSlotMap[5].slotKind, 7);
}

// The fixed slot assignments as a table: on MVX0601 and MVX1501 with a
// configuration of minor revision 43 or less, the whole slot map after the
// fix is the default map with exactly the table's entries replaced; on any
// other board or a newer configuration it is the default map.
TEST_F(Eisa, TheFixedSlotMapsEntryByEntry) {
  using Entries = std::vector<std::pair<int, mvx::EisaSlotMapEntry>>;
  const Entries mvx0601 = {{8, {8, 3}}};
  const Entries mvx1501 = {{8, {8, 3}}, {9, {11, 4}}, {10, {15, 4}}, {11, {9, 4}}, {12, {12, 2}}};
  const struct {
    std::string board;
    uint8_t minor;
    Entries entries;
  } cases[] = {
      {"MVX0601", 43, mvx0601}, {"MVX0601", 0, mvx0601}, {"MVX0601", 44, {}},
      {"MVX1501", 43, mvx1501}, {"MVX1501", 12, mvx1501}, {"MVX1501", 44, {}},
      {"MVX0609", 40, {}},      {"MVX1509", 40, {}},      {"ABC1501", 40, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board + " minor " + std::to_string(c.minor));
    Load({Slot{.minor = c.minor, .id = c.board, .functions = {{.type = "SYS"}}}});
    mvx::ReadEisaSlotMap(1);  // no ISA MAP function: each slot its own, kind 3
    mvx::FixMorvexEisaSlotMap();
    std::vector<mvx::EisaSlotMapEntry> expected;
    for (uint8_t p = 0; p < 16; ++p) expected.push_back({p, 3});
    expected.push_back({0, 0});
    for (const auto& [physical, entry] : c.entries) expected[physical] = entry;
    for (int p = 0; p < 17; ++p) {
      EXPECT_EQ(mvx::eisaSlotMap[p].logicalSlot, expected[p].logicalSlot) << "physical slot " << p;
      EXPECT_EQ(mvx::eisaSlotMap[p].slotKind, expected[p].slotKind) << "physical slot " << p;
    }
  }
}

TEST_F(Eisa, FixedSlotAssignmentsOfTheVendorsBoards) {
  struct Case {
    std::string board;
    uint8_t minor;
    uint32_t logical;
    uint8_t physical;
  };
  const Case cases[] = {
      {"MVX1501", 40, 11, 9}, {"MVX1501", 43, 15, 10}, {"MVX1501", 40, 9, 11},
      {"MVX1501", 44, 11, 11},  // a newer configuration: no correction
      {"MVX0602", 40, 11, 11},  {"MVX1501", 40, 17, 17},
      {"MVX1501", 40, 200, 200},  // above 16: unchanged
  };
  for (const Case& c : cases) {
    Load({Slot{.minor = c.minor, .id = c.board, .functions = {{.type = "SYS"}}}});
    mvx::ReadEisaSlotMap(1);
    mvx::FixMorvexEisaSlotMap();
    EXPECT_EQ(mvx::GetPhysicalSlotNumber(c.logical), c.physical) << c.board << " minor " << int(c.minor);
  }
  // On MVX0601 physical slot 8 is logical slot 8, whatever the ISA MAP says.
  Load(MappedMachine(Bytes(15, 0xE0)));
  ASSERT_EQ(mvx::ReadEisaSlotMap(1), 0u);
  uint8_t info[12];
  EXPECT_EQ(mvx::ReadSlotInfo(8, info, nullptr), 0xEE);
  mvx::FixMorvexEisaSlotMap();
  EXPECT_EQ(mvx::ReadSlotInfo(8, info, nullptr), 0);
  EXPECT_EQ(mvx::GetPhysicalSlotNumber(8), 8);
  EXPECT_EQ(mvx::eisaSlotMap[8].slotKind, 3);
  EXPECT_EQ(mvx::eisaSlotMap[9].slotKind, 7);

  Load({Slot{.minor = 40, .id = "MVX1501"}});
  mvx::ReadEisaSlotMap(1);
  mvx::FixMorvexEisaSlotMap();
  const std::pair<int, mvx::EisaSlotMapEntry> expect[] = {
      {8, {8, 3}}, {9, {11, 4}}, {10, {15, 4}}, {11, {9, 4}}, {12, {12, 2}}, {13, {13, 3}}};
  for (const auto& [p, e] : expect) {
    EXPECT_EQ(mvx::eisaSlotMap[p].logicalSlot, e.logicalSlot) << p;
    EXPECT_EQ(mvx::eisaSlotMap[p].slotKind, e.slotKind) << p;
  }
}

// ---- collection and records ----

TEST_F(Eisa, SlotAndFunctionRecords) {
  const Slot s0{.major = 2, .minor = 40, .id = "MVX1501",
                .functions = {{.type = "SYS,BOARD"}, {.type = "CPU,80486,SPE=33"}, {.type = "OTH"}}};
  const Slot s2{.major = 1, .minor = 20, .id = "ABC1234", .functions = {{.type = "NET,ETH"}}};
  Load({s0, Empty(), s2});
  Collect();

  const SlotExpect slots[] = {
      {0, SlotInfo(s0), "MVX1501", 0, "ISA/EISA Expansion Board", "02.40", 5},
      {1, kEmptyInfo, kEmptyBoardId, 3, "(Empty)", "00.00", 5},
      {2, SlotInfo(s2), "ABC1234", 0, "ISA/EISA Expansion Board", "01.20", 5},
  };
  for (const SlotExpect& e : slots) {
    char name[8];
    std::snprintf(name, sizeof name, "Slot%03X", e.slotNumber);
    EXPECT_EQ(Stored(kSlotKey, name), SlotImage(e)) << name;
  }
  EXPECT_FALSE(Stored(kSlotKey, "Slot003"));

  const std::pair<int, Bytes> functions[] = {
      {0, FunctionImage(0, 0, FunctionInfo(s0, s0.functions[0]))},
      {1, FunctionImage(0, 1, FunctionInfo(s0, s0.functions[1]))},
      {2, FunctionImage(0, 2, FunctionInfo(s0, s0.functions[2]))},
      {3, FunctionImage(2, 0, FunctionInfo(s2, s2.functions[0]))},
  };
  for (const auto& [i, image] : functions) {
    char name[16];
    std::snprintf(name, sizeof name, "Function%03X", i);
    EXPECT_EQ(Stored(kFunctionKey, name), image) << name;
  }
  EXPECT_FALSE(Stored(kFunctionKey, "Function004"));

  // The in-memory function records.
  ASSERT_EQ(Count(mvx::eisaFunctionTable), 4u);
  EXPECT_EQ(mvx::eisaFunctionTable[3]->slotNumber, 2);
  EXPECT_EQ(mvx::eisaFunctionTable[3]->functionNumber, 0);
  EXPECT_STREQ(mvx::eisaFunctionTable[1]->typeString, "CPU,80486,SPE=33");
  EXPECT_EQ(mvx::SystemBoardProduct(), 0x1501);
  EXPECT_EQ(mvx::BoardProduct(*mvx::eisaSlotTable[2]), 0x1234);
  EXPECT_EQ(mvx::BoardProduct(*mvx::eisaSlotTable[1]), 0);  // empty slot
}

TEST_F(Eisa, SlotTypesNamesAndKinds) {
  struct Case {
    const char* what;
    int mode;
    Slot slot1;
    bool listed;
    uint8_t nameSource;
    std::string name;
    uint8_t slotType;
  };
  const Case cases[] = {
      {"expansion board", 1, Slot{.returnFlags = 0x00}, true, 0, "ISA/EISA Expansion Board", 5},
      {"embedded device", 1, Slot{.returnFlags = 0x10}, true, 0, "ISA/EISA Expansion Board", 5},
      {"virtual device", 1, Slot{.returnFlags = 0x20}, false, 0, "", 0},
      {"reserved type", 1, Slot{.returnFlags = 0x30}, true, 0xFF, "", 5},
      // An empty slot after a virtual one is not taken for virtual.
      {"empty slot", 1, Empty(), true, 3, "(Empty)", 5},
      {"mode 0: kind 0xFF", 0, Slot{}, true, 0, "ISA/EISA Expansion Board", 1},
      {"mode 0: empty slot skipped", 0, Empty(), false, 0, "", 0},
  };
  for (const Case& c : cases) {
    Load({Slot{.returnFlags = 0x20}, c.slot1, Empty()});
    mvx::ReadEisaSlotMap(c.mode);
    ASSERT_EQ(mvx::ReadEisaSlotInformation(0), 0u) << c.what;
    const auto numbers = SlotNumbers();
    const bool listed = std::find(numbers.begin(), numbers.end(), 1) != numbers.end();
    EXPECT_EQ(listed, c.listed) << c.what;
    // Slot 0 is virtual and never listed; slot 2 (empty) after it is.
    EXPECT_TRUE(numbers.empty() || numbers[0] != 0) << c.what;
    if (!listed) continue;
    const mvx::SlotRecord& r = *mvx::eisaSlotTable[0];
    EXPECT_EQ(r.nameSource, c.nameSource) << c.what;
    EXPECT_STREQ(r.boardName.data(), c.name.c_str()) << c.what;
    ASSERT_EQ(mvx::initEisa(), 0u);
    EXPECT_EQ(Stored(kSlotKey, "Slot001")->at(108), c.slotType) << c.what;
  }
  // Virtual devices are listed when asked for.
  Load({Slot{.returnFlags = 0x20}});
  mvx::ReadEisaSlotMap(1);
  ASSERT_EQ(mvx::ReadEisaSlotInformation(1), 0u);
  ASSERT_EQ(SlotNumbers(), (std::vector<uint8_t>{0}));
  EXPECT_EQ(mvx::eisaSlotTable[0]->nameSource, 0xFF);
}

TEST_F(Eisa, SlotsFromSixteenOn) {
  std::vector<Slot> slots(20, Empty());
  slots[0] = Slot{.id = "MVX0601"};
  slots[17] = Slot{.returnFlags = 0x10, .id = "ABC0017"};
  Load(slots);
  Collect();
  // Empty slots from 16 on are no physical slots: not listed. A configured
  // one is listed with the kind of a slot the map does not describe.
  const auto numbers = SlotNumbers();
  EXPECT_EQ(numbers.size(), 17u);  // 0 to 15, and 17
  EXPECT_EQ(numbers.back(), 17);
  EXPECT_EQ(Stored(kSlotKey, "Slot011")->at(108), 5);
  EXPECT_FALSE(Stored(kSlotKey, "Slot010"));
}

// An empty slot's function count is no count: its entry is 12 bytes
// whatever the byte says, for the walk that sizes the slot table as for the
// one that fills it, so that twenty records (sixteen mapped slots and four
// from 16 on) find their room.
TEST_F(Eisa, EmptySlotsThatCarryAFunctionCount) {
  std::vector<Slot> slots(20, Slot{.returnCode = 0x83, .numberFunctions = 1});
  slots[0] = Slot{.id = "MVX0601"};
  for (int n = 16; n < 20; ++n) slots[n] = Slot{.id = "ABC00" + std::to_string(n)};
  Load(slots);
  Collect();
  std::vector<uint8_t> expected;
  for (uint8_t n = 0; n < 20; ++n) expected.push_back(n);
  ASSERT_EQ(SlotNumbers(), expected);
  for (int n = 16; n < 20; ++n) EXPECT_STREQ(mvx::eisaSlotTable[n]->boardId.data(), ("ABC00" + std::to_string(n)).c_str());
  EXPECT_EQ(mvx::eisaSlotTable[1]->NumberFunctions, 0) << "an empty slot's record has no functions";
}

TEST_F(Eisa, ConfigurationRevisions) {
  struct Case {
    uint8_t major, minor;
    const char* text;
  };
  const Case cases[] = {
      {1, 31, "01.31"}, {2, 5, "02.05"},  {1, 32, "02.00"}, {1, 42, "02.10"},  {1, 132, "03.00"},
      {1, 255, "04.23"}, {2, 32, "02.32"}, {0, 0, "00.00"}, {2, 255, "02.99"}, {100, 5, "99.05"},
      {9, 10, "09.10"},  {99, 99, "99.99"}, {10, 9, "10.09"}, {255, 0, "99.00"},
  };
  for (const Case& c : cases) {
    Load({Slot{.major = c.major, .minor = c.minor}});
    mvx::ReadEisaSlotMap(1);
    ASSERT_EQ(mvx::ReadEisaSlotInformation(0), 0u);
    mvx::FixEisaCfgVersion();
    const auto& rev = mvx::eisaSlotTable[0]->cfgRevision;
    EXPECT_EQ(std::string(rev.data(), 6), std::string(c.text) + '\0')
        << int(c.major) << "." << int(c.minor);
  }
}

TEST_F(Eisa, MemoryEntries) {
  Bytes three = Memory(0x81, 0x1000, 1024);                    // read/write, more follows
  const Bytes second = Memory(0x80 | 0x08, 0xFFFFFF, 0);       // expanded, 64 MB
  const Bytes third = Memory(0x18, 0x000010, 0xFFFF);          // other, last
  const Bytes ignored = Memory(0x01, 0x2, 1);                  // after the last
  three.insert(three.end(), second.begin(), second.end());
  three.insert(three.end(), third.begin(), third.end());
  three.insert(three.end(), ignored.begin(), ignored.end());
  Bytes nine;
  for (int k = 0; k < 9; ++k) {
    const Bytes m = Memory(0x80, static_cast<uint32_t>(k), 1);  // bit 7 set on every one
    nine.insert(nine.end(), m.begin(), m.end());
  }
  Load({Slot{.functions = {{.type = "SYS,MEM", .flags = 0x02, .data = three},
                           {.type = "SYS,MEM", .flags = 0xFD, .data = three},  // every bit but bit 1
                           {.type = "SYS,MEM", .flags = 0x02, .data = nine}}}});
  Collect();

  struct Expect {
    uint32_t start, size;
    uint8_t type, rw;
  };
  std::vector<Expect> expect = {{0x100000, 1024 * 1024, 0, 1},
                                {0xFFFFFF00, 64u * 1024 * 1024, 1, 0},
                                {0x1000, 0xFFFF * 1024u, 3, 0}};
  for (uint32_t k = 0; k < 9; ++k) expect.push_back({k * 256, 1024, 0, 0});
  ASSERT_EQ(mvx::memIndex, expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    const mvx::EisaMemoryEntry& m = *mvx::eisaMemoryTable[i];
    EXPECT_EQ(m.startAddress, expect[i].start) << i;
    EXPECT_EQ(m.sizeBytes, expect[i].size) << i;
    EXPECT_EQ(m.memoryType, expect[i].type) << i;
    EXPECT_EQ(m.readWrite, expect[i].rw) << i;
  }
  EXPECT_EQ(mvx::eisaMemoryTable[expect.size()], nullptr);

  // No memory at all: the table is its end element alone.
  Load({Slot{.functions = {{.type = "SYS"}}}});
  Collect();
  ASSERT_NE(mvx::eisaMemoryTable, nullptr);
  EXPECT_EQ(mvx::eisaMemoryTable[0], nullptr);
  EXPECT_EQ(mvx::memIndex, 0);
}

TEST_F(Eisa, TableLimits) {
  // 29 functions of nine memory configurations each: 261 entries, of which
  // memIndex counts 255.
  Bytes nine;
  for (int k = 0; k < 9; ++k) {
    const Bytes m = Memory(0x80, static_cast<uint32_t>(k), 1);
    nine.insert(nine.end(), m.begin(), m.end());
  }
  Slot memory{.functions = std::vector<Fn>(29, Fn{.type = "SYS,MEM", .flags = 0x02, .data = nine})};
  Load({memory});
  Collect();
  EXPECT_EQ(mvx::memIndex, 255);
  EXPECT_EQ(mvx::eisaMemoryTable[254]->startAddress, 2u * 256);  // function 28, entry 2
  EXPECT_EQ(mvx::eisaMemoryTable[255], nullptr);

  // 255 + 5 functions: the table holds 256, the rest are not collected.
  Slot big{.functions = std::vector<Fn>(255, Fn{.type = "OTH"})};
  Slot next{.id = "ABC0001", .functions = std::vector<Fn>(5, Fn{.type = "NET"})};
  Load({big, next});
  Collect();
  EXPECT_EQ(Count(mvx::eisaFunctionTable), 256u);
  EXPECT_EQ(mvx::eisaFunctionTable[256], nullptr);
  EXPECT_EQ(mvx::eisaFunctionTable[255]->slotNumber, 1);
  EXPECT_EQ(mvx::eisaFunctionTable[255]->functionNumber, 0);
  EXPECT_TRUE(Stored(kFunctionKey, "Function0FF"));
  EXPECT_FALSE(Stored(kFunctionKey, "Function100"));
}

TEST_F(Eisa, HostileBuffers) {
  // A type string that fills all 80 bytes, a slot that claims more functions
  // than the data holds, then nothing.
  const std::string full(80, 'T');
  Slot s0{.functions = {{.type = full}, {.type = "OTH"}}, .numberFunctions = 9};
  Load({s0});
  Collect();
  // The slot is listed; its two whole functions are collected, the missing
  // ones are skipped, and the walk ends at the end of the data.
  EXPECT_EQ(SlotNumbers(), (std::vector<uint8_t>{0}));
  ASSERT_EQ(Count(mvx::eisaFunctionTable), 2u);
  EXPECT_EQ(std::string(mvx::eisaFunctionTable[0]->typeString), full);

  // Random-looking bytes in every count: no lookup reads outside the data.
  Bytes noise(32 + 12 * 40 + 7);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  Load(noise);
  for (uint32_t slot = 0; slot < 300; ++slot) {
    uint8_t info[12];
    uint8_t fn[320];
    uint8_t kind = 0;
    const uint16_t code = mvx::ReadSlotInfo(slot, info, &kind);
    EXPECT_TRUE(code == 0 || code == 0x80 || code == 0x83 || code == 0xEE) << slot;
    const uint16_t fcode = mvx::ReadFunctionInfo(slot, 0, fn);
    EXPECT_TRUE(fcode == 0 || fcode == 0x80 || fcode == 0x81 || fcode == 0xEE) << slot;
  }
  mvx::ReadEisaSlotMap(1);
  EXPECT_EQ(mvx::ReadEisaSlotInformation(0), 0u);
  EXPECT_EQ(mvx::ReadEisaFunctionInformation(), 0u);
}

TEST_F(Eisa, BoardNamesFromTheVirtualSlot) {
  std::vector<Slot> slots(18, Empty());
  slots[0] = Slot{.id = "MVX1501"};
  slots[1] = Slot{.id = "ABC0001"};
  slots[2] = Slot{.returnFlags = 0x30, .id = "ABC0002"};  // no name: passed over
  slots[3] = Slot{.id = "ABC0003"};
  slots[4] = Slot{.id = "ABC0004"};
  const std::string longName(100, 'N');
  slots[16] = Slot{.returnFlags = 0x20, .id = "ABC0016"};
  slots[17] = Slot{.returnFlags = 0x20,
                   .id = "@@@FE00",
                   .functions = {{.type = "BRD->System Board"},
                                 {.type = "no arrow here"},
                                 {.type = "BRD->Second->Board"},
                                 {.type = std::string(70, 'x') + "->" + longName}}};
  Load(slots);
  Collect();
  const mvx::SlotRecord* const* t = mvx::eisaSlotTable;
  EXPECT_STREQ(t[0]->boardName.data(), "System Board");
  EXPECT_EQ(t[0]->nameSource, 2);
  // Function 1 has no arrow: slot 1 is passed over and keeps its generic
  // name; function 1 is tried again on the next record with a name source of
  // 0 or 1 (slot 3), and fails again.
  EXPECT_STREQ(t[1]->boardName.data(), "ISA/EISA Expansion Board");
  EXPECT_EQ(t[1]->nameSource, 0);
  EXPECT_EQ(t[2]->nameSource, 0xFF);
  EXPECT_STREQ(t[3]->boardName.data(), "ISA/EISA Expansion Board");
  EXPECT_STREQ(t[4]->boardName.data(), "ISA/EISA Expansion Board");
  // Empty slots are final.
  EXPECT_STREQ(t[5]->boardName.data(), "(Empty)");

  // The first "->" counts; a name is cut to the type string's 80 characters.
  slots[17].functions = {{.type = "BRD->Second->Board"}, {.type = std::string(70, 'x') + "->" + longName}};
  Load(slots);
  Collect();
  EXPECT_STREQ(t[0]->boardName.data(), "Second->Board");
  EXPECT_EQ(std::string(t[1]->boardName.data()), std::string(8, 'N'));
  EXPECT_EQ(t[1]->nameSource, 2);
  EXPECT_STREQ(t[3]->boardName.data(), "ISA/EISA Expansion Board");

  // An empty slot between 16 and the naming slot ends the search: no names.
  slots[16] = Empty();
  Load(slots);
  Collect();
  EXPECT_STREQ(t[0]->boardName.data(), "ISA/EISA Expansion Board");
}

TEST_F(Eisa, NoBufferCollectsNothing) {
  mvx::eisaBufPtr = nullptr;
  mvx::eisaBufSize = 0;
  EXPECT_EQ(mvx::ReadEisaSlotMap(1), 1u);
  mvx::FixMorvexEisaSlotMap();
  EXPECT_EQ(mvx::ReadEisaSlotInformation(0), 0u);
  EXPECT_EQ(mvx::ReadEisaFunctionInformation(), 0u);
  EXPECT_EQ(mvx::eisaSlotTable[0], nullptr);
  EXPECT_EQ(mvx::eisaFunctionTable[0], nullptr);
  EXPECT_EQ(mvx::initEisa(), 0u);
  EXPECT_FALSE(sim::RegistryKeyExists(kSlotKey));
  EXPECT_EQ(mvx::SystemBoardProduct(), 0);
}

TEST_F(Eisa, ASecondCollectionStartsFromEmpty) {
  Bytes mem = Memory(0x01, 0x1000, 1024);
  Load({Slot{.functions = {{.type = "SYS,MEM", .flags = 0x02, .data = mem}, {.type = "OTH"}}},
        Empty(), Slot{.functions = {{.type = "NET"}}}});
  const uint64_t before = sim::HeapLiveBlocks();
  const uint64_t allocations = sim::Counters().allocations;
  Collect();
  // One block for each table's records, whatever their number.
  EXPECT_EQ(sim::Counters().allocations - allocations, 3u);
  const uint64_t once = sim::HeapLiveBlocks();
  EXPECT_EQ(once, before + 3);
  Collect();
  EXPECT_EQ(sim::HeapLiveBlocks(), once) << "the old blocks are freed";
  EXPECT_EQ(mvx::memIndex, 1);
  EXPECT_EQ(Count(mvx::eisaSlotTable), 3u);
  EXPECT_EQ(Count(mvx::eisaFunctionTable), 3u);
  // initEisa stored the slot type of this collection, not one added twice.
  EXPECT_EQ(Stored(kSlotKey, "Slot000")->at(108), 5);

  // A smaller configuration after it: the tables end after its own records.
  Load({Slot{.functions = {{.type = "NET"}}}});
  Collect();
  EXPECT_EQ(mvx::memIndex, 0);
  ASSERT_NE(mvx::eisaMemoryTable, nullptr);
  EXPECT_EQ(mvx::eisaMemoryTable[0], nullptr);
  ASSERT_EQ(Count(mvx::eisaSlotTable), 1u);
  ASSERT_EQ(Count(mvx::eisaFunctionTable), 1u);
  EXPECT_STREQ(mvx::eisaFunctionTable[0]->typeString, "NET");
}

TEST_F(Eisa, FailuresStopTheCollection) {
  Load({Slot{.functions = {{.type = "SYS", .flags = 0x02, .data = Memory(0, 1, 1)}}},
        Slot{.functions = {{.type = "NET"}}}});
  mvx::ReadEisaSlotMap(1);

  // The slot records' block cannot be allocated.
  sim::FaultAdd(AllocationFault(0));
  EXPECT_EQ(mvx::ReadEisaSlotInformation(0), plat::kErrorNotEnoughMemory);
  EXPECT_EQ(Count(mvx::eisaSlotTable), 0u);
  sim::FaultClear();

  // The memory table's block, then the function records' block, cannot be
  // allocated: no memory table is left for a reader, and the function
  // records of the collection before, whose block is given back, are not
  // left in the table.
  ASSERT_EQ(mvx::ReadEisaSlotInformation(0), 0u);
  for (const uint64_t failing : {1u, 0u}) {
    sim::FaultAdd(AllocationFault(failing));
    EXPECT_EQ(mvx::ReadEisaFunctionInformation(), plat::kErrorNotEnoughMemory) << failing;
    EXPECT_EQ(Count(mvx::eisaFunctionTable), failing == 0 ? 0u : 2u) << failing;
    EXPECT_EQ(mvx::eisaMemoryTable, nullptr) << failing;
    EXPECT_EQ(mvx::memIndex, 0) << failing;
    sim::FaultClear();
  }
  ASSERT_EQ(mvx::ReadEisaFunctionInformation(), 0u);
  ASSERT_NE(mvx::eisaMemoryTable, nullptr);
  EXPECT_EQ(mvx::memIndex, 1);
  EXPECT_EQ(mvx::eisaMemoryTable[1], nullptr) << "the memory table keeps its end";

  // A failed write ends initEisa: nothing after it is written.
  sim::FaultAdd(mvxtest::RowFault(sim::RegistryOperation::Set, mvx::kRowEisaSlot, plat::kErrorAccessDenied, 1));
  EXPECT_EQ(mvx::initEisa(), plat::kErrorAccessDenied);
  EXPECT_TRUE(Stored(kSlotKey, "Slot000"));
  EXPECT_FALSE(Stored(kSlotKey, "Slot001"));
  EXPECT_FALSE(Stored(kFunctionKey, "Function000"));
}

}  // namespace
