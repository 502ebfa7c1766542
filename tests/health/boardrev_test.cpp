// Board revisions: the dates of the two revision lists, the part names of
// their entries, the slots' own and part records with their previous
// revisions, and walks that never leave the free-form data.
#include "health/boardrev.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/sim/registry_control.h"
#include "tests/support/board_fixture.h"

namespace {

using boardtest::Json;
using boardtest::Slot;
using boardtest::VendorMachine;
using isatest::RecordImage;

using Bytes = std::vector<int>;

// Writes each value as two digits and a space, so {0x11, 0x22} becomes "11 22 ". The mask keeps a
// value to two digits, which together with the space and the terminator fill the four-byte buffer.
std::string Hex(const Bytes& bytes) {
  std::string out;
  for (int b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x ", b & 0xFF);
    out += text;
  }
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A list date, packed like an error-log time stamp.
Bytes Stamp(int year, int month, int day, int hour = 0) {
  // The hour takes bits 0 to 4, the day starts at bit 5, the month at bit 10 and the year at bit
  // 14, stored low byte first. For 95, 3, 15 the sum is 0x17CDE0, giving the bytes E0 CD 17.
  const uint32_t v = static_cast<uint32_t>(hour | day << 5 | month << 10 | year << 14);
  return {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v >> 16)};
}

// A revision entry: kind, number, slot form and byte, revision.
Bytes Entry(char kind, int number, int slotForm, int slot, int revision, int length = 6) {
  // The length byte counts the whole entry, itself included, and tells the walk where the next one
  // starts. A slot form of 0xFF means the slot byte is the slot number; otherwise the slot is its
  // high nibble, so 0x25 is slot 2. Passing another `length` changes only that byte: six bytes are
  // still produced, and the caller adds the padding.
  return {length, kind, number, slotForm, slot, revision};
}
// The entry of a slot itself: the number is the slot, so the slot form and slot byte can stay 0.
Bytes SlotEntry(int number, int revision) { return Entry('S', number, 0, 0, revision); }

Json List(const char* type, const Bytes& data) { return boardtest::FreeForm(type, Hex(data)); }

// A function of exactly these 320 bytes: type string, free-form flag, the
// length byte and the data after it.
Json RawList(const char* type, int lengthByte, const Bytes& data) {
  // Unlike List, this lets the length byte disagree with the data, which the tests of the walk's
  // limits need. The zero fill also terminates the type string.
  Bytes raw(sizeof(mvx::FunctionRecord::functionInfo), 0);
  for (size_t i = 0; type[i] != '\0'; ++i) raw[mvx::kFnTypeString + i] = type[i];
  raw[mvx::kFnFunctionFlags] = 0x40;
  raw[mvx::kFnFreeFormLength] = lengthByte;
  // Data that does not fit into the function is dropped, so a row can describe an entry that runs
  // past the end.
  for (size_t i = 0; i < data.size() && mvx::kFnFreeFormData + i < raw.size(); ++i)
    raw[mvx::kFnFreeFormData + i] = data[i];
  return Json{{"raw_hex", Hex(raw)}};
}

// One expected record. Part 0 is the slot's own entry, and its parts count from 1.
struct Rev {
  uint32_t slot, part;
  std::string name;
  int current, previous;
};

class BoardRevisions : public boardtest::BoardMachine {
 protected:
  // The system board's functions (the lists among them), and further slots.
  void Run(std::vector<Json> functions, std::vector<Json> slots = {}, const std::string& board = "MVX7777",
           int flag = 1) {
    Json m = VendorMachine();
    // The lists are functions of slot 0, the system board, also when their entries describe other
    // slots.
    m["eisa"]["slots"] = Json::array({Slot(0, board, std::move(functions))});
    for (Json& s : slots) m["eisa"]["slots"].push_back(s);
    LoadAndCollect(m);
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after
    // Run still execute.
    ASSERT_EQ(mvx::ReadMorvexBoardRevisions(flag), 0u);
  }

