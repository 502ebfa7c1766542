// Standard equipment readers and the processor and coprocessor tables.
#include "health/inventory_state.h"
#include "health/isainfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "health/nvram.h"
#include "hlthif/hlthioctl.h"
#include "tests/support/faults.h"
#include "tests/support/firmware_fixture.h"

namespace {

using isatest::RecordImage;
using isatest::TableEntries;

// Runs the inventory readers against simulated firmware. Set-up goes through CMOS registers,
// physical memory or the EISA globals; results come back in mvx globals such as gSys_mem and
// gCpu_tbl. Those globals outlive a test, so the fixture both owns the storage they borrow and
// releases the records the readers leave in them.
class Equipment : public isatest::FirmwareTest {
 protected:
  // Runs even when an ASSERT ends a test early, so records left by a half-finished case don't
  // reach the next test. The EISA tables hold raw pointers into this fixture's private members, so
  // they are nulled here, before those members are destroyed.
  void TearDown() override {
    isatest::ReleaseRecord(mvx::gSys_mem);
    isatest::ReleaseRecord(mvx::gRom);
    isatest::ReleaseRecord(mvx::gKeyboard);
    isatest::ReleaseRecord(mvx::gVideo);
    isatest::ReleaseTable(mvx::gFloppy_tbl);
    isatest::ReleaseTable(mvx::gFixed_tbl);
    isatest::ReleaseTable(mvx::gSerial_tbl);
    isatest::ReleaseTable(mvx::gParallel_tbl);
    isatest::ReleaseTable(mvx::gCpu_tbl);
    isatest::ReleaseTable(mvx::gFpu_tbl);
    std::fill(std::begin(mvx::eisaFunctionTable), std::end(mvx::eisaFunctionTable), nullptr);
    std::fill(std::begin(mvx::eisaSlotTable), std::end(mvx::eisaSlotTable), nullptr);
    mvx::eisaMemoryTable = nullptr;
    FirmwareTest::TearDown();
  }

  // Reads the CMOS image from registers given as (register, value).
  void Cmos(std::initializer_list<std::pair<uint8_t, uint8_t>> registers) {
    // Registers not listed read as zero, so nothing carries over from an earlier case. The readers
    // work from the image that ReadIsaCmos stores, not from firmware->cmos, hence the call at the
    // end; changing a register without it has no effect on them.
    std::fill(std::begin(firmware->cmos), std::end(firmware->cmos), 0);
    for (const auto& [reg, value] : registers) firmware->cmos[reg] = value;
    mvx::ReadIsaCmos();
  }

  // EISA memory entries, ended by an empty entry.
  void EisaMemory(const std::vector<mvx::EisaMemoryEntry>& entries) {
    // The entries are copied into the fixture because the table holds their addresses. The copy
    // comes before the addresses are taken, since the assignment may move the vector's storage. An
    // empty list still gives a table with its terminator, which is a different input from a null
    // eisaMemoryTable.
    memory_ = entries;
    memoryTable_.clear();
    for (auto& e : memory_) memoryTable_.push_back(&e);
    memoryTable_.push_back(nullptr);
    mvx::eisaMemoryTable = memoryTable_.data();
  }

  // EISA functions as (slot, type string), in table order.
  void Functions(const std::vector<std::pair<uint8_t, std::string>>& functions) {
    // Frees the functions of the previous call. The fill that follows drops the table's pointers
    // to them before a reader can run, and also keeps a shorter list from being followed by
    // leftovers of a longer one.
    functions_.clear();
    std::fill(std::begin(mvx::eisaFunctionTable), std::end(mvx::eisaFunctionTable), nullptr);
    for (size_t i = 0; i < functions.size(); ++i) {
      auto f = std::make_unique<mvx::EisaFunction>();
      f->slotNumber = functions[i].first;
      // snprintf cuts an overlong type string to the field and still ends it with a NUL.
      std::snprintf(f->typeString, sizeof f->typeString, "%s", functions[i].second.c_str());
      mvx::eisaFunctionTable[i] = f.get();
      functions_.push_back(std::move(f));
    }
  }

  // The system board's slot record with `boardId`.
  void SystemBoard(const char* boardId) {
    // Replacing board_ frees the record of an earlier call, and entry 0 of the slot table is then
    // pointed at the new one.
    board_ = std::make_unique<mvx::SlotRecord>();
    std::snprintf(board_->boardId.data(), board_->boardId.size(), "%s", boardId);
    mvx::eisaSlotTable[0] = board_.get();
  }

