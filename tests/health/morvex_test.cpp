// Machine identity, ROM date comparison, the ROM's system information table
// and the diagnostics date.
#include "health/agent_state.h"
#include "health/inventory_state.h"
#include "health/morvex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "health/base.h"
#include "health/isainfo.h"
#include "health/records/sysboard.h"
#include "tests/support/firmware_fixture.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/registry_control.h"

namespace {

using isatest::FirmwareTest;

// The signature is six bytes in the simulated ROM, compared exactly and with regard to case.
class MachineIdentity : public FirmwareTest {};

TEST_F(MachineIdentity, OnlyTheExactSignatureIsTheVendors) {
  struct Case {
    // A std::string with an explicit length, because one case holds a zero byte in the middle that
    // a C string would be cut at.
    std::string bytes;
    uint8_t expected;
  };
  const Case cases[] = {
      {"MORVEX", 1},
      {"MORVEXX", 1},  // the seventh byte is not looked at
      {"Morvex", 0},
      {"MORVE", 0},
      {std::string("MORVE\0X", 7), 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    // Wiped before each case: a shorter text would otherwise be completed by what the previous
    // case left behind it.
    std::fill_n(firmware->memory.begin() + mvx::kRomSignatureAddress, 7, 0);
    firmware->PutText(mvx::kRomSignatureAddress, c.bytes);
    EXPECT_EQ(mvx::MorvexMachine(), c.expected) << c.bytes;
  }
}

TEST_F(MachineIdentity, AnUnreadableSignatureIsNotTheVendors) {
  firmware->PutText(mvx::kRomSignatureAddress, "MORVEX");
  // The text itself is right and its third byte cannot be read, so the 0 comes from the failed
  // read and not from a mismatch.
  firmware->unreadable = mvx::kRomSignatureAddress + 2;
  EXPECT_EQ(mvx::MorvexMachine(), 0);
}

// The result is 1 when the ROM date is the given day or later, and 0 when it is earlier. Year
// decides first, then month, then day: 06/26/92 is before 1/1/93 although its month and day are
// larger.
TEST(RomDate, ComparesTwoDigitFieldsYearFirst) {
  struct Case {
    const char* date;
    int month, day, year;
    int expected;
  };
  const Case cases[] = {
      {"06/26/92", 6, 26, 92, 1},  // the same day
      {"06/26/92", 6, 27, 92, 0},
      {"06/26/92", 6, 25, 92, 1},
      {"06/26/92", 7, 1, 92, 0},   // month before day
      {"06/26/92", 5, 30, 92, 1},
      {"06/26/92", 1, 1, 93, 0},   // year before month
      {"06/26/92", 12, 31, 91, 1},
      {"01/01/00", 1, 1, 92, 0},   // no century: 00 is before 92
      {"01/01/00", 12, 31, 92, 0},
      {"05/15/90", 5, 15, 90, 1},
      {"06/26", 6, 26, 0, 1},      // a short text: the missing year reads 0
      {"06/26", 6, 26, 1, 0},
      {"", 0, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mvx::CheckRomDate(c.date, c.month, c.day, c.year), c.expected)
        << c.date << " vs " << c.month << "/" << c.day << "/" << c.year;
}

// Leading white space is skipped, a minus sign is taken, and digits are read up to the first other
// character or the given length. "12MHz" gives 12, "1995" with length 2 gives 19, and a text
// without leading digits gives 0. Values beyond 32 bits stop at the nearest limit instead of
// wrapping.
TEST(DecimalText, ReadsAsAtoiWithinItsLength) {
  struct Case {
    const char* text;
    size_t length;
    int32_t expected;
  };
  // 0x08 and 0x0E lie just outside the white space range 0x09 to 0x0D, so they end the number
  // before it starts. Those literals are split because a hex escape would otherwise take the 5 as
  // one more digit.
  const Case cases[] = {
      {"33", 16, 33},         {"3", 16, 3},          {"B1", 16, 0},
      {"12MHz", 16, 12},      {" 7", 16, 7},         {"-4", 16, -4},
      {"", 16, 0},            {"1995", 2, 19},       {"1995", 0, 0},
      {"99999999999", 16, INT32_MAX},               {"-99999999999", 16, INT32_MIN},
      {"\t\n\v\f\r5", 16, 5},  {"\x08" "5", 16, 0},   {"\x0E" "5", 16, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(mvx::DecimalValue(c.text, c.length), c.expected) << c.text;
}

// The ROM's system information table, laid at a chosen offset of the ROM
// segment: "!SIT" then the given raw entry bytes.
class SystemInfoTable : public FirmwareTest {
 protected:
  // The code finds the table through a word at kSysInfoPointer that holds its offset in the
  // segment. The entries follow directly after the four signature bytes.
  void Lay(uint16_t offset, const std::vector<uint8_t>& entries, const char* signature = "!SIT") {
    firmware->PutWord(mvx::kSysInfoPointer, offset);
    firmware->PutText(mvx::kSysInfoSegment + offset, signature);
    firmware->Put(mvx::kSysInfoSegment + offset + 4, entries);
  }
  // An entry is a type byte, a length byte and the data. The length counts the data alone, so
  // stepping to the next entry means moving on by length + 2.
  static std::vector<uint8_t> Entry(uint8_t type, std::vector<uint8_t> data) {
    data.insert(data.begin(), {type, static_cast<uint8_t>(data.size())});
    return data;
  }
  static std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  // Fetches `type` into a buffer of `room` bytes (of 300 filled with 0xEE).
  mvx::Status Fetch(uint8_t type, uint32_t room) {
    // length goes in as the room and comes out as the entry's own data length. The 0xEE fill lets
    // UntouchedFrom tell where the copy ended.
    buffer.fill(0xEE);
    length = room;
    return mvx::ReturnMorvexSystemInfo(type, buffer.data(), &length);
  }
  std::vector<uint8_t> Copied(size_t n) const { return {buffer.begin(), buffer.begin() + n}; }
  // Checks up to the end of the 300 bytes, well past the room given in most calls, so a write
  // beyond the room is noticed as well.
  bool UntouchedFrom(size_t n) const {
    return std::all_of(buffer.begin() + n, buffer.end(), [](uint8_t b) { return b == 0xEE; });
  }

  std::array<uint8_t, 300> buffer{};
  uint32_t length = 0;
};

// Entry 5 takes 2 + 4 = 6 bytes, so the search for 7 has to land 6 bytes further on. The second
// fetch has exactly the room it needs, and the last one runs into the closing type 0 entry and
// returns 1.
TEST_F(SystemInfoTable, FindsAnEntryAfterSteppingOverOthers) {
  Lay(0x1000, Join({Entry(5, {1, 2, 3, 4}), Entry(7, {0x70, 0x71, 0x72}), Entry(8, {9}), {0, 0}}));
  ASSERT_EQ(Fetch(7, 11), 0u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(Copied(3), (std::vector<uint8_t>{0x70, 0x71, 0x72}));
  EXPECT_TRUE(UntouchedFrom(3));
  ASSERT_EQ(Fetch(5, 4), 0u);
  EXPECT_EQ(Copied(4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(Fetch(6, 21), 1u);
  EXPECT_TRUE(UntouchedFrom(0));
}

TEST_F(SystemInfoTable, MissingTableOrEntryLeavesTheBufferUntouched) {
  struct Case {
    const char* what;
    const char* signature;
    std::vector<uint8_t> entries;
    uint8_t type;
  };
  // A type 0 entry ends the table even when it has a length: the entry 6 behind its four bytes is
  // not found. Type 0 cannot be asked for either, since the end is recognised before the type is
  // compared.
  const Case cases[] = {
      {"no signature", "!SIX", Entry(6, {1, 2}), 6},
      {"first entry of type 0, asking for 6", "!SIT", Join({{0, 4, 1, 2, 3, 4}, Entry(6, {1})}), 6},
      {"first entry of type 0, asking for 0", "!SIT", {0, 0}, 0},
      {"first entry of type 0, asking for 5", "!SIT", {0, 0}, 5},
      {"type not in the table", "!SIT", Join({Entry(5, {1}), {0, 0}}), 8},
  };
  for (const Case& c : cases) {
    Lay(0x2000, c.entries, c.signature);
    EXPECT_EQ(Fetch(c.type, 21), 1u) << c.what;
    // length is written only on success, so after a miss it still holds the room that was passed
    // in.
    EXPECT_EQ(length, 21u) << c.what;
    EXPECT_TRUE(UntouchedFrom(0)) << c.what;
  }
}

// The returned length is what the entry claims, not what was copied: 80 with room for 21 reports
// 80 and copies 21. A caller must not take it as the number of valid bytes. The work buffer sets a
// second limit, 253 data bytes, whatever the room. A room of 0 succeeds and still reports the
// length.
TEST_F(SystemInfoTable, CopiesNoMoreThanTheRoomOrTheWorkBuffer) {
  struct Case {
    const char* what;
    uint8_t dataLength;
    uint32_t room;
    size_t copied;
  };
  const Case cases[] = {
      {"entry longer than the room", 80, 21, 21},
      {"entry shorter than the room", 11, 21, 11},
      {"length byte past the work buffer", 255, 300, 253},
      {"length byte 254", 254, 300, 253},
      {"room of nothing", 40, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.dataLength);
    // Runs from 1 up to 255 without repeating, so a copy that is shifted or starts at the entry's
    // header bytes is noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    Lay(0x3000, Join({Entry(8, data), {0, 0}}));
    ASSERT_EQ(Fetch(8, c.room), 0u) << c.what;
    EXPECT_EQ(length, c.dataLength) << c.what;
    EXPECT_EQ(Copied(c.copied), std::vector<uint8_t>(data.begin(), data.begin() + c.copied)) << c.what;
    EXPECT_TRUE(UntouchedFrom(c.copied)) << c.what;
  }
}

TEST_F(SystemInfoTable, AnEntryRunningPastReadableMemoryIsNotCopied) {
  // The table sits at the top of the ROM; its entry claims more bytes than
  // the megabyte has.
  const uint16_t offset = 0xFFE0;
  // From 0xFFE0 the segment has 32 bytes left. Four go to the signature and two to the entry's
  // header, so 26 remain for the 200 bytes it claims. The entry counts as not found, and nothing
  // is copied.
  Lay(offset, {6, 200, 1, 2, 3});
  EXPECT_EQ(Fetch(6, 21), 1u);
  EXPECT_TRUE(UntouchedFrom(0));
  // The length byte comes from the ROM, so no read may be larger than the buffer it goes into.
  for (const auto& [address, size] : firmware->reads)
    EXPECT_LE(size, mvx::kSysInfoWorkBuffer) << "read at " << address;
}

// The limit ends the search in a table that has no type 0 entry. Fifteen fillers of type 1 put
// type 6 in sixteenth place, which is still found, and type 7 just behind it, which is not.
TEST_F(SystemInfoTable, LooksAtSixteenEntriesAtMost) {
  std::vector<uint8_t> entries;
  for (int i = 0; i < 15; ++i) entries.insert(entries.end(), {1, 1, 0});
  Lay(0x4000, Join({entries, Entry(6, {0x66}), Entry(7, {0x77}), {0, 0}}));
  ASSERT_EQ(Fetch(6, 21), 0u);  // the sixteenth
  EXPECT_EQ(Copied(1), std::vector<uint8_t>{0x66});
  EXPECT_EQ(Fetch(7, 21), 1u);  // the seventeenth
}

TEST_F(SystemInfoTable, AFailedWorkBufferAllocationIsReturned) {
  Lay(0x1000, Join({Entry(6, {1}), {0, 0}}));
  // With 0 allowed, the very first allocation fails. The table is valid, so the error must be the
  // one returned, and not the 1 that means "not found".
  FailAllocationsAfter(0);
  EXPECT_EQ(Fetch(6, 21), plat::kErrorNotEnoughMemory);
  EXPECT_TRUE(UntouchedFrom(0));
}

// Covers both ways out, an entry found and a type that is missing, since the work buffer has to be
// released on either.
TEST_F(SystemInfoTable, KeepsNoBlockBehind) {
  Lay(0x1000, Join({Entry(6, {1}), {0, 0}}));
  const uint64_t before = sim::HeapLiveBlocks();
  ASSERT_EQ(Fetch(6, 21), 0u);
  EXPECT_EQ(Fetch(9, 21), 1u);
  EXPECT_EQ(sim::HeapLiveBlocks(), before);
}

class DiagnosticsDate : public FirmwareTest {};

// Byte 0 of the variable is not part of the date; month, day and two-digit year follow it. The
// result is the full year with its high byte first, then month, day and three zeros: 95 becomes
// 1995, or 0x07 0xCB. Years from 93 up are of the 1900s, lower ones of the 2000s, so 92 becomes
// 2092, or 0x08 0x2C.
TEST_F(DiagnosticsDate, FromTheVariableOrTheRomDate) {
  using Date = mvx::records::Bytes<7>;
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> zthcsm;  // absent: the variable does not exist
    const char* rom;
    Date expected;
    bool fails;
  };
  // Month 0 makes the ROM date stand in, and the 9, 9 after it are ignored. Three 0xFF bytes mean
  // no date and give zeros with success, as does a variable too short to hold one. Six bytes still
  // fit the room for the variable, seven do not, and that is a failure.
  const Case cases[] = {
      {"stored date 1995-03-15", std::vector<uint8_t>{1, 3, 15, 95, 1, 0}, "06/26/92",
       {0x07, 0xCB, 3, 15, 0, 0, 0}, false},
      {"ROM date stands for it", std::vector<uint8_t>{1, 0, 9, 9, 1, 0}, "11/07/93",
       {0x07, 0xC9, 11, 7, 0, 0, 0}, false},
      {"no date stored", std::vector<uint8_t>{1, 0xFF, 0xFF, 0xFF, 1, 0}, "11/07/93", {}, false},
      {"year 92 is of the 2000s", std::vector<uint8_t>{0, 12, 31, 92}, "", {0x08, 0x2C, 12, 31, 0, 0, 0},
       false},
      {"year 93 is of the 1900s", std::vector<uint8_t>{0, 1, 2, 93}, "", {0x07, 0xC9, 1, 2, 0, 0, 0}, false},
      {"year 0", std::vector<uint8_t>{0, 1, 2, 0}, "", {0x07, 0xD0, 1, 2, 0, 0, 0}, false},
      {"two of the three bytes 0xFF is a date", std::vector<uint8_t>{0, 0xFF, 0xFF, 1}, "",
       {0x07, 0xD1, 0xFF, 0xFF, 0, 0, 0}, false},
      {"too short to hold a date", std::vector<uint8_t>{1, 3, 15}, "11/07/93", {}, false},
      {"variable missing", std::nullopt, "11/07/93", {}, true},
      {"variable longer than its room", std::vector<uint8_t>(7, 1), "11/07/93", {}, true},
  };
  for (const Case& c : cases) {
    firmware->variables.clear();
    if (c.zthcsm) firmware->variables[mvx::kEvThermalSettings] = *c.zthcsm;
    // romDate is a global that the function reads, so it is emptied before the case's own text
    // goes in.
    std::memset(mvx::romDate, 0, sizeof mvx::romDate);
    std::strncpy(mvx::romDate, c.rom, mvx::kRomDateLength);
    Date date;
    // Filled with 0xAA so that the zeros expected after a failure or a missing date must have been
    // written by the call.
    date.fill(0xAA);
    const mvx::Status status = mvx::ReadKestrelROMDate(&date);
    EXPECT_EQ(status != 0, c.fails) << c.what;
    EXPECT_EQ(date, c.expected) << c.what;
  }
}

// The field lies at bytes 271 to 277 of the record. Everything around it has to keep its 0xAA,
// because the function gets a pointer into the middle of the caller's record.
TEST_F(DiagnosticsDate, FillsOnlyItsSevenBytesOfTheSystemBoardRecord) {
  firmware->variables[mvx::kEvThermalSettings] = {1, 3, 15, 95, 1, 0};
  mvx::SystemBoardRecord board;
  std::memset(&board, 0xAA, sizeof board);
  ASSERT_EQ(mvx::ReadKestrelROMDate(&board.kestrelRomDate), 0u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&board);
  const std::vector<uint8_t> date(bytes + 271, bytes + 278);
  EXPECT_EQ(date, (std::vector<uint8_t>{0x07, 0xCB, 3, 15, 0, 0, 0}));
  for (size_t i = 0; i < sizeof board; ++i)
    if (i < 271 || i >= 278) {
      EXPECT_EQ(bytes[i], 0xAA) << i;
    }
}

// The collection runs only on the vendor's machines.
class Collection : public FirmwareTest {
 protected:
  // system_ owns the key and hkey_base borrows it, so that init_base_info has a SYSTEM key to
  // write below.
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM",
                                      plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                      system_.put()),
              plat::kErrorSuccess);
    mvx::hkey_base = system_.get();
  }
  // The borrowed handle is cleared before its owner closes it, and the base class goes last.
  void TearDown() override {
    mvx::hkey_base = nullptr;
    system_.reset();
    FirmwareTest::TearDown();
  }
  plat::UniqueKey system_;
};

TEST_F(Collection, StopsBeforeAnythingOnAnotherVendorsMachine) {
  firmware->PutText(mvx::kRomSignatureAddress, "OTHERS");
  // A diskette drive is configured in CMOS, so there would be something to collect. The empty
  // floppy table below shows that the signature check comes before the collection.
  firmware->cmos[0x10] = 0x40;
  EXPECT_EQ(mvx::init_base_info(), 1u);
  EXPECT_EQ(mvx::isMorvexMachine, 0);
  const auto events = sim::EventLogEntries();
  // Exactly one event, checked before it is indexed: the refusal is logged as well as returned.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, mvx::evt::kNotVendorMachine);
  EXPECT_FALSE(sim::RegistryKeyExists("HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\System"));
  EXPECT_EQ(mvx::gFloppy_tbl[0], nullptr);
}

TEST_F(Collection, WritesTheStandardEquipmentOnTheVendorsMachine) {
  firmware->PutText(mvx::kRomSignatureAddress, "MORVEX");
  firmware->PutText(mvx::kRomDateAddress, "06/26/92");
  // The high half of this CMOS byte is the first diskette drive and the low half the second, so
  // only the second is present. It is stored as Floppy000 but keeps driveIndex 1: the value name
  // counts the drives found, the index tells the position. The 4 is stored as drive type 5.
  firmware->cmos[0x10] = 0x04;
  firmware->cmos[0x15] = 0x80;  // 640 KB
  firmware->cmos[0x16] = 0x02;
  // The second word of the BIOS port table at 0x400, with no port in the first. Unlike the
  // diskette drive, the port gets index 0, so serial ports are numbered in the order found and not
  // by their slot.
  firmware->PutWord(0x402, 0x2F8);
  ASSERT_EQ(mvx::init_base_info(), 0u);
  EXPECT_EQ(mvx::isMorvexMachine, 1);
  const std::string std = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\";
  const auto floppy = sim::RegistryGetValue(std + "Floppy", "Floppy000");
  ASSERT_TRUE(floppy);
  // The size is checked first because Matches gets a bare pointer and cannot tell how many bytes
  // are behind it.
  ASSERT_EQ(floppy->data.size(), mvx::FloppyRecord_desc.size);
  EXPECT_TRUE(isatest::RecordImage(mvx::FloppyRecord_desc)
                  .Set("driveIndex", 1)
                  .Set("driveType", 5)
                  .Matches(floppy->data.data()));
  const auto serial = sim::RegistryGetValue(std + "Serial", "Serial000");
  ASSERT_TRUE(serial);
  ASSERT_EQ(serial->data.size(), mvx::SerialRecord_desc.size);
  EXPECT_TRUE(isatest::RecordImage(mvx::SerialRecord_desc)
                  .Set("portIndex", 0)
                  .Set("ioAddress", 0x2F8)
                  .Matches(serial->data.data()));
  EXPECT_FALSE(sim::RegistryGetValue(std + "Serial", "Serial001"));
  for (const char* key : {"Memory", "ROM", "Keyboard", "Video", "CMOS"})
    EXPECT_FALSE(sim::RegistryValues(std + key).empty()) << key;
  // The collection has released its heap blocks by the time it returns; the results are in the
  // registry.
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
}

}  // namespace
