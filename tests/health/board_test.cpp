// The system board: the SystemBoard record and its remote management
// switches, the supported security features, the peripheral chip, the
// Security record, the asset text and the form factor SET.
#include "health/inventory_state.h"
#include "health/morvex_board.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "health/mvxhlth.h"
#include "health/set_table.h"
#include "health/subservice.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/registry_control.h"
#include "tests/support/board_fixture.h"

namespace {

using boardtest::Json;
using boardtest::Slot;
using boardtest::SysInfo;
using boardtest::VendorMachine;
using isatest::RecordImage;

// Formats a .reg export holding one DWORD. Eight hex digits and the terminator fill the nine-byte
// buffer exactly, so 2 comes out as dword:00000002.
std::string SetsEnabledText(uint32_t value) {
  char dword[9];
  std::snprintf(dword, sizeof dword, "%08x", value);
  return std::string("Windows Registry Editor Version 5.00\n\n"
                     "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP]\n"
                     "\"SetsEnabled\"=dword:") +
         dword + "\n";
}

// Puts one board in slot 0 of the vendor machine, replacing whatever slot list was there. The
// board ID matters to the peripheral chip tests, where MVX1201 and MVX0401 fix the chip type and
// MVX1501 leaves it to a probe of the ports.
Json EisaMachine(const std::string& board = "MVX1501") {
  Json m = VendorMachine();
  m["eisa"]["slots"] = Json::array({Slot(0, board)});
  return m;
}

// Adds nothing to the fixture; TEST_F takes the suite name from the class, so each group of tests
// derives its own.
class SystemBoard : public boardtest::BoardMachine {};

TEST_F(SystemBoard, RecordOfAFullyEquippedBoard) {
  Json m = EisaMachine();
  // Register 0x24 supplies the machine type and bit 7 of register 0x28 the CMOS flag state. The
  // expected record below therefore has 0x53 and state 2.
  m["cmos"]["registers"] = {{"0x24", "0x53"}, {"0x28", "0x80"}};
  m["registry"] = SetsEnabledText(2);
  // Remote boot support needs both ZTTBT1 and a ZTHUV whose byte 3 is not zero, besides enabled
  // SETs. ZTHCSM carries the diagnostics date in bytes 1 to 3: month 03, day 0x0f, year 0x5f.
  m["firmware_variables"] = {{"ZTTBT1", {{"hex", "00"}}},
                             {"ZTHUV", {{"hex", "00 00 00 01"}}},
                             {"ZTHCSM", {{"hex", "00 03 0f 5f 00 00"}}}};
  // Byte 2 of entry 7 is ROM code 3, which becomes form factor 4. Byte 0 is zero, so the
  // kestrelState of 2 expected below can come from the ZTHCSM date alone.
  m["rom"]["system_info"] = Json::array({SysInfo(7, "00 00 03 00 00 00 00 00 00 00 00")});
  LoadAndCollect(m);

  ASSERT_EQ(mvx::ReadMorvexSystemBoard(1), 0u);
  RecordImage image(mvx::SystemBoardRecord_desc);
  // The date is stored with a four-digit year, high byte first: 0x5f is 95, 1900 + 95 = 1995 =
  // 0x07CB, followed by month 3 and day 15.
  image.Set("machineType", 0x53)
      .Text("systemName", "Morvex Personal Computer")
      .Set("cmosFlagState", 2)
      .Set("kestrelState", 2)
      .Bytes("kestrelRomDate", {0x07, 0xCB, 0x03, 0x0F, 0, 0, 0})
      .Set("remoteBootSupport", 1)
      .Set("remoteSetsEnabled", 2)
      .Set("formFactor", 4);
  EXPECT_TRUE(image.Matches(mvx::gSystemBoard));
  EXPECT_EQ(EventCount(mvx::evt::kBootVariablesMissing), 0u);
  EXPECT_EQ(EventCount(mvx::evt::kSystemBoardWithoutEisa), 0u);
}

TEST_F(SystemBoard, RemoteSetsAndBootSupport) {
  // An empty optional means that the registry value or firmware variable does not exist at all,
  // which is a different input from one that exists with a zero or short value.
  struct Case {
    const char* what;
    bool eisa;
    std::optional<uint32_t> setsEnabled;
    std::optional<std::string> bootTable, bootControl;  // ZTTBT1, ZTHUV
    uint8_t remoteSets, remoteBoot;
    size_t bootEvents, isaEvents;
  };
  const std::string longValue(2 * 67, '0');  // 67 bytes: more than the room of 66
  // Bit 1 of SetsEnabled decides: 2 and 0xFFFFFFFF give state 2, while 1 or a missing value gives
  // 1. With SETs disabled, boot support is 0 and no boot event is raised. With them enabled, an
  // unusable boot variable costs boot support and raises one event, but leaves remoteSetsEnabled
  // at 2. Without EISA both switches are off, even with good variables, and a different event is
  // raised.
  const Case cases[] = {
      {"usable", true, 2, "00", "00 00 00 01", 2, 1, 0, 0},
      {"other bits of SetsEnabled", true, 0xFFFFFFFF, "00", "00 00 00 7f", 2, 1, 0, 0},
      {"SETs disabled", true, 1, "00", "00 00 00 01", 1, 0, 0, 0},
      {"no SetsEnabled value", true, std::nullopt, "00", "00 00 00 01", 1, 0, 0, 0},
      {"no boot table", true, 2, std::nullopt, "00 00 00 01", 2, 0, 1, 0},
      {"no boot control", true, 2, "00", std::nullopt, 2, 0, 1, 0},
      {"boot control byte 3 is 0", true, 2, "00", "01 01 01 00 01", 2, 0, 1, 0},
      {"boot control without byte 3", true, 2, "00", "01 01 01", 2, 0, 1, 0},
      {"boot control past its room", true, 2, "00", longValue, 2, 0, 1, 0},
      {"no EISA configuration", false, 2, "00", "00 00 00 01", 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The event counts below are compared as totals, so a row must not inherit events or records
    // from the row before it.
    Fresh();
    Json m = c.eisa ? EisaMachine() : VendorMachine();
    if (c.setsEnabled) m["registry"] = SetsEnabledText(*c.setsEnabled);
    // Starting from an empty object makes sure that a variable the row leaves out is really
    // absent, whatever the vendor machine brings along.
    m["firmware_variables"] = Json::object();
    if (c.bootTable) m["firmware_variables"]["ZTTBT1"] = {{"hex", *c.bootTable}};
    if (c.bootControl) m["firmware_variables"]["ZTHUV"] = {{"hex", *c.bootControl}};
    LoadAndCollect(m);
    // The argument has to agree with the machine just loaded: 1 with an EISA configuration, 0
    // without one.
    ASSERT_EQ(mvx::ReadMorvexSystemBoard(c.eisa ? 1 : 0), 0u);
    EXPECT_EQ(mvx::gSystemBoard->remoteSetsEnabled, c.remoteSets);
    EXPECT_EQ(mvx::gSystemBoard->remoteBootSupport, c.remoteBoot);
    EXPECT_EQ(EventCount(mvx::evt::kBootVariablesMissing), c.bootEvents);
    EXPECT_EQ(EventCount(mvx::evt::kSystemBoardWithoutEisa), c.isaEvents);
  }
}

TEST_F(SystemBoard, FormFactorAndDiagnosticsState) {
  struct Case {
    const char* what;
    std::optional<std::string> entry7, formVariable, csm;  // entry 7, ZTHCIM, ZTHCSM
    uint8_t formFactor, kestrelState;
  };
  // The ROM code is byte 2 of entry 7 and maps through a table, not by adding one: 3 gives 4, but
  // 4 and 5 both give 5, and 6 gives 6. Bit 0 of the first ZTHCIM byte overrides it with 7; 0xfe
  // has that bit clear and a five-byte value is ignored. kestrelState is 2 when byte 0 of entry 7
  // has bit 0x04 or when ZTHCSM holds a date. Bytes 1 to 3 of ff mean no date, while zeros still
  // count as one.
  const Case cases[] = {
      {"nothing known", {}, {}, {}, 1, 1},
      {"ROM code 0", "00 00 00", {}, {}, 1, 1},
      {"ROM code 3", "00 00 03", {}, {}, 4, 1},
      {"ROM code 4", "00 00 04", {}, {}, 5, 1},
      {"ROM code 5", "00 00 05", {}, {}, 5, 1},
      {"ROM code 6", "00 00 06 00 00 00 00 00 00 00 00", {}, {}, 6, 1},
      {"marked 7 whatever entry 7 says", "00 00 03", "01 00 00 00", {}, 7, 1},
      {"marked 7 without entry 7", {}, "01", {}, 7, 1},
      {"variable without the mark", "00 00 06", "fe 00 00 00", {}, 6, 1},
      {"variable longer than its room", "00 00 06", "01 00 00 00 00", {}, 6, 1},
      {"ROM diagnostics", "04 00 02", {}, {}, 3, 2},
      {"other flags of entry 7", "fb 00 02", {}, {}, 3, 1},
      {"entry 7 without its form factor byte", "04", {}, {}, 1, 2},
      {"diagnostics date", {}, {}, "00 03 0f 5f 00 00", 1, 2},
      {"diagnostics date of the ROM", {}, {}, "00 00 00 00 00 00", 1, 2},
      {"no diagnostics date stored", {}, {}, "00 ff ff ff 00 00", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = EisaMachine();
    m["firmware_variables"] = Json::object();
    if (c.entry7) m["rom"]["system_info"] = Json::array({SysInfo(7, *c.entry7)});
    if (c.formVariable) m["firmware_variables"]["ZTHCIM"] = {{"hex", *c.formVariable}};
    if (c.csm) m["firmware_variables"]["ZTHCSM"] = {{"hex", *c.csm}};
    LoadAndCollect(m);
    ASSERT_EQ(mvx::ReadMorvexSystemBoard(1), 0u);
    EXPECT_EQ(mvx::gSystemBoard->formFactor, c.formFactor);
    EXPECT_EQ(mvx::gSystemBoard->kestrelState, c.kestrelState);
  }
}

TEST_F(SystemBoard, EntrySevenOfAnEarlierCollectionIsNotKept) {
  // An earlier collection in this process kept an entry 7 that the ROM no
  // longer has.
  std::fill(std::begin(mvx::mvxSystemInfo), std::end(mvx::mvxSystemInfo), 0xAA);
  // This machine has no system_info, so nothing in the new collection overwrites the filler; the
  // area has to be cleared explicitly.
  LoadAndCollect(EisaMachine());
  ASSERT_EQ(mvx::ReadMorvexSystemBoard(1), 0u);
  EXPECT_EQ(mvx::gSystemBoard->formFactor, 1);
  EXPECT_EQ(mvx::gSystemBoard->kestrelState, 1);
  // The check starts at the offset of entry 7. Bytes before it belong to other content of the
  // buffer and are not part of this rule.
  for (uint32_t i = mvx::kSysInfoSystemBoardAt; i < sizeof mvx::mvxSystemInfo; ++i)
    EXPECT_EQ(mvx::mvxSystemInfo[i], 0) << i;
}

TEST_F(SystemBoard, CmosFlagState) {
  // Bit 7 alone decides. 0xFF and 0x7F differ just in that bit and give 2 and 3, and the same
  // holds for 0x80 and 0x00.
  for (const auto& [flags, state] : {std::pair{0x80, 2}, std::pair{0xFF, 2}, std::pair{0x7F, 3},
                                     std::pair{0x00, 3}}) {
    Fresh();
    Json m = EisaMachine();
    m["cmos"]["registers"] = {{"0x28", flags}};
    LoadAndCollect(m);
    ASSERT_EQ(mvx::ReadMorvexSystemBoard(1), 0u);
    EXPECT_EQ(mvx::gSystemBoard->cmosFlagState, state) << flags;
  }
}

TEST_F(SystemBoard, AllocationFailureStopsTheReaders) {
  LoadAndCollect(EisaMachine());
  // Set after the collection, which needs its own allocations. From here on the readers must
  // return the error and leave their global record pointer null.
  FailAllocationsAfter(0);
  EXPECT_EQ(mvx::ReadMorvexSystemBoard(1), plat::kErrorNotEnoughMemory);
  EXPECT_EQ(mvx::gSystemBoard, nullptr);
  EXPECT_EQ(mvx::ReadMorvexSecurityFeatures(), plat::kErrorNotEnoughMemory);
  EXPECT_EQ(mvx::gSecurity, nullptr);
  // This result follows from the failure above: the asset reader fills a field of the security
  // record, and with gSecurity null it returns 1.
  EXPECT_EQ(mvx::ReadMorvexAssetMgmt(), 1u);
  // Ends the injected fault, so allocations made after this test do not fail.
  sim::FaultClear();
}

// ---- supported security features ----

class SecurityFeatures : public boardtest::BoardMachine {};

TEST_F(SecurityFeatures, SupportedMask) {
  struct Case {
    const char* what;
    uint32_t machineType;
    const char* romDate;
    std::optional<std::string> entry5;
    uint32_t mask;
  };
  // ROM entry 5 takes precedence over both the type table and the ROM date, and is read low byte
  // first: 1b 03 40 80 becomes 0x8040031B. Without it the table row applies, and a ROM dated
  // before 05/15/90 keeps just bits 0 and 1, so 0x1B becomes 0x03 on 05/14/90 but stays whole on
  // 05/15/90. A type with no row gets 0x1F regardless of the date. The end row must stop the
  // search rather than match, even for type 0.
  const Case cases[] = {
      {"entry 5 wins", 0x53, "06/26/92", "1b 00 00 00", 0x1B},
      {"entry 5 on an old ROM", 0x53, "03/01/90", "1c 00 00 00", 0x1C},
      {"entry 5 of one byte", 0x31, "06/26/92", "01", 0x01},
      {"entry 5's four bytes, low byte first", 0x53, "06/26/92", "1b 03 40 80", 0x8040031B},
      {"table row", 0x53, "06/26/92", {}, 0x0F},
      {"table row, ROM before 05/15/90", 0x53, "03/01/90", {}, 0x03},
      {"table row, ROM of 05/15/90", 0x62, "05/15/90", {}, 0x1B},
      {"table row, ROM of 05/14/90", 0x62, "05/14/90", {}, 0x03},
      {"type 0x38", 0x38, "06/26/92", {}, 0x0B},
      {"type 0x38, ROM before 05/15/90", 0x38, "03/01/90", {}, 0x03},
      {"last row", 0x67, "06/26/92", {}, 0x1B},
      {"row without features", 0x31, "06/26/92", {}, 0x00},
      {"type not in the table", 0x99, "06/26/92", {}, 0x1F},
      {"type 0x01, not in the table: the end row is no match", 0x01, "06/26/92", {}, 0x1F},
      {"type not in the table, old ROM", 0x99, "01/01/89", {}, 0x1F},
      {"type 0 is the end row, not a row", 0x00, "06/26/92", {}, 0x1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = VendorMachine(c.romDate);
    // Without this entry the lookup falls back to the machine type table, which is what the rows
    // with an empty entry5 exercise.
    if (c.entry5) m["rom"]["system_info"] = Json::array({SysInfo(5, *c.entry5)});
    LoadAndCollect(m);
    EXPECT_EQ(mvx::GetSecurityFeaturesSupported(c.machineType), c.mask);
  }
}

TEST_F(SecurityFeatures, CmosFeaturesFollowTheSupportedMask) {
  struct Case {
    const char* what;
    const char* machineType;
    const char* romDate;
    const char* cmos13;
    const char* cmos2c;
    std::array<uint8_t, 5> features;
  };
  // A feature reports 3 when the mask supports it and its CMOS bit is set, otherwise 2. Features 1
  // to 4 use bits 0 to 3 of register 0x13 and feature 5 uses bit 0x20 of register 0x2C. The mask
  // bits are ordered differently: bit 3 stands for feature 3, bit 4 for feature 4 and bit 2 for
  // feature 5. So 0x0F leaves out feature 4 and 0x1B leaves out feature 5.
  const Case cases[] = {
      // Mask 0x0F cut to 0x03 by the date: features 3 and 5 report 2 whatever
      // CMOS 0x13 holds.
      {"0x53 on a ROM of 03/01/90", "0x53", "03/01/90", "0x0F", "0x20", {3, 3, 2, 2, 2}},
      {"0x53 on a newer ROM", "0x53", "06/26/92", "0x0F", "0x20", {3, 3, 3, 2, 3}},
      {"type not in the table, all bits", "0x99", "06/26/92", "0x0F", "0x20", {3, 3, 3, 3, 3}},
      {"type not in the table, some bits", "0x99", "06/26/92", "0x05", "0xDF", {3, 2, 3, 2, 2}},
      {"0x62: mask 0x1B", "0x62", "06/26/92", "0xFF", "0xFF", {3, 3, 3, 3, 2}},
      {"0x31: nothing supported", "0x31", "06/26/92", "0xFF", "0xFF", {2, 2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = VendorMachine(c.romDate);
    // No ROM entry 5 is given, so the mask comes from the machine type in register 0x24 and the
    // ROM date.
    m["cmos"]["registers"] = {{"0x24", c.machineType}, {"0x13", c.cmos13}, {"0x2C", c.cmos2c}};
    LoadAndCollect(m);
    ASSERT_EQ(mvx::ReadMorvexSecurityFeatures(), 0u);
    // No peripheral chip answers (port 0xC94 reads 0xFF): features 6 to 10
    // are 2.
    RecordImage image(mvx::SecurityRecord_desc);
    image.Set("feature1", c.features[0])
        .Set("feature2", c.features[1])
        .Set("feature3", c.features[2])
        .Set("feature4", c.features[3])
        .Set("feature5", c.features[4])
        .Set("feature6", 2)
        .Set("feature7", 2)
        .Set("feature8", 2)
        .Set("feature9", 2)
        .Set("feature10", 2);
    EXPECT_TRUE(image.Matches(mvx::gSecurity));
  }
}

// ---- the peripheral chip ----

// Ports of a chip whose index register at 0xC94 starts at `index` with the
// bits `writable`, and data ports selected by its low nibble.
Json ChipPorts(const char* index, const char* writable) {
  // A write changes just the writable bits. With index 0xA7, writing 0xA4 reads back as 0xA4 if
  // 0x0F is writable, but as 0xA7 if 0xF0 is, and the chip probe depends on that difference.
  return Json{{"0xC94", {{"latch", index}, {"writable", writable}}}};
}
// Makes the value of one port depend on the register last selected through another. The keys are
// register numbers, so "3" answers while the low nibble of the index port is 3.
void Indexed(Json& ports, const char* port, const char* by, Json values) {
  ports[port] = {{"indexed_by", by}, {"values", std::move(values)}};
}

// Returns the writes to the two index ports in the order they were made. Comparing the list proves
// both which registers were selected and that no further selection took place.
std::vector<std::pair<uint32_t, uint32_t>> IndexWrites(const machine::Machine& m) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // Held in a local so that the port_writes array referred to by the loop lives until the loop
  // ends.
  const auto state = m.ExportState();
  for (const auto& w : state.at("port_writes")) {
    const auto port = w.at(0).get<uint32_t>();
    if (port == mvx::kPortChipIndex || port == mvx::kPortChipIndex2) out.emplace_back(port, w.at(1).get<uint32_t>());
  }
  return out;
}

TEST_F(SecurityFeatures, PeripheralChipType) {
  struct Case {
    const char* what;
    uint16_t product;
    Json ports;
    uint8_t type;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
  };
  // Three board numbers settle the type without touching the ports, hence their empty write lists.
  // For other boards an index port reading 0xFF or 0xBC means no chip, again without a write.
  // Otherwise the probe keeps the high nibble and writes 4 into the low one, 0xA7 becoming 0xA4.
  // If that reads back the chip is type 4, if not it is type 3.
  const Case cases[] = {
      {"board 0x1201", 0x1201, ChipPorts("0x20", "0x0F"), 1, {}},
      {"board 0x0101", 0x0101, Json::object(), 1, {}},
      {"board 0x0401", 0x0401, Json::object(), 2, {}},
      {"nothing on the index port", 0x1501, Json::object(), 0, {}},
      {"index port reads 0xBC", 0x1501, ChipPorts("0xBC", "0x0F"), 0, {}},
      {"index takes the probe", 0x1501, ChipPorts("0xA7", "0x0F"), 4, {{0xC94, 0xA4}}},
      {"index keeps its low nibble", 0x1501, ChipPorts("0xA7", "0xF0"), 3, {{0xC94, 0xA4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = VendorMachine();
    m["ports"] = c.ports;
    LoadAndCollect(m);
    EXPECT_EQ(mvx::GetPeripheralAsicType(c.product), c.type);
    EXPECT_EQ(IndexWrites(*machine_), c.writes);
  }
}

// Features 6 to 8 come from data port 0xC9B or 0xDC9B, features 9 and 10 from bit 0 of ports 0xC98
// and 0xC99 with register 3 selected. Port 0xC9A is the status that can hide them. As with the
// CMOS features, 3 means set and 2 means clear, hidden or not read.
TEST_F(SecurityFeatures, ChipFeatures) {
  struct Case {
    const char* what;
    const char* board;
    Json ports;
    std::array<uint8_t, 5> features;  // 6 to 10
    std::vector<std::pair<uint32_t, uint32_t>> writes;
  };
  std::vector<Case> cases;
  {
    // Type 1: feature 6 in register 1, feature 7 behind the second index,
    // feature 10 read whatever the status says.
    Json p = ChipPorts("0x50", "0x0F");
    Indexed(p, "0xC9B", "0xC94", {{"0", 0}, {"1", 1}, {"2", 0}});
    p["0xDC94"] = {{"latch", "0x3A"}, {"writable", "0x0F"}};
    Indexed(p, "0xDC9B", "0xDC94", {{"1", 1}});
    Indexed(p, "0xC9A", "0xC94", {{"3", "0x03"}});
    Indexed(p, "0xC98", "0xC94", {{"3", 1}});
    Indexed(p, "0xC99", "0xC94", {{"3", 1}});
    // Each selection keeps the high nibble of its index port: 0x50 becomes 0x51, 0x52 and 0x53,
    // and 0x3A on the second port becomes 0x31. Status 0x03 hides feature 9 although port 0xC98
    // reads 1; feature 10 is still reported.
    cases.push_back({"type 1", "MVX1201", p, {3, 3, 2, 2, 3},
                     {{0xC94, 0x51}, {0xDC94, 0x31}, {0xC94, 0x52}, {0xC94, 0x53}}});
  }
  {
    // Type 2 without the second index register: feature 7 is not read.
    Json p = ChipPorts("0x50", "0x0F");
    Indexed(p, "0xC9B", "0xC94", {{"0", 1}, {"1", 0}, {"2", 1}});
    Indexed(p, "0xC9A", "0xC94", {{"3", "0x00"}});
    Indexed(p, "0xC98", "0xC94", {{"3", 1}});
    Indexed(p, "0xC99", "0xC94", {{"3", 0}});
    // The write list has no entry for 0xDC94: with nothing answering there, no register is
    // selected behind it and feature 7 stays 2.
    cases.push_back({"type 2", "MVX0401", p, {3, 2, 3, 3, 2},
                     {{0xC94, 0x50}, {0xC94, 0x52}, {0xC94, 0x53}}});
  }
  {
    // Type 2 with the second index register: its high nibble is kept.
    Json p = ChipPorts("0x50", "0x0F");
    Indexed(p, "0xC9B", "0xC94", {{"0", 0}, {"2", 0}});
    p["0xDC94"] = {{"latch", "0x3A"}, {"writable", "0x0F"}};
    Indexed(p, "0xDC9B", "0xDC94", {{"0", 1}});
    Indexed(p, "0xC9A", "0xC94", {{"3", "0x02"}});
    Indexed(p, "0xC98", "0xC94", {{"3", 0}});
    Indexed(p, "0xC99", "0xC94", {{"3", 1}});
    // Status bit 0x02 is set and feature 10 is still 3, so type 2 ignores that bit just as type 1
    // does.
    cases.push_back({"type 2 with the second index", "MVX0401", p, {2, 3, 2, 2, 3},
                     {{0xC94, 0x50}, {0xDC94, 0x30}, {0xC94, 0x52}, {0xC94, 0x53}}});
  }
  {
    // Type 4: feature 7 in register 1; feature 10 hidden by status bit 0x02.
    Json p = ChipPorts("0x20", "0x0F");
    Indexed(p, "0xC9B", "0xC94", {{"0", 0}, {"1", 1}, {"2", 1}});
    Indexed(p, "0xC9A", "0xC94", {{"3", "0x02"}});
    Indexed(p, "0xC98", "0xC94", {{"3", 1}});
    Indexed(p, "0xC99", "0xC94", {{"3", 1}});
    // The first write, 0x24, is the probe. It leaves 4 in the low nibble, so register 0 has to be
    // selected anew with 0x20 before the first read.
    cases.push_back({"type 4", "MVX1501", p, {2, 3, 3, 3, 2},
                     {{0xC94, 0x24}, {0xC94, 0x20}, {0xC94, 0x21}, {0xC94, 0x22}, {0xC94, 0x23}}});
  }
  {
    // Type 3 (bit 2 of the index cannot be set): register 1 reading 2 means
    // no feature 7; feature 9 hidden by status bit 0x01.
    Json p = ChipPorts("0x20", "0x0B");
    // With 0x0B writable, the probe's 0x24 reads back as 0x20, which makes this type 3. Register 1
    // must have bit 1 and bit 0 both considered: 2 has bit 0 clear, so feature 7 is 2.
    Indexed(p, "0xC9B", "0xC94", {{"0", 1}, {"1", 2}, {"2", 1}});
    Indexed(p, "0xC9A", "0xC94", {{"3", "0x01"}});
    Indexed(p, "0xC98", "0xC94", {{"3", 1}});
    Indexed(p, "0xC99", "0xC94", {{"3", 1}});
    cases.push_back({"type 3", "MVX1501", p, {3, 2, 3, 2, 3},
                     {{0xC94, 0x24}, {0xC94, 0x20}, {0xC94, 0x21}, {0xC94, 0x22}, {0xC94, 0x23}}});
  }
  {
    // Type 3 with register 1 reading 3: feature 7 is its bit 0.
    Json p = ChipPorts("0x20", "0x0B");
    Indexed(p, "0xC9B", "0xC94", {{"0", 0}, {"1", 3}, {"2", 0}});
    Indexed(p, "0xC9A", "0xC94", {{"3", "0x03"}});
    // Ports 0xC98 and 0xC99 are left undefined because status 0x03 hides features 9 and 10
    // whatever they would read.
    cases.push_back({"type 3, register 1 of 3", "MVX1501", p, {2, 3, 2, 2, 2},
                     {{0xC94, 0x24}, {0xC94, 0x20}, {0xC94, 0x21}, {0xC94, 0x22}, {0xC94, 0x23}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = EisaMachine(c.board);
    m["ports"] = c.ports;
    LoadAndCollect(m);
    ASSERT_EQ(mvx::ReadMorvexSecurityFeatures(), 0u);
    const mvx::SecurityRecord& r = *mvx::gSecurity;
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ((std::array<uint8_t, 5>{r.feature6, r.feature7, r.feature8, r.feature9, r.feature10}),
              c.features);
    EXPECT_EQ(IndexWrites(*machine_), c.writes);
  }
}

// ---- the asset text ----

TEST_F(SecurityFeatures, AssetText) {
  struct Case {
    const char* what;
    const char* romDate;
    Json asset;  // null: the firmware has no asset service
    bool failRequest;
    mvx::Status result;
    std::string text;
    uint64_t calls;
  };
  // The asset service is asked from a ROM date of 06/26/92 on; an older ROM is a success with
  // empty text and no request. The copy is limited by both the length byte and the 16 characters
  // of the field, so lengths 19, 20 and 255 all give 16 characters and length 3 gives ABC. A
  // missing service or a failed request returns 1 after one call and leaves the text empty.
  const Case cases[] = {
      {"text", "06/26/92", {{"text", "ASSET-0042"}}, false, 0, "ASSET-0042", 1},
      {"ROM before 06/26/92", "06/25/92", {{"text", "ASSET-0042"}}, false, 0, "", 0},
      {"no asset service", "06/26/92", nullptr, false, 1, "", 1},
      {"request fails", "06/26/92", {{"text", "ASSET-0042"}}, true, 1, "", 1},
      {"19 characters", "06/26/92", {{"text", "ABCDEFGHIJKLMNOPQRS"}}, false, 0, "ABCDEFGHIJKLMNOP", 1},
      {"length byte 20", "06/26/92", {{"text", "ABCDEFGHIJKLMNOPQRS"}, {"length", 20}}, false, 0,
       "ABCDEFGHIJKLMNOP", 1},
      {"length byte 255", "06/26/92", {{"text", "ABCDEFGHIJKLMNOPQRS"}, {"length", 255}}, false, 0,
       "ABCDEFGHIJKLMNOP", 1},
      {"length byte shorter than the text", "06/26/92", {{"text", "ABCDEF"}, {"length", 3}}, false, 0,
       "ABC", 1},
      {"length byte 0", "06/26/92", {{"text", "ABCDEF"}, {"length", 0}}, false, 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = VendorMachine(c.romDate);
    // A null asset is left out instead of being stored as a null key, since absence is what stands
    // for firmware without the service.
    if (!c.asset.is_null()) m["asset"] = c.asset;
    if (c.failRequest) m["faults"] = Json::array({{{"ioctl", "0x000720C0"}, {"status", "0xC0000001"}}});
    LoadAndCollect(m);
    // Must come first: it creates the record that the asset reader writes its text into.
    ASSERT_EQ(mvx::ReadMorvexSecurityFeatures(), 0u);
    // Sampled after the features are read, so the difference counts the asset reader's own
    // requests.
    const uint64_t before = sim::Counters().requestsByCode[mvx::HLTH_ROM_CALL];
    EXPECT_EQ(mvx::ReadMorvexAssetMgmt(), c.result);
    EXPECT_EQ(sim::Counters().requestsByCode[mvx::HLTH_ROM_CALL] - before, c.calls);
    RecordImage image(mvx::SecurityRecord_desc);
    image.Text("assetText", c.text);
    // This machine sets no feature bits and has no chip, so all ten are 2. Checking them shows
    // that the asset text did not spill into neighbouring fields.
    for (const char* f : {"feature1", "feature2", "feature3", "feature4", "feature5", "feature6",
                          "feature7", "feature8", "feature9", "feature10"})
      image.Set(f, 2);
    EXPECT_TRUE(image.Matches(mvx::gSecurity));
  }
}

TEST_F(SecurityFeatures, AssetTextNeedsTheSecurityRecord) {
  Json m = VendorMachine();
  m["asset"] = {{"text", "ASSET"}};
  LoadAndCollect(m);
  EXPECT_EQ(mvx::ReadMorvexAssetMgmt(), 1u);
  // The missing record is noticed before the firmware is asked, so no request is spent on text
  // that has nowhere to go.
  EXPECT_EQ(sim::Counters().requestsByCode[mvx::HLTH_ROM_CALL], 0u);
}

// ---- the form factor SET ----

class FormFactorSet : public boardtest::BoardMachine {
 protected:
  static constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\System\\Component\\SystemBoard";

  // A stored record whose every byte tells it apart, with form factor 3.
  static std::vector<uint8_t> StoredRecord(size_t size = sizeof(mvx::SystemBoardRecord)) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    // The modulo keeps the index inside records made shorter than the structure, such as the one
    // of 100 bytes; for a full-sized record it changes nothing.
    bytes[offsetof(mvx::SystemBoardRecord, formFactor) % size] = 3;
    return bytes;
  }
  static std::optional<std::vector<uint8_t>> Stored() {
    const auto v = sim::RegistryGetValue(kKey, "SystemBoard");
    if (!v) return std::nullopt;
    return v->data;
  }
};

TEST_F(FormFactorSet, ThroughTheDispatcher) {
  struct Case {
    const char* what;
    uint8_t valueType;
    int32_t value;
    std::optional<size_t> storedSize;  // none: no stored record
    Json faults;
    const char* writeStatus;  // of ZTHCIM, or null
    uint32_t result;
    std::optional<uint8_t> storedCode;  // none: the record is unchanged
    std::string variable;              // ZTHCIM afterwards
  };
  const std::string before = "05000000";
  const Json none = Json::array();
  // Integers 2 to 7 are accepted, and the stored record must be exactly 281 bytes. These checks
  // come before any write, so a refusal leaves both places alone. The variable starts as 05000000
  // to show that it is replaced whole: 7 writes 01000000 and other codes 00000000, where changing
  // bit 0 alone would leave 04 or 05. The variable is written before the record, so a refused
  // variable write leaves the record unchanged too.
  const Case cases[] = {
      {"7 marks the variable", mvx::kAsnInteger, 7, 281, none, nullptr, mvx::kSetDone, 7, "01000000"},
      {"2", mvx::kAsnInteger, 2, 281, none, nullptr, mvx::kSetDone, 2, "00000000"},
      {"6", mvx::kAsnInteger, 6, 281, none, nullptr, mvx::kSetDone, 6, "00000000"},
      {"8 is refused", mvx::kAsnInteger, 8, 281, none, nullptr, mvx::kSetRefused, {}, before},
      {"1 is refused", mvx::kAsnInteger, 1, 281, none, nullptr, mvx::kSetRefused, {}, before},
      {"negative", mvx::kAsnInteger, -7, 281, none, nullptr, mvx::kSetRefused, {}, before},
      {"not an integer", mvx::kAsnOctetString, 5, 281, none, nullptr, mvx::kSetRefused, {}, before},
      {"no stored record", mvx::kAsnInteger, 5, {}, none, nullptr, mvx::kSetRefused, {}, before},
      {"stored record of another size", mvx::kAsnInteger, 5, 100, none, nullptr, mvx::kSetRefused, {},
       before},
      {"stored record too long", mvx::kAsnInteger, 5, 300, none, nullptr, mvx::kSetRefused, {}, before},
      {"variable write refused", mvx::kAsnInteger, 5, 281, none, "0x86", mvx::kSetRefused, {}, before},
      {"driver cannot be opened", mvx::kAsnInteger, 5, 281,
       Json::array({{{"open", "\\Device\\MvxHlth"}, {"status", "0xC0000034"}, {"skip", 1}}}), nullptr,
       mvx::kSetRefused, {}, before},
      // The variable already holds the new code when the record cannot be
      // written back.
      {"record write fails", mvx::kAsnInteger, 7, 281,
       Json::array({{{"registry", "set"}, {"path", "SYSTEM\\Morvex\\System\\Component\\SystemBoard"},
                     {"status", 5}}}),
       nullptr, mvx::kSetRefused, {}, "01000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = EisaMachine();
    m["firmware_variables"]["ZTHCIM"] = {{"hex", before}};
    if (c.writeStatus != nullptr) m["firmware_variables"]["ZTHCIM"]["write_status"] = c.writeStatus;
    m["faults"] = c.faults;
    // Loads without collecting: the handler works on the record stored in the registry, which the
    // test supplies itself below.
    Load(m);
    std::vector<uint8_t> stored;
    if (c.storedSize) {
      stored = StoredRecord(*c.storedSize);
      sim::RegistryPut(kKey, {"SystemBoard", plat::kRegBinary, stored});
    }
    mvx::SubServiceState().store(mvx::kStateStarted);

    mvx::SetValue value{};
    value.valueType = c.valueType;
    const std::string text = std::to_string(c.value);
    if (c.valueType == mvx::kAsnInteger) {
      value.intValue = c.value;
    } else {
      // The octets point into text, which has to outlive the dispatcher call. The row uses "5", a
      // code that would be accepted as an integer, so the refusal is due to the type.
      value.octets = reinterpret_cast<const uint8_t*>(text.data());
      value.octetLength = static_cast<uint32_t>(text.size());
    }
    const uint32_t instanceIds[] = {2, 1};
    const mvx::SetInstance instance{2, instanceIds};
    EXPECT_EQ(SubServiceSetData(mvx::kSetFormFactor, &instance, &value), c.result);

    // With no stored record this is empty and compares equal to a missing registry value, so the
    // SET must not create a record. On success just the form factor byte may differ.
    std::vector<uint8_t> expected = stored;
    if (c.storedCode) expected[offsetof(mvx::SystemBoardRecord, formFactor)] = *c.storedCode;
    EXPECT_EQ(Stored().value_or(std::vector<uint8_t>{}), expected);
    EXPECT_EQ(Variable("ZTHCIM"), c.variable);
    // A refused SET logs exactly one event whatever the cause, and a completed one logs none.
    EXPECT_EQ(EventCount(mvx::evt::kSetHandlerFailed), c.result == mvx::kSetDone ? 0u : 1u);
  }
}

}  // namespace