 private:
  // Storage behind eisaMemoryTable: memoryTable_ points into memory_, so memory_ must not grow or
  // be reassigned without rebuilding the table.
  std::vector<mvx::EisaMemoryEntry> memory_;
  std::vector<mvx::EisaMemoryEntry*> memoryTable_;
  // Held by unique_ptr so that growth of the vector moves the pointers and not the functions,
  // whose addresses are already in eisaFunctionTable.
  std::vector<std::unique_ptr<mvx::EisaFunction>> functions_;
  std::unique_ptr<mvx::SlotRecord> board_;
};

// ---- CMOS image and memory sizes ----

TEST_F(Equipment, CmosImageEndsInNineFFBytesWhateverTheDriverDoes) {
  // Register i holds i + 1, so the values run from 1 to 64 and none equals 0 or 0xFF. An 0xFF at
  // index 55 or above therefore can't have come from the firmware, and a byte from the wrong
  // register shows up.
  for (int i = 0; i < 64; ++i) firmware->cmos[i] = static_cast<uint8_t>(i + 1);
  mvx::ReadIsaCmos();
  for (int i = 0; i < 55; ++i) EXPECT_EQ(mvx::attrIsaCmosRaw[i], i + 1) << i;
  for (int i = 55; i < 64; ++i) EXPECT_EQ(mvx::attrIsaCmosRaw[i], 0xFF) << i;

  // A failing request after a good one leaves zeros, not the earlier image.
  firmware->cmosFails = true;
  mvx::ReadIsaCmos();
  for (int i = 0; i < 55; ++i) EXPECT_EQ(mvx::attrIsaCmosRaw[i], 0) << i;
  for (int i = 55; i < 64; ++i) EXPECT_EQ(mvx::attrIsaCmosRaw[i], 0xFF) << i;
}

// Without EISA the total is extended memory plus 1024 KB, whatever the base size. With EISA the
// CMOS extended size is ignored: the total is 1024 KB plus the counted entries, less 256 KB when
// the base is exactly 640 KB and no entry describes 0x40000 bytes at 0xFA0000.
TEST_F(Equipment, MemoryFromCmosOrRecountedFromEisa) {
  using E = mvx::EisaMemoryEntry;
  // Starts at 1 MB and adds 15 * 1024 = 15360 KB, so with the first 1024 KB the total is 16384 KB.
  const E fifteenMB{0x100000, 15 * 1024 * 1024, 0, 1};
  // 0x40000 bytes are 256 KB. Both the address and the size must match for the deduction to be
  // dropped.
  const E shadow{0xFA0000, 0x40000, 0, 1};
  struct Case {
    const char* what;
    uint16_t baseKB, extKB;
    uint32_t isEisa;
    std::vector<E> entries;
    uint32_t totalKB;
  };
  // Worked rows: 1024 + 15360 - 256 = 16128 without the 0xFA0000 entry. With it split out, 14976 +
  // 256 + 128 is again 15360, giving 16384. In the row that names the flags, the 0xFA0000 entry
  // adds nothing itself but still cancels the deduction. Truncation is per entry: 1023 bytes give
  // 0 KB and 2047 give 1, so 1025; summing the bytes first would give 1026.
  const Case cases[] = {
      {"CMOS only", 640, 15360, 0, {fifteenMB}, 16384},
      {"CMOS only, odd sizes", 512, 0x1234, 0, {}, 0x1234 + 1024},
      {"640 KB without the 256 KB at 0xFA0000", 640, 15360, 1, {fifteenMB}, 16128},
      {"640 KB with the 256 KB at 0xFA0000", 640, 15360, 1,
       {{0x100000, 0xEA0000, 0, 1}, shadow, {0xFE0000, 0x20000, 0, 1}}, 16384},
      {"the 0xFA0000 entry counts as found whatever its flags", 640, 0, 1,
       {fifteenMB, {0xFA0000, 0x40000, 3, 0}}, 16384},
      {"0xFA0000 of another size is not the 256 KB", 640, 0, 1, {fifteenMB, {0xFA0000, 0x20000, 3, 0}},
       16128},
      {"256 KB elsewhere are not the 256 KB at 0xFA0000", 640, 0, 1,
       {fifteenMB, {0xFE0000, 0x40000, 3, 0}}, 16128},
      {"only 640 KB base memory loses 256 KB", 639, 0, 1, {fifteenMB}, 16384},
      {"no entries", 512, 15360, 1, {}, 1024},
      {"no entries, 640 KB", 640, 15360, 1, {}, 768},
      {"below 1 MB, read-only, not system: not counted", 512, 0, 1,
       {{0x80000, 0x20000, 0, 1}, {0x100000, 0x100000, 0, 0}, {0x200000, 0x100000, 1, 1},
        {0x300000, 0x100000, 0, 1}},
       2048},
      {"sizes truncated to KB", 512, 0, 1, {{0x100000, 1023, 0, 1}, {0x200000, 2047, 0, 1}}, 1025},
  };
  for (const Case& c : cases) {
    // Both sizes are stored low byte first: 640 is 0x0280, so register 0x15 gets 0x80 and 0x16
    // gets 0x02.
    Cmos({{0x15, uint8_t(c.baseKB)}, {0x16, uint8_t(c.baseKB >> 8)},
          {0x17, uint8_t(c.extKB)}, {0x18, uint8_t(c.extKB >> 8)}});
    EisaMemory(c.entries);
    ASSERT_EQ(mvx::ReadMemoryInfo(c.isEisa), 0u) << c.what;
    EXPECT_TRUE(RecordImage(mvx::MemoryRecord_desc)
                    .Set("baseMemoryKB", c.baseKB)
                    .Set("totalMemoryKB", c.totalKB)
                    .Matches(mvx::gSys_mem))
        << c.what;
    isatest::ReleaseRecord(mvx::gSys_mem);
  }
}

TEST_F(Equipment, EisaRecountWithoutAMemoryTable) {
  Cmos({{0x15, 0x80}, {0x16, 0x02}});
  mvx::eisaMemoryTable = nullptr;
  ASSERT_EQ(mvx::ReadMemoryInfo(1), 0u);
  // Registers 0x80 and 0x02 make 640 KB of base memory, so a null table gives 1024 - 256 = 768,
  // the same as a table with no entries.
  EXPECT_EQ(mvx::gSys_mem->totalMemoryKB, 768u);
}

// ---- ROM, keyboard, video ----

TEST_F(Equipment, RomTextFollowsItsFormatWithPrecision) {
  struct Case {
    const char* what;
    std::string date;
    char letter;
    uint8_t number;
    std::string type;
    const char* text;
  };
  // The text is the date, then the family with the version appended, then the raw type. The
  // version is the letter followed by the number in decimal, cut to three characters: 'K' and 200
  // make K200, shown as K20. A number of 0x20 is left out, while 0 is printed as a digit.
  const Case cases[] = {
      {"family 03 reads 386", "06/26/92", 'E', 1, "03", "06/26/92, Family 386E1, Type 03"},
      {"a blank number leaves the letter", "06/26/92", 'E', 0x20, "03", "06/26/92, Family 386E, Type 03"},
      {"another family is its two characters", "11/07/93", 'J', 7, "P5", "11/07/93, Family P5J7, Type P5"},
      {"only 0 and 3 read 386: 04", "06/26/92", 'E', 1, "04", "06/26/92, Family 04E1, Type 04"},
      {"only 0 and 3 read 386: 13", "06/26/92", 'E', 1, "13", "06/26/92, Family 13E1, Type 13"},
      {"version cut to three characters", "01/01/95", 'K', 200, "45", "01/01/95, Family 45K20, Type 45"},
      {"family text stops at a NUL", "01/01/95", 'K', 0, std::string("4\0", 2),
       "01/01/95, Family 4K0, Type 4"},
      {"date of NUL bytes", std::string(8, '\0'), 'E', 1, "03", ", Family 386E1, Type 03"},
  };
  for (const Case& c : cases) {
    // The date goes in as eight raw bytes with no terminator, so the reader has to stop by length;
    // the bytes put right behind it would appear in the text if it read on.
    firmware->Put(mvx::kRomDateAddress, std::vector<uint8_t>(c.date.begin(), c.date.end()));
    firmware->Put(mvx::kRomDateAddress + 8, {'X', 'Y', 'Z'});  // not part of the date
    firmware->Put(mvx::kRomVersionLetter, {static_cast<uint8_t>(c.letter)});
    firmware->Put(mvx::kRomVersionNumber, {c.number});
    firmware->Put(mvx::kRomFamilyType, std::vector<uint8_t>(c.type.begin(), c.type.end()));
    // A descending pattern from 255 at 0x400 to 0 at 0x4FF: each offset has its own value, so a
    // shifted or short copy of the BIOS data area fails the comparison.
    for (int i = 0; i < 256; ++i) firmware->memory[0x400 + i] = static_cast<uint8_t>(255 - i);

    ASSERT_EQ(mvx::ReadRomInfo(), 0u) << c.what;
    std::vector<uint8_t> bda(256);
    for (int i = 0; i < 256; ++i) bda[i] = static_cast<uint8_t>(255 - i);
    EXPECT_TRUE(RecordImage(mvx::SysRomRecord_desc)
                    .Text("romText", c.text)
                    .Bytes("biosDataArea", bda)
                    .Matches(mvx::gRom))
        << c.what;
    // Compared over the full size of romDate rather than as a C string, so the terminator is
    // checked too and the date of NUL bytes isn't reduced to an empty string.
    EXPECT_EQ(std::string(mvx::romDate, sizeof mvx::romDate), c.date + '\0') << c.what;
    isatest::ReleaseRecord(mvx::gRom);
  }
}

TEST_F(Equipment, KeyboardAndVideoTexts) {
  struct Case {
    uint8_t bda496;
    const char* keyboard;
  };
  // Bit 0x10 of the byte at 0x496 decides alone: 0xFF and 0x10 have it set, and 0xEF has every
  // other bit set but still reads as the AT keyboard.
  for (const Case& c : {Case{0x10, "101-Key Enhanced Keyboard"}, Case{0xFF, "101-Key Enhanced Keyboard"},
                        Case{0x00, "AT-Compatible Keyboard"}, Case{0xEF, "AT-Compatible Keyboard"}}) {
    firmware->Put(0x496, {c.bda496});
    ASSERT_EQ(mvx::ReadKeyboardInfo(), 0u);
    EXPECT_TRUE(RecordImage(mvx::KeyboardRecord_desc)
                    .Text("keyboardText", c.keyboard)
                    .Matches(mvx::gKeyboard))
        << int(c.bda496);
    isatest::ReleaseRecord(mvx::gKeyboard);
  }

  struct VideoCase {
    uint8_t equipment, bda487;
    const char* text;
  };
  // Bits 0x30 of CMOS register 0x14 choose first: 0x10 and 0x20 give CGA, 0x30 gives MDA. When
  // both are clear (0xCF & 0x30 is 0), the byte at 0x487 decides: both bits of 0x60 set mean VGA,
  // one of them means EGA. The CGA rows carry 0x60 there to show that it has no say once the
  // equipment bits are set.
  const VideoCase videoCases[] = {
      {0x00, 0x60, "VGA-compatible Adapter"}, {0xCF, 0x7F, "VGA-compatible Adapter"},
      {0x00, 0x20, "EGA-compatible Adapter"}, {0x00, 0x40, "EGA-compatible Adapter"},
      {0x10, 0x60, "CGA-compatible Adapter"}, {0x20, 0x60, "CGA-compatible Adapter"},
      {0x30, 0x60, "MDA-compatible Adapter"}, {0xFF, 0x00, "MDA-compatible Adapter"},
  };
  for (const VideoCase& c : videoCases) {
    Cmos({{0x14, c.equipment}});
    firmware->Put(0x487, {c.bda487});
    ASSERT_EQ(mvx::ReadVideoInfo(), 0u);
    EXPECT_TRUE(RecordImage(mvx::VideoRecord_desc).Text("videoText", c.text).Matches(mvx::gVideo))
        << int(c.equipment) << " " << int(c.bda487);
    isatest::ReleaseRecord(mvx::gVideo);
  }
}

// ---- floppy and fixed disks ----

TEST_F(Equipment, FloppyDrivesFromTheirNibbles) {
  struct Case {
    uint8_t types;
    std::vector<std::pair<uint32_t, uint32_t>> drives;  // index, type
  };
  // The high nibble of register 0x10 is drive 0 and the low nibble drive 1. A zero nibble gives no
  // record, any other is stored plus one: 0x23 gives types 3 and 4, and 0xF gives 16. With 0x04
  // the single record keeps drive index 1, so the index is the drive's number and not its place in
  // the table.
  const Case cases[] = {
      {0x40, {{0, 5}}},
      {0x04, {{1, 5}}},
      {0x00, {}},
      {0x23, {{0, 3}, {1, 4}}},
      {0xFF, {{0, 16}, {1, 16}}},
  };
  for (const Case& c : cases) {
    Cmos({{0x10, c.types}});
    ASSERT_EQ(mvx::ReadFloppyDiskInfo(), 0u);
    const auto records = TableEntries(mvx::gFloppy_tbl);
    ASSERT_EQ(records.size(), c.drives.size()) << int(c.types);
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_TRUE(RecordImage(mvx::FloppyRecord_desc)
                      .Set("driveIndex", c.drives[i].first)
                      .Set("driveType", c.drives[i].second)
                      .Matches(records[i]))
          << int(c.types);
    isatest::ReleaseTable(mvx::gFloppy_tbl);
  }
}

TEST_F(Equipment, FixedDiskTypesFromCmos) {
  struct Case {
    std::vector<std::pair<uint8_t, uint8_t>> registers;
    uint32_t types[5];  // drives 0 to 4
  };
  // Register 0x12 holds drive 0 in its high nibble and drive 1 in its low one. A nibble of 0xF
  // sends the lookup to 0x19 or 0x1A for the full type; other values are the type itself, so 0x12
  // gives 1 and 2 although both extra registers are filled. Drives 2 and 3 take 0x1B and 0x1C as
  // they are. Drive 4 has no register and reads as 0.
  const Case cases[] = {
      {{{0x12, 0xF0}, {0x19, 47}}, {47, 0, 0, 0, 0}},
      {{{0x12, 0x0F}, {0x1A, 30}, {0x19, 47}}, {0, 30, 0, 0, 0}},
      {{{0x12, 0x12}, {0x19, 47}, {0x1A, 30}}, {1, 2, 0, 0, 0}},
      {{{0x12, 0xFF}, {0x19, 0}, {0x1A, 0}}, {0, 0, 0, 0, 0}},
      {{{0x1B, 5}, {0x1C, 255}}, {0, 0, 5, 255, 0}},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(firmware->cmos), std::end(firmware->cmos), 0);
    for (const auto& [reg, value] : c.registers) firmware->cmos[reg] = value;
    mvx::ReadIsaCmos();
    for (uint32_t d = 0; d < 5; ++d) EXPECT_EQ(mvx::GetFixedDiskType(d), c.types[d]) << "drive " << d;
  }
  // An index far out of range gives type 0, the same answer as an absent drive, and must not be
  // used to index the image.
  EXPECT_EQ(mvx::GetFixedDiskType(UINT32_MAX), 0u);
}