  static ::testing::AssertionResult DatesAre(const std::string& current, const std::string& previous) {
    RecordImage image(mvx::CurRevDateRecord_desc);
    image.Text("currentRevDate", current).Text("previousRevDate", previous);
    return image.Matches(mvx::gSysBrdRev);
  }

  static ::testing::AssertionResult RevisionsAre(const std::vector<Rev>& expected) {
    // A missing array and an empty one are different results; expecting {} demands an array that
    // holds just its terminator.
    if (mvx::gBrdRev == nullptr) return ::testing::AssertionFailure() << "no BoardRev array";
    size_t n = 0;
    while (mvx::gBrdRev[n] != nullptr) ++n;
    // The array ends with a null pointer and gRevIndex counts its records, and the two must agree.
    if (n != expected.size() || mvx::gRevIndex != n)
      return ::testing::AssertionFailure() << n << " BoardRev records (count " << mvx::gRevIndex
                                           << "), expected " << expected.size();
    for (size_t i = 0; i < n; ++i) {
      RecordImage image(mvx::BoardRevRecord_desc);
      image.Set("slotNumber", expected[i].slot)
          .Set("partIndex", expected[i].part)
          .Text("partName", expected[i].name)
          .Set("currentRev", expected[i].current)
          .Set("previousRev", expected[i].previous);
      if (auto r = image.Matches(mvx::gBrdRev[i]); !r) return r << " (record " << i << ")";
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(BoardRevisions, CurrentListWithoutPreviousList) {
  // The entry for processor 1 names slot 2 in full form (0xFF, 2) and so becomes part 1 of that
  // slot. Without a previous list the second date is N/A and each previous revision is 0.
  Run({List("OTH,CURREV", Join({Stamp(95, 3, 15), Entry('S', 'Y', 0, 0, 3), SlotEntry(2, 1),
                                 Entry('P', 1, 0xFF, 2, 5)}))});
  EXPECT_TRUE(DatesAre("03/15/95", "N/A"));
  EXPECT_TRUE(RevisionsAre({{0, 0, "System Board", 3, 0}, {2, 0, "Slot 2", 1, 0}, {2, 1, "Processor 1", 5, 0}}));
}

TEST_F(BoardRevisions, WrittenByTheCollection) {
  Json m = VendorMachine();
  m["eisa"]["slots"] = Json::array(
      {Slot(0, "MVX7777", {List("OTH,CURREV", Join({Stamp(95, 3, 15), Entry('S', 'Y', 0, 0, 3),
                                                      SlotEntry(2, 1), Entry('P', 1, 0xFF, 2, 5)})),
                           List("OTH,PREREV", Join({Stamp(94, 12, 1), SlotEntry(2, 0)}))})});
  Load(m);
  // Set by hand because this test runs the collection's own steps; init_eisabuff comes before
  // init_base_info so that the configuration is there to be read.
  mvx::isEisa.store(1);
  ASSERT_EQ(mvx::init_eisabuff(), 0u);
  ASSERT_EQ(mvx::init_base_info(), 0u);
  // After the collection the records live in the registry only: both pointers have to be null
  // again.
  EXPECT_EQ(mvx::gSysBrdRev, nullptr);
  EXPECT_EQ(mvx::gBrdRev, nullptr);

  const std::string root = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\System\\Component\\";
  const auto dates = sim::RegistryGetValue(root + "Board", "CurRevDate");
  ASSERT_TRUE(dates);
  ASSERT_EQ(dates->data.size(), sizeof(mvx::CurRevDateRecord));
  RecordImage stored(mvx::CurRevDateRecord_desc);
  EXPECT_TRUE(stored.Text("currentRevDate", "03/15/95").Text("previousRevDate", "12/01/94").Matches(dates->data.data()));
  // The value names are numbered from 000 in array order, across slots, and do not contain the
  // slot number.
  for (const auto& [name, partName] : {std::pair{"BoardRev000", "System Board"}, std::pair{"BoardRev001", "Slot 2"},
                                       std::pair{"BoardRev002", "Processor 1"}}) {
    const auto value = sim::RegistryGetValue(root + "BoardRev", name);
    ASSERT_TRUE(value) << name;
    ASSERT_EQ(value->data.size(), sizeof(mvx::BoardRevRecord));
    EXPECT_STREQ(reinterpret_cast<const char*>(value->data.data()) +
                     mvx::records::FindField(mvx::BoardRevRecord_desc, "partName")->offset,
                 partName);
  }
  // Three entries give three values. The previous list only fills in revisions and adds no record
  // of its own.
  EXPECT_FALSE(sim::RegistryGetValue(root + "BoardRev", "BoardRev003"));
}

TEST_F(BoardRevisions, PartNames) {
  struct Case {
    Bytes entry;
    uint32_t slot;
    std::string name;
  };
  // For kind S the number is the slot, or Y for the system board, and the slot bytes 0x12 0x34 are
  // ignored. P and M get a word and a decimal number. Other kinds keep their letter, followed by
  // the number in decimal below 0x30 and as a character from there on: 0x2F gives E47, 0x30 gives
  // E0. The kind is compared with case, so a small s is an ordinary letter whose slot comes from
  // the slot byte.
  const Case cases[] = {
      {Entry('S', 'Y', 0x12, 0x34, 9), 0, "System Board"},
      {Entry('S', 2, 0x12, 0x34, 9), 2, "Slot 2"},
      {Entry('S', 255, 0, 0, 9), 255, "Slot 255"},
      {Entry('P', 1, 0xFF, 2, 9), 2, "Processor 1"},
      {Entry('P', 1, 0x00, 0x25, 9), 2, "Processor 1"},
      {Entry('M', 4, 0x10, 0x7F, 9), 7, "Memory 4"},
      {Entry('M', 200, 0xFF, 0xF0, 9), 0xF0, "Memory 200"},
      {Entry('E', 3, 0xFF, 1, 9), 1, "E3"},
      {Entry('E', 'B', 0xFF, 1, 9), 1, "EB"},
      {Entry('E', 0x2F, 0xFF, 1, 9), 1, "E47"},
      {Entry('E', 0x30, 0xFF, 1, 9), 1, "E0"},
      {Entry('s', 'Y', 0xFF, 1, 9), 1, "sY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t entry[6];
    for (size_t i = 0; i < 6; ++i) entry[i] = static_cast<uint8_t>(c.entry[i]);
    mvx::BoardRevRecord record;
    // The fill makes leftovers visible: a name stored without its terminator, for instance, would
    // run on into 0xEE bytes.
    std::memset(&record, 0xEE, sizeof record);
    mvx::ReadBoardRevFromFreeForm(entry, &record);
    RecordImage image(mvx::BoardRevRecord_desc);
    image.Set("slotNumber", c.slot).Text("partName", c.name).Set("currentRev", 9);
    EXPECT_TRUE(image.Matches(&record));
  }
}

TEST_F(BoardRevisions, OwnEntriesAndPartEntries) {
  struct Case {
    const char* what;
    Bytes entries;
    std::vector<Rev> revisions;
  };
  // A slot is reported only if it has an entry of its own; parts of other slots are dropped. Of
  // two entries with the same slot and name the first counts, so Slot 2 keeps revision 1 and not
  // 7. Slots come out in ascending order up to 15, whatever their order in the list, while the
  // parts within a slot keep list order and are numbered from 1.
  const Case cases[] = {
      {"a part whose slot has no own entry", Join({SlotEntry(1, 4), Entry('P', 1, 0xFF, 2, 5)}),
       {{1, 0, "Slot 1", 4, 0}}},
      {"a second entry of the same slot and name is passed over",
       Join({SlotEntry(2, 1), SlotEntry(2, 7), Entry('P', 1, 0xFF, 2, 5)}),
       {{2, 0, "Slot 2", 1, 0}, {2, 1, "Processor 1", 5, 0}}},
      {"parts in list order", Join({Entry('M', 1, 0x30, 0x3F, 2), Entry('P', 2, 0xFF, 3, 3),
                                    SlotEntry(3, 1), Entry('X', 'A', 0xFF, 3, 4)}),
       {{3, 0, "Slot 3", 1, 0}, {3, 1, "Memory 1", 2, 0}, {3, 2, "Processor 2", 3, 0}, {3, 3, "XA", 4, 0}}},
      {"slots in slot order", Join({SlotEntry(9, 1), SlotEntry(4, 2), Entry('S', 'Y', 0, 0, 3)}),
       {{0, 0, "System Board", 3, 0}, {4, 0, "Slot 4", 2, 0}, {9, 0, "Slot 9", 1, 0}}},
      {"slots above 15 are not reported",
       Join({SlotEntry(15, 1), SlotEntry(16, 2), Entry('P', 1, 0xFF, 16, 3), Entry('P', 1, 0xFF, 15, 4)}),
       {{15, 0, "Slot 15", 1, 0}, {15, 1, "Processor 1", 4, 0}}},
      {"a system board part", Join({Entry('S', 'Y', 0, 0, 3), Entry('P', 1, 0xFF, 0, 6)}),
       {{0, 0, "System Board", 3, 0}, {0, 1, "Processor 1", 6, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Run({List("OTH,CURREV", Join({Stamp(95, 3, 15), c.entries}))});
    EXPECT_TRUE(RevisionsAre(c.revisions));
  }
}

TEST_F(BoardRevisions, SlotNumbersThroughTheSlotMap) {
  // Board MVX1501 of an early configuration utility: logical slot 11 is
  // physical slot 9, logical 15 physical 10.
  Run({List("OTH,CURREV", Join({Stamp(95, 3, 15), SlotEntry(11, 1), Entry('M', 1, 0xFF, 11, 2),
                                 SlotEntry(15, 3)}))},
      {}, "MVX1501");
  // Only slotNumber is translated to the physical slot. The name keeps the number from the list,
  // so "Slot 11" stands in the record of slot 9, and the memory entry follows its slot there.
  EXPECT_TRUE(RevisionsAre({{9, 0, "Slot 11", 1, 0}, {9, 1, "Memory 1", 2, 0}, {10, 0, "Slot 15", 3, 0}}));
}

TEST_F(BoardRevisions, PreviousRevisions) {
  struct Case {
    const char* what;
    Bytes previous;
    std::vector<int> previousRevs;  // of Slot 2, Processor 1, E3
  };
  const Bytes current =
      Join({SlotEntry(2, 1), Entry('P', 1, 0xFF, 2, 5), Entry('E', 3, 0xFF, 2, 6)});
  // A previous entry is matched by slot and name, not by position: the third row lists the parts
  // in reverse and gives the processor's slot as the high nibble of 0x20, and each still finds its
  // record. No match leaves 0, which looks the same as a previous revision of 0. In the last row
  // the walk stops at the zero length, so the 7 behind it is not found.
  const Case cases[] = {
      {"at revision 0", Join({SlotEntry(2, 0)}), {0, 0, 0}},
      {"at revision 1", Join({SlotEntry(2, 1)}), {1, 0, 0}},
      {"every part", Join({Entry('E', 3, 0xFF, 2, 9), Entry('P', 1, 0x00, 0x20, 4), SlotEntry(2, 8)}),
       {8, 4, 9}},
      {"the first of two", Join({SlotEntry(2, 3), SlotEntry(2, 4)}), {3, 0, 0}},
      {"another slot", Join({SlotEntry(3, 1), Entry('P', 1, 0xFF, 3, 4)}), {0, 0, 0}},
      {"names compare with case", Join({Entry('e', 3, 0xFF, 2, 9)}), {0, 0, 0}},
      {"a walk ended by a length of 0", Join({Entry('S', 5, 0, 0, 1, 0), SlotEntry(2, 7)}), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Run({List("OTH,CURREV", Join({Stamp(95, 3, 15), current})),
         List("OTH,PREREV", Join({Stamp(94, 1, 2), c.previous}))});
    EXPECT_TRUE(DatesAre("03/15/95", "01/02/94"));
    EXPECT_TRUE(RevisionsAre({{2, 0, "Slot 2", 1, c.previousRevs[0]},
                              {2, 1, "Processor 1", 5, c.previousRevs[1]},
                              {2, 2, "E3", 6, c.previousRevs[2]}}));
  }
}

TEST_F(BoardRevisions, Dates) {
  struct Case {
    const char* what;
    Bytes stamp;
    std::string text;
  };
  // Only month, day and year reach the text; the hour of 13 in the first row leaves no trace. The
  // year is printed modulo 100, so 127 becomes 27. Nothing checks for a valid date: a month field
  // of 15 is printed as 15.
  const Case cases[] = {
      {"two-digit fields", Stamp(95, 3, 15, 13), "03/15/95"},
      {"year 0", Stamp(0, 12, 31), "12/31/00"},
      // The year field reaches 127; the text keeps two digits of it.
      {"year 100", Stamp(100, 1, 1), "01/01/00"},
      {"year 127", Stamp(127, 1, 1), "01/01/27"},
      {"every field at its largest", {0xFF, 0xFF, 0xFF}, "15/31/27"},
      {"nothing set", {0, 0, 0}, "00/00/00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // The same stamp goes into both lists, so one row covers the conversion of both dates.
    Run({List("OTH,CURREV", c.stamp), List("OTH,PREREV", c.stamp)});
    EXPECT_TRUE(DatesAre(c.text, c.text));
    // The lists hold nothing after their dates, so the array exists but is empty.
    EXPECT_TRUE(RevisionsAre({}));
  }
}

TEST_F(BoardRevisions, WhichListsAreRead) {
  struct Case {
    const char* what;
    std::vector<Json> functions;
    int flag;
    std::string current, previous;
    bool array;  // gBrdRev exists
    std::vector<Rev> revisions;
  };
  // The two lists differ in date, slot and revision, so a result mixed from both would be noticed.
  const Bytes slot1 = Join({Stamp(95, 3, 15), SlotEntry(1, 4)});
  const Bytes slot2 = Join({Stamp(96, 4, 16), SlotEntry(2, 5)});
  // The previous list is read only when there is a current one; alone it leaves both dates at N/A
  // and creates no array. The type has to begin with the list's name, so a suffix such as ;X is
  // accepted and a shortened name is not. A current list of two bytes is too short for its date
  // but still counts as a list, so its array exists.
  const Case cases[] = {
      {"flag other than 1", {List("OTH,CURREV", slot1)}, 0, "N/A", "N/A", false, {}},
      {"no lists", {Json("CPU,80486")}, 1, "N/A", "N/A", false, {}},
      {"a previous list alone", {List("OTH,PREREV", slot1)}, 1, "N/A", "N/A", false, {}},
      {"a type that only begins alike", {List("OTH,CURRE", slot1)}, 1, "N/A", "N/A", false, {}},
      {"a type that begins with the list's", {List("OTH,CURREV;X", slot1)}, 1, "03/15/95", "N/A", true,
       {{1, 0, "Slot 1", 4, 0}}},
      {"the first current list", {List("OTH,CURREV", slot1), List("OTH,CURREV", slot2)}, 1, "03/15/95", "N/A",
       true, {{1, 0, "Slot 1", 4, 0}}},
      {"a list without entries keeps an empty array", {List("OTH,CURREV", Stamp(95, 3, 15))}, 1, "03/15/95",
       "N/A", true, {}},
      {"a list shorter than its date", {List("OTH,CURREV", {0x11, 0x22}), List("OTH,PREREV", {})}, 1, "N/A",
       "N/A", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Run(c.functions, {}, "MVX7777", c.flag);
    EXPECT_TRUE(DatesAre(c.current, c.previous));
    // RevisionsAre fails on a null array, so the rows without one need their own check.
    if (c.array)
      EXPECT_TRUE(RevisionsAre(c.revisions));
    else
      EXPECT_EQ(mvx::gBrdRev, nullptr);
  }
}

TEST_F(BoardRevisions, WalksStayInsideTheFreeFormData) {
  struct Case {
    const char* what;
    Json list;
    std::vector<Rev> revisions;
  };
  // An entry that would name slot 4 if bytes past the list's end were read.
  const Bytes tempting = SlotEntry(4, 9);
  // An entry counts only if it lies completely within both the list length and the function. The
  // first row allows 14 bytes: 3 of date, 6 of the first entry and 5 of the next, which is one too
  // few. In the third row the second entry starts at 3 + 195 = 198 and ends at 204, just inside;
  // in the last it starts at 3 + 197 = 200 and would need 206.
  const Case cases[] = {
      {"an entry cut by the list's length",
       RawList("OTH,CURREV", 3 + 6 + 5, Join({Stamp(95, 3, 15), SlotEntry(1, 1), tempting})),
       {{1, 0, "Slot 1", 1, 0}}},
      {"a length of 0 ends the walk",
       List("OTH,CURREV", Join({Stamp(95, 3, 15), SlotEntry(1, 1), Entry('S', 3, 0, 0, 2, 0), tempting})),
       {{1, 0, "Slot 1", 1, 0}}},
      {"an entry ending at the function's end",
       RawList("OTH,CURREV", 204, Join({Stamp(95, 3, 15), Entry('S', 1, 0, 0, 1, 195), Bytes(189, 0),
                                        SlotEntry(2, 2)})),
       {{1, 0, "Slot 1", 1, 0}, {2, 0, "Slot 2", 2, 0}}},
      // The length byte claims more than the function holds: the entry at
      // offset 200 would run past the function information.
      {"a length byte past the function",
       RawList("OTH,CURREV", 255, Join({Stamp(95, 3, 15), Entry('S', 1, 0, 0, 1, 197), Bytes(191, 0),
                                        SlotEntry(2, 2)})),
       {{1, 0, "Slot 1", 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Run({c.list});
    EXPECT_TRUE(RevisionsAre(c.revisions));
  }
}

TEST_F(BoardRevisions, AllocationFailureAndCollectingAgain) {
  const Json list = List("OTH,CURREV", Join({Stamp(95, 3, 15), SlotEntry(1, 1), SlotEntry(2, 2), SlotEntry(3, 3)}));
  Json m = VendorMachine();
  m["eisa"]["slots"] = Json::array({Slot(0, "MVX7777", {list})});
  LoadAndCollect(m);

  // The dates, the first record and its array; the second record fails.
  FailAllocationsAfter(3);
  // The failure is reported, but what was finished before it stays usable: the checks below find
  // the dates and a terminated array with one record.
  EXPECT_EQ(mvx::ReadMorvexBoardRevisions(1), plat::kErrorNotEnoughMemory);
  sim::FaultClear();
  EXPECT_TRUE(DatesAre("03/15/95", "N/A"));
  EXPECT_TRUE(RevisionsAre({{1, 0, "Slot 1", 1, 0}}));

  // A failing array allocation keeps the array as it was and releases the
  // record it was to hold; collecting again releases what the last
  // collection left.
  const uint64_t before = sim::HeapLiveBlocks();
  FailAllocationsAfter(4);
  // The array is allocated anew for each added record. Four successes cover the dates, the first
  // record, its array and the second record, so the failure hits the larger array.
  EXPECT_EQ(mvx::ReadMorvexBoardRevisions(1), plat::kErrorNotEnoughMemory);
  sim::FaultClear();
  EXPECT_TRUE(RevisionsAre({{1, 0, "Slot 1", 1, 0}}));
  // Both failed runs end with the same blocks: the dates, one record and its array. A leaked
  // second record would raise the count.
  EXPECT_EQ(sim::HeapLiveBlocks(), before);

  ASSERT_EQ(mvx::ReadMorvexBoardRevisions(1), 0u);
  EXPECT_TRUE(RevisionsAre({{1, 0, "Slot 1", 1, 0}, {2, 0, "Slot 2", 2, 0}, {3, 0, "Slot 3", 3, 0}}));
  // The two further records are the only additional blocks, since the larger array replaces the
  // smaller one.
  EXPECT_EQ(sim::HeapLiveBlocks(), before + 2);
}

}  // namespace