TEST_F(Equipment, FixedDiskRecordsFromTheRomParameterTable) {
  // Parameter entries: cylinders (word at 0), heads (2), sectors per track (14).
  auto parameters = [&](uint32_t type, uint16_t cylinders, uint8_t heads, uint8_t sectors) {
    // The bytes the reader has no use for are 0x5A, so a field taken from a wrong offset gives a
    // visibly wrong number instead of zero.
    std::vector<uint8_t> entry(16, 0x5A);
    entry[0] = static_cast<uint8_t>(cylinders);
    entry[1] = static_cast<uint8_t>(cylinders >> 8);
    entry[2] = heads;
    entry[14] = sectors;
    // Types count from 1 and entries are 16 bytes apart: type 1 sits at 0xFE401 and type 47 at
    // 0xFE401 + 46 * 16 = 0xFE6E1.
    firmware->Put(0xFE401 + (type - 1) * 16, entry);
  };
  parameters(47, 1024, 16, 63);
  parameters(1, 306, 4, 17);
  parameters(2, 615, 4, 17);
  parameters(255, 65535, 255, 255);

  // 0xF1 sends drive 0 to register 0x19 for type 47 and gives drive 1 type 1 directly; drives 2
  // and 3 have types 2 and 255, so four records are due.
  Cmos({{0x12, 0xF1}, {0x19, 47}, {0x1B, 2}, {0x1C, 255}});
  ASSERT_EQ(mvx::ReadFixedDiskInfo(), 0u);
  const auto records = TableEntries(mvx::gFixed_tbl);
  ASSERT_EQ(records.size(), 4u);
  struct Expected {
    uint32_t drive, type, cylinders, heads, sectors;
    int32_t mb;
  };
  // Capacity is cylinders * heads * sectors / 2048, rounded down, which takes 512-byte sectors:
  // 1024 * 16 * 63 = 1032192 gives 504, and 306 * 4 * 17 = 20808 gives 10. The last row has
  // 4261413375 sectors, which fits an unsigned 32-bit value but not a signed one, and its size in
  // bytes fits neither.
  const Expected expected[] = {
      {0, 47, 1024, 16, 63, 504},
      {1, 1, 306, 4, 17, 10},
      {2, 2, 615, 4, 17, 20},
      {3, 255, 65535, 255, 255, 2080768},
  };
  for (size_t i = 0; i < 4; ++i) {
    const Expected& e = expected[i];
    EXPECT_TRUE(RecordImage(mvx::FixedDiskRecord_desc)
                    .Set("driveIndex", e.drive)
                    .Set("diskType", e.type)
                    .Set("cylinders", e.cylinders)
                    .Set("heads", e.heads)
                    .Set("sectorsPerTrack", e.sectors)
                    .Set("capacityMB", e.mb)
                    .Matches(records[i]))
        << "record " << i;
  }

  // Only drive 1 present: it is stored first.
  isatest::ReleaseTable(mvx::gFixed_tbl);
  Cmos({{0x12, 0x01}});
  ASSERT_EQ(mvx::ReadFixedDiskInfo(), 0u);
  const auto one = TableEntries(mvx::gFixed_tbl);
  ASSERT_EQ(one.size(), 1u);
  // The table has no gaps for absent drives, so a drive must be identified by driveIndex and not
  // by its position.
  EXPECT_EQ(one[0]->driveIndex, 1u);
}

// ---- serial and parallel ports ----

TEST_F(Equipment, PortsAreNumberedOverThoseFound) {
  struct Case {
    const char* what;
    std::vector<uint16_t> serial, parallel;
  };
  // Unlike drives, ports are renumbered: in the first row 0x2F8 sits in the third serial word but
  // gets index 1, because the zero word before it is skipped. Likewise 0x378, in the second
  // parallel word, becomes port 0.
  const Case cases[] = {
      {"gaps", {0x3F8, 0, 0x2F8, 0}, {0, 0x378, 0}},
      {"all present", {0x3F8, 0x2F8, 0x3E8, 0x2E8}, {0x3BC, 0x378, 0x278}},
      {"none", {0, 0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Four serial words start at 0x400 and three parallel words follow at 0x408. Zeros are written
    // too, so no address survives from the previous case.
    for (size_t i = 0; i < 4; ++i) firmware->PutWord(0x400 + 2 * i, c.serial[i]);
    for (size_t i = 0; i < 3; ++i) firmware->PutWord(0x408 + 2 * i, c.parallel[i]);
    ASSERT_EQ(mvx::ReadSerialPortInfo(), 0u);
    ASSERT_EQ(mvx::ReadParallelPortInfo(), 0u);

    // Works for both port tables, whose records differ in type but share the field names portIndex
    // and ioAddress. An ASSERT inside the lambda leaves the lambda and not the test, so after a
    // size mismatch the other table is still checked.
    auto check = [&](const auto& records, const mvx::records::RecordDesc& desc,
                     const std::vector<uint16_t>& words) {
      std::vector<uint16_t> present;
      for (uint16_t w : words)
        if (w != 0) present.push_back(w);
      ASSERT_EQ(records.size(), present.size()) << c.what << " " << desc.name;
      for (size_t i = 0; i < present.size(); ++i)
        EXPECT_TRUE(RecordImage(desc)
                        .Set("portIndex", int64_t(i))
                        .Set("ioAddress", present[i])
                        .Matches(records[i]))
            << c.what;
    };
    check(TableEntries(mvx::gSerial_tbl), mvx::SerialRecord_desc, c.serial);
    check(TableEntries(mvx::gParallel_tbl), mvx::ParallelRecord_desc, c.parallel);
    isatest::ReleaseTable(mvx::gSerial_tbl);
    isatest::ReleaseTable(mvx::gParallel_tbl);
  }
}

// Reads of physical memory that fail are not detected: each buffer keeps
// what it held before the read, zero here, however the firmware's memory
// reads.
TEST_F(Equipment, FailedPhysicalMemoryReadsLeaveTheBuffersAsTheyWere) {
  // Everything the readers fetch below is given non-zero contents first. A zero in a result then
  // shows that the read failed, and not that the firmware held zeros.
  for (int i = 0; i < 256; ++i) firmware->memory[0x400 + i] = static_cast<uint8_t>(255 - i);
  firmware->PutWord(0x400, 0x3F8);
  firmware->PutWord(0x408, 0x378);
  firmware->Put(mvx::kRomDateAddress, {'0', '6', '/', '2', '6', '/', '9', '2'});
  firmware->Put(mvx::kRomVersionLetter, {'E'});
  firmware->Put(mvx::kRomVersionNumber, {1});
  firmware->Put(mvx::kRomFamilyType, {'0', '3'});
  std::vector<uint8_t> entry(16, 0x5A);
  firmware->Put(0xFE401, entry);
  // Done before the fault is added, and the image is already stored by then, so the drive's type
  // stays known while its parameter entry can't be read.
  Cmos({{0x12, 0x10}});  // drive 0 of type 1
  sim::FaultAdd(mvxtest::IoctlFault(mvx::HLTH_READ_PHYSMEM));

  ASSERT_EQ(mvx::ReadRomInfo(), 0u);
  // Zeroed buffers leave the date, family, version and type empty and the fixed parts of the
  // format standing. The reader still reports success and stores its record.
  EXPECT_TRUE(RecordImage(mvx::SysRomRecord_desc)
                  .Text("romText", ", Family , Type ")
                  .Bytes("biosDataArea", std::vector<uint8_t>(256, 0))
                  .Matches(mvx::gRom));
  EXPECT_EQ(std::string(mvx::romDate, sizeof mvx::romDate), std::string(sizeof mvx::romDate, '\0'));

  ASSERT_EQ(mvx::ReadFixedDiskInfo(), 0u);
  const auto disks = TableEntries(mvx::gFixed_tbl);
  ASSERT_EQ(disks.size(), 1u);
  // The type comes from the CMOS image, so the drive still gets a record; the geometry comes from
  // the failed read and stays zero, and with it the capacity.
  EXPECT_EQ(disks[0]->diskType, 1u);
  EXPECT_EQ(disks[0]->cylinders, 0u);
  EXPECT_EQ(disks[0]->heads, 0u);
  EXPECT_EQ(disks[0]->sectorsPerTrack, 0u);
  EXPECT_EQ(disks[0]->capacityMB, 0);

  // Base addresses that read as zero name no port.
  ASSERT_EQ(mvx::ReadSerialPortInfo(), 0u);
  ASSERT_EQ(mvx::ReadParallelPortInfo(), 0u);
  EXPECT_TRUE(TableEntries(mvx::gSerial_tbl).empty());
  EXPECT_TRUE(TableEntries(mvx::gParallel_tbl).empty());
  sim::FaultClear();
}

// ---- failed allocations ----

TEST_F(Equipment, AFailedAllocationEndsTheReaderAndKeepsWhatWasStored) {
  // 0x44 describes two drives, so the reader needs two records. With one allocation allowed, the
  // first drive is stored and the second one fails.
  Cmos({{0x10, 0x44}});
  FailAllocationsAfter(1);
  EXPECT_EQ(mvx::ReadFloppyDiskInfo(), plat::kErrorNotEnoughMemory);
  const auto records = TableEntries(mvx::gFloppy_tbl);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->driveIndex, 0u);

  // The allocation fault is still in force here, so this reader fails at its first record and
  // leaves the global null rather than pointing at something partly built.
  EXPECT_NE(mvx::ReadRomInfo(), 0u);
  EXPECT_EQ(mvx::gRom, nullptr);
}

// Guards against leaks when collection is repeated: the readers must free what their globals still
// hold before storing new records. No release is called between the two rounds on purpose.
TEST_F(Equipment, CollectingAgainReleasesWhatAStoppedCollectionKept) {
  Cmos({{0x10, 0x44}, {0x12, 0x11}});
  firmware->PutWord(0x400, 0x3F8);
  Functions({{1, "CPU,80486"}, {1, "NPX,80387"}});
  auto collect = [] {
    EXPECT_EQ(mvx::ReadMemoryInfo(0), 0u);
    EXPECT_EQ(mvx::ReadRomInfo(), 0u);
    EXPECT_EQ(mvx::ReadKeyboardInfo(), 0u);
    EXPECT_EQ(mvx::ReadVideoInfo(), 0u);
    EXPECT_EQ(mvx::ReadFloppyDiskInfo(), 0u);
    EXPECT_EQ(mvx::ReadFixedDiskInfo(), 0u);
    EXPECT_EQ(mvx::ReadProcessorInfo(), 0u);
    EXPECT_EQ(mvx::ReadCoprocessorInfo(), 0u);
    EXPECT_EQ(mvx::ReadSerialPortInfo(), 0u);
    EXPECT_EQ(mvx::ReadParallelPortInfo(), 0u);
  };
  const uint64_t before = sim::HeapLiveBlocks();
  collect();
  const uint64_t kept = sim::HeapLiveBlocks() - before;
  // Four single records (memory, ROM, keyboard, video), two floppy drives from 0x44, two fixed
  // disks from 0x11, then one processor, one coprocessor and one serial port: 11 blocks. No
  // parallel port is set up, so that reader adds none.
  EXPECT_EQ(kept, 4u + 2 + 2 + 1 + 1 + 1);
  collect();
  // If the second round didn't free the first one's records, the count would be 22 here.
  EXPECT_EQ(sim::HeapLiveBlocks() - before, kept);
}

// ---- processors ----

TEST_F(Equipment, NoFunctionsNoProcessors) {
  // With an empty function table the three readers succeed and leave the first entry null, which
  // callers see as an empty table. ReadBrontisCpus must accept having no processors to reorder.
  Functions({});
  EXPECT_EQ(mvx::ReadProcessorInfo(), 0u);
  EXPECT_EQ(mvx::ReadBrontisCpus(), 0u);
  EXPECT_EQ(mvx::ReadCoprocessorInfo(), 0u);
  EXPECT_EQ(mvx::gCpu_tbl[0], nullptr);
  EXPECT_EQ(mvx::gFpu_tbl[0], nullptr);
}

TEST_F(Equipment, ProcessorRecordFromItsTypeString) {
  struct Case {
    std::string type;
    bool record;
    int32_t unit;
    const char* name;
    int32_t speed, step;
  };
  // P#= counts from 1 and the unit index from 0, so P#=2 gives 1. Text that isn't a number reads
  // as 0, hence unit -1 for P#=X and step 0 for STEP=B1; neither drops the record. A missing P#=
  // on the first processor gives unit 0. Names are cut to 15 characters, and a semicolon may
  // follow CPU as well as a comma.
  const Case cases[] = {
      {"CPU,80486,P#=2,SPE=33,STEP=3", true, 1, "80486", 33, 3},
      {"CPU;80386", true, 0, "80386", 0, 0},
      {"CPU,80486,SPE=66,STEP=B1", true, 0, "80486", 66, 0},
      {"CPU,PENTIUM,P#=X,SPE=60", true, -1, "PENTIUM", 60, 0},
      {"CPU,ABCDEFGHIJKLMNOPQRS", true, 0, "ABCDEFGHIJKLMNO", 0, 0},
      {"OTH,CPR", false, 0, "", 0, 0},
      {"NPX,80387", false, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    Functions({{3, c.type}});
    ASSERT_EQ(mvx::ReadProcessorInfo(), 0u) << c.type;
    const auto records = TableEntries(mvx::gCpu_tbl);
    ASSERT_EQ(records.size(), c.record ? 1u : 0u) << c.type;
    if (c.record) {
      EXPECT_TRUE(RecordImage(mvx::CpuRecord_desc)
                      .Set("unitIndex", c.unit)
                      .Set("cpuSlot", 3)
                      .Text("cpuName", c.name)
                      .Set("cpuSpeed", c.speed)
                      .Set("cpuStep", c.step)
                      .Set("cpuStatus", 1)
                      .Matches(records[0]))
          << c.type;
    }
    isatest::ReleaseTable(mvx::gCpu_tbl);
  }
}

TEST_F(Equipment, ProcessorNumbering) {
  struct Case {
    const char* what;
    std::vector<std::string> types;
    std::vector<int32_t> units;
  };
  // Once a processor lacks P#=, numbering turns sequential for the rest of the table, and later
  // P#= values are ignored. In the third row P#=3 gives 2, the processor without one gets 3, and
  // the last gets 4 in spite of its P#=1. Functions of other kinds don't disturb the numbering.
  const Case cases[] = {
      {"from P#=", {"CPU,80486,P#=2", "CPU,80486,P#=1"}, {1, 0}},
      {"first without P#= numbers the rest in sequence", {"CPU,80486", "CPU,80486,P#=5", "CPU,80486,P#=5"},
       {0, 1, 2}},
      {"a later one without P#= goes on from the last", {"CPU,80486,P#=3", "CPU,80486", "CPU,80486,P#=1"},
       {2, 3, 4}},
      {"other functions between them", {"CPU,80486,P#=2", "SYS,MEM", "CPU,80486,P#=4"}, {1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint8_t, std::string>> functions;
    for (size_t i = 0; i < c.types.size(); ++i) functions.emplace_back(uint8_t(i + 1), c.types[i]);
    Functions(functions);
    ASSERT_EQ(mvx::ReadProcessorInfo(), 0u);
    std::vector<int32_t> units;
    for (const mvx::CpuRecord* r : TableEntries(mvx::gCpu_tbl)) units.push_back(r->unitIndex);
    EXPECT_EQ(units, c.units) << c.what;
    isatest::ReleaseTable(mvx::gCpu_tbl);
  }
}

TEST_F(Equipment, TablesKeepTheirFirstSevenRecords) {
  std::vector<std::pair<uint8_t, std::string>> functions;
  // Nine processors and nine coprocessors are offered, one pair per slot. Records past the seventh
  // are dropped and the readers still return 0, so a full table isn't reported as an error. The
  // speed equals the slot number, which shows that each coprocessor was paired within its own
  // slot.
  for (uint8_t slot = 1; slot <= 9; ++slot) {
    functions.emplace_back(slot, "CPU,80386,SPE=" + std::to_string(slot));
    functions.emplace_back(slot, "NPX,80387,SPE=" + std::to_string(slot));
  }
  Functions(functions);
  ASSERT_EQ(mvx::ReadProcessorInfo(), 0u);
  ASSERT_EQ(mvx::ReadCoprocessorInfo(), 0u);
  const auto cpus = TableEntries(mvx::gCpu_tbl);
  const auto fpus = TableEntries(mvx::gFpu_tbl);
  ASSERT_EQ(cpus.size(), 7u);
  ASSERT_EQ(fpus.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(cpus[i]->cpuSlot, i + 1);
    EXPECT_EQ(fpus[i]->fpuSlot, i + 1);
    EXPECT_EQ(fpus[i]->fpuSpeed, int32_t(i + 1));
  }
}

TEST_F(Equipment, DualProcessorBoardsPutThePrimarySlotFirst) {
  struct Case {
    const char* what;
    const char* board;  // null: no slot records
    int cpus;
    uint8_t physicalSlotOf11;
    bool swapped;
  };
  // The exchange needs a system board whose id ends in 0101 or 0109, two processors, and the
  // second one sitting in the physical slot that the slot map assigns to number 11. Failing one of
  // these, the table stays as ReadProcessorInfo built it.
  const Case cases[] = {
      {"0101, second processor in the primary slot", "MVX0101", 2, 2, true},
      {"0109, second processor in the primary slot", "MVX0109", 2, 2, true},
      {"the manufacturer code is not compared", "ABC0101", 2, 2, true},
      {"first processor already in the primary slot", "MVX0101", 2, 1, false},
      {"another board", "MVX1501", 2, 2, false},
      {"one processor", "MVX0101", 1, 2, false},
      {"no slot records", nullptr, 2, 2, false},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(mvx::eisaSlotTable), std::end(mvx::eisaSlotTable), nullptr);
    if (c.board != nullptr) SystemBoard(c.board);
    std::fill(std::begin(mvx::eisaSlotMap), std::end(mvx::eisaSlotMap), mvx::EisaSlotMapEntry{0, 0});
    // The index is the physical slot and the first field the number looked up. The map starts as
    // an identity; entry 11 is then changed to 1 so that the value 11 occurs once, at
    // physicalSlotOf11. Without that, two entries would answer to 11 and the lookup would be
    // ambiguous.
    for (uint8_t p = 0; p < 16; ++p) mvx::eisaSlotMap[p] = {p, 3};
    mvx::eisaSlotMap[11] = {1, 3};
    mvx::eisaSlotMap[c.physicalSlotOf11] = {11, 3};
    ASSERT_EQ(mvx::GetPhysicalSlotNumber(11), c.physicalSlotOf11) << c.what;

    // P#=3 and P#=4 give units 2 and 3 at first. That makes renumbering visible: after an exchange
    // the units are 0 and 1, while an untouched table still has unit 2 first.
    std::vector<std::pair<uint8_t, std::string>> functions = {{1, "CPU,80486,P#=3,SPE=33"}};
    if (c.cpus == 2) functions.emplace_back(2, "CPU,80486,P#=4,SPE=50");
    Functions(functions);
    ASSERT_EQ(mvx::ReadProcessorInfo(), 0u);
    EXPECT_EQ(mvx::ReadBrontisCpus(), 0u);

    const auto cpus = TableEntries(mvx::gCpu_tbl);
    ASSERT_EQ(cpus.size(), size_t(c.cpus)) << c.what;
    if (c.swapped) {
      // The whole record moves: slot 2 with its 50 MHz comes first, and the unit indexes are
      // reassigned to match the new order.
      EXPECT_TRUE(RecordImage(mvx::CpuRecord_desc)
                      .Set("unitIndex", 0).Set("cpuSlot", 2).Text("cpuName", "80486")
                      .Set("cpuSpeed", 50).Set("cpuStatus", 1)
                      .Matches(cpus[0])) << c.what;
      EXPECT_TRUE(RecordImage(mvx::CpuRecord_desc)
                      .Set("unitIndex", 1).Set("cpuSlot", 1).Text("cpuName", "80486")
                      .Set("cpuSpeed", 33).Set("cpuStatus", 1)
                      .Matches(cpus[1])) << c.what;
    } else {
      EXPECT_EQ(cpus[0]->cpuSlot, 1u) << c.what;
      EXPECT_EQ(cpus[0]->unitIndex, 2) << c.what;
    }
    isatest::ReleaseTable(mvx::gCpu_tbl);
  }
}

// ---- coprocessors ----

struct FpuExpect {
  // Unit index of the processor the coprocessor belongs to, counted from 0 like CpuRecord's
  // unitIndex.
  int32_t cpuUnit;
  uint32_t slot;
  const char* name;
  // For an embedded coprocessor this is the processor's speed; for a separate one it is its own
  // SPE= value, or 0 without one.
  int32_t speed;
  // 2 is embedded in the processor, 3 is a separate chip.
  uint8_t type;
};

TEST_F(Equipment, CoprocessorAcceptanceAndKind) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, std::string>> functions;
    std::vector<FpuExpect> fpus;
  };
  // A coprocessor is matched to a processor by slot, and by P#= too if it has one. It counts as
  // embedded if its string contains EMB, or if it is an 80387 beside a processor whose name starts
  // like 80486 or PENTIUM in the first four characters. So 80387 with SPE=20 beside an 80486 at 33
  // is stored as type 2 with speed 33, while an 80287 there keeps its own 10 and is type 3.
  const Case cases[] = {
      {"coprocessor in another slot", {{1, "CPU,80386,SPE=25"}, {2, "NPX,80387,SPE=20"}}, {}},
      {"separate 80387 next to an 80386", {{1, "CPU,80386,SPE=25"}, {1, "NPX,80387,SPE=20"}},
       {{0, 1, "80387", 20, 3}}},
      {"80387 next to an 80486 is embedded", {{1, "CPU,80486,SPE=33"}, {1, "NPX,80387,SPE=20"}},
       {{0, 1, "80387", 33, 2}}},
      {"80387 next to a PENTIUM is embedded", {{4, "CPU,PENTIUM,SPE=60"}, {4, "NPX,80387"}},
       {{0, 4, "80387", 60, 2}}},
      {"the processor name's first four characters decide", {{1, "CPU,8048X,SPE=40"}, {1, "NPX,80387"}},
       {{0, 1, "80387", 40, 2}}},
      {"EMB anywhere makes it embedded", {{1, "CPU,80386,SPE=25"}, {1, "NPX,80287,EMB,SPE=8"}},
       {{0, 1, "80287", 25, 2}}},
      {"80287 next to an 80486 is separate", {{1, "CPU,80486,SPE=33"}, {1, "NPX,80287,SPE=10"}},
       {{0, 1, "80287", 10, 3}}},
      {"separate without a speed", {{1, "CPU,80386,SPE=25"}, {1, "NPX,80387"}}, {{0, 1, "80387", 0, 3}}},
      {"NPX;80387 accepted", {{1, "CPU,80386,SPE=25"}, {1, "NPX;80387"}}, {{0, 1, "80387", 0, 3}}},
      {"NPX;80287 refused", {{1, "CPU,80386,SPE=25"}, {1, "NPX;80287"}}, {}},
      {"type string shorter than four characters", {{1, "CPU,80386"}, {1, "NPX"}}, {}},
      {"P#= picks its processor",
       {{1, "CPU,80386,P#=1,SPE=25"}, {1, "CPU,80386,P#=2,SPE=33"}, {1, "NPX,80387,P#=2,SPE=20"}},
       {{1, 1, "80387", 20, 3}}},
      {"without P#= each processor of the slot gets one",
       {{1, "CPU,80486,SPE=25"}, {1, "CPU,80486,SPE=33"}, {1, "NPX,80387"}},
       {{0, 1, "80387", 25, 2}, {1, 1, "80387", 33, 2}}},
      {"each processor looks only at its own slot",
       {{1, "CPU,80386"}, {2, "CPU,80386,SPE=16"}, {2, "NPX,80387,SPE=16"}},
       {{1, 2, "80387", 16, 3}}},
  };
  for (const Case& c : cases) {
    Functions(c.functions);
    ASSERT_EQ(mvx::ReadProcessorInfo(), 0u) << c.what;
    // Must follow ReadProcessorInfo: coprocessors are looked up for the processors already stored
    // in gCpu_tbl, whose unit, name and speed feed the result.
    ASSERT_EQ(mvx::ReadCoprocessorInfo(), 0u) << c.what;
    const auto fpus = TableEntries(mvx::gFpu_tbl);
    ASSERT_EQ(fpus.size(), c.fpus.size()) << c.what;
    for (size_t i = 0; i < fpus.size(); ++i) {
      const FpuExpect& e = c.fpus[i];
      EXPECT_TRUE(RecordImage(mvx::FpuRecord_desc)
                      .Set("cpuUnitIndex", e.cpuUnit)
                      .Set("fpuIndex", 0)
                      .Set("fpuSlot", e.slot)
                      .Text("fpuName", e.name)
                      .Set("fpuSpeed", e.speed)
                      .Set("fpuType", e.type)
                      .Matches(fpus[i]))
          << c.what << " record " << i;
    }
    isatest::ReleaseTable(mvx::gCpu_tbl);
    isatest::ReleaseTable(mvx::gFpu_tbl);
  }
}

TEST_F(Equipment, AFailedAllocationEndsTheProcessorReaders) {
  // The coprocessor shares slot 2 with the second processor, the one whose record can't be
  // allocated.
  Functions({{1, "CPU,80486"}, {2, "CPU,80486"}, {2, "NPX,80387"}});
  FailAllocationsAfter(1);
  EXPECT_EQ(mvx::ReadProcessorInfo(), plat::kErrorNotEnoughMemory);
  ASSERT_EQ(TableEntries(mvx::gCpu_tbl).size(), 1u);
  // Succeeds although allocations still fail: the stored table ends after the processor in slot 1,
  // so there is nothing to allocate for.
  EXPECT_EQ(mvx::ReadCoprocessorInfo(), 0u);  // no coprocessor in slot 1
  sim::FaultClear();

  isatest::ReleaseTable(mvx::gCpu_tbl);
  // With the fault cleared, both processors are stored, so the coprocessor in slot 2 now has an
  // owner and needs a record.
  ASSERT_EQ(mvx::ReadProcessorInfo(), 0u);
  // Zero allowed allocations make the very first record fail, so the table must stay empty.
  FailAllocationsAfter(0);
  EXPECT_EQ(mvx::ReadCoprocessorInfo(), plat::kErrorNotEnoughMemory);
  EXPECT_EQ(mvx::gFpu_tbl[0], nullptr);
}

}  // namespace
