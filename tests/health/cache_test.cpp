// Processor status from the firmware, the caches of each processor, and the
// standard equipment condition.
#include "health/inventory_state.h"
#include "health/morvex_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "health/base.h"
#include "health/records/mibstats.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/registry_control.h"
#include "tests/support/board_fixture.h"

namespace {

using boardtest::Json;
using boardtest::Slot;
using boardtest::SysInfo;
using boardtest::VendorMachine;
using isatest::RecordImage;
using isatest::TableEntries;

// An EISA machine whose slot 0 is `board` and whose processors are the given
// CPU functions of slot 0, in order.
Json ProcessorMachine(const std::vector<std::string>& processors, const std::string& board = "MVX0101") {
  // Each string becomes one function of slot 0, so the order of `processors` is the order in which
  // the collector meets them. A CPU function without `P#=` gives no number of its own.
  std::vector<Json> functions(processors.begin(), processors.end());
  Json m = VendorMachine();
  m["eisa"]["slots"] = Json::array({Slot(0, board, functions)});
  return m;
}

// Entry 6 of `length` bytes, zero but for the given ones.
std::string Entry6(const std::map<int, int>& bytes, size_t length = 21) {
  // The default of 21 bytes covers indexes 0 to 20, which is just enough for four two-byte
  // second-level words at 13, 15, 17 and 19. A key at or beyond `length` is dropped silently,
  // because the loop never reaches it.
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    char b[4];
    // Two hex digits, a space and the terminator fill `b` exactly, so a value above 0xFF would be
    // cut short.
    const auto it = bytes.find(static_cast<int>(i));
    std::snprintf(b, sizeof b, "%02x ", it == bytes.end() ? 0 : it->second);
    hex += b;
  }
  return hex;
}

// One expected record. Type 2 is the first level and type 3 the second; `unit` counts from 0, so
// `P#=2` is unit 1. The status is left out because CachesAre expects 1 in every record.
struct Cache {
  int32_t unit;
  uint8_t type;
  uint32_t sizeKB;
  uint32_t detail;
};

::testing::AssertionResult CachesAre(const std::vector<Cache>& expected) {
  // Compares the whole table in order, so a missing, extra or misplaced record fails. The counts
  // are compared first, which keeps `records[i]` within range in the loop below.
  const auto records = TableEntries(mvx::gCache_tbl);
  if (records.size() != expected.size())
    return ::testing::AssertionFailure() << records.size() << " Cache records, expected " << expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    RecordImage image(mvx::CacheRecord_desc);
    image.Set("cacheCpuUnitIndex", expected[i].unit)
        .Set("cacheType", expected[i].type)
        .Set("cacheSizeKB", expected[i].sizeKB)
        .Set("cacheDetail", expected[i].detail)
        .Set("cacheStatus", 1);
    // The failed result is returned with its own message, and the record's index is added to it.
    if (auto r = image.Matches(records[i]); !r) return r << " (record " << i << ")";
  }
  return ::testing::AssertionSuccess();
}

class ProcessorCaches : public boardtest::BoardMachine {};

// Bit n of the variable stands for unit n: 0x02 has bit 1 set, so unit 0 gets status 2 and unit 1
// gets 4. `P#=8` is unit 7 and is still covered by the byte, while `P#=9` is unit 8 and stays at 2
// even with 0xFF. When the read fails, the statuses keep the value 1 they had after collection.
TEST_F(ProcessorCaches, ProcessorStatusFromTheFirmware) {
  struct Case {
    const char* what;
    std::vector<std::string> processors;
    Json variable;  // ZTHCPF; null: absent
    bool succeeds;
    std::vector<uint8_t> statuses;
  };
  const Case cases[] = {
      {"processor 1 failed", {"CPU,80486", "CPU,80486"}, {{"hex", "02"}}, true, {2, 4}},
      {"none failed", {"CPU,80486", "CPU,80486"}, {{"hex", "00"}}, true, {2, 2}},
      {"bits 0 to 7 only", {"CPU,80486,P#=8", "CPU,80486,P#=9"}, {{"hex", "ff"}}, true, {4, 2}},
      {"a processor numbered -1", {"CPU,80486,P#=X", "CPU,80486"}, {{"hex", "ff"}}, true, {2, 4}},
      {"an empty variable marks none", {"CPU,80486"}, {{"hex", ""}}, true, {2}},
      {"no variable", {"CPU,80486", "CPU,80486"}, nullptr, false, {1, 1}},
      {"variable unreadable", {"CPU,80486"}, {{"hex", "01"}, {"status", "0x88"}}, false, {1}},
      {"variable longer than its room", {"CPU,80486"}, {{"hex", "01 00"}}, false, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = ProcessorMachine(c.processors);
    // A null case leaves the variable out of the machine altogether, which differs from the case
    // of a variable that exists with no bytes: that one succeeds and marks every processor as
    // working.
    if (!c.variable.is_null()) m["firmware_variables"]["ZTHCPF"] = c.variable;
    LoadAndCollect(m);
    // Success and statuses are checked apart, since a failed read must also leave the records
    // untouched.
    EXPECT_EQ(mvx::ReadMorvexProcessorStatus() == 0, c.succeeds);
    std::vector<uint8_t> statuses;
    for (const mvx::CpuRecord* cpu : TableEntries(mvx::gCpu_tbl)) statuses.push_back(cpu->cpuStatus);
    EXPECT_EQ(statuses, c.statuses);
  }
}

// The two levels use their flag bits the other way round. In byte 2, bit 1 says the first level
// exists and bit 0 that its size and detail are given; in a processor's nibble of bytes 10 and 11,
// bit 0 says the second level exists and bit 1 that its word is given. So byte 2 = 0x02 gives a
// first-level record of size 0, while 0x01 gives none.
TEST_F(ProcessorCaches, FromSystemInformation) {
  struct Case {
    const char* what;
    std::vector<std::string> processors;
    std::string entry6;
    std::vector<Cache> caches;
  };
  // Byte 3 = 1 gives 16 KB and byte 4 the detail 0x20 for the first level. For the second, byte 13
  // counts units of 64 KB, so 4 gives 256 KB, and byte 14 is the detail 0x0F.
  const std::string fourOf0F04 = Entry6({{2, 0x03}, {3, 1}, {4, 0x20}, {10, 0x03}, {13, 0x04}, {14, 0x0F}});
  // Even units take the low nibble and odd units the high one, with units 0 and 1 in byte 10 and
  // units 2 and 3 in byte 11. In the case of 0x13, unit 0 has nibble 3 and so a size, but unit 1
  // has nibble 1: its record exists, and its word (8, 0x22) is ignored.
  const Case cases[] = {
      {"both levels", {"CPU,80486"}, fourOf0F04, {{0, 2, 16, 0x20}, {0, 3, 256, 0x0F}}},
      {"an entry of 19 bytes has no second level",
       {"CPU,80486"},
       Entry6({{2, 0x03}, {3, 1}, {4, 0x20}, {10, 0x03}, {13, 0x04}, {14, 0x0F}}, 19),
       {{0, 2, 16, 0x20}}},
      {"an entry longer than 21 bytes has no second level",
       {"CPU,80486"},
       Entry6({{2, 0x03}, {3, 1}, {4, 0x20}, {10, 0x03}, {13, 0x04}, {14, 0x0F}}, 22),
       {{0, 2, 16, 0x20}}},
      {"sizes not given", {"CPU,80486"}, Entry6({{2, 0x02}, {3, 9}, {4, 9}, {10, 0x01}, {13, 9}, {14, 9}}),
       {{0, 2, 0, 0}, {0, 3, 0, 0}}},
      {"no first level", {"CPU,80486"}, Entry6({{2, 0x01}, {3, 2}, {10, 0x03}, {13, 0x02}}), {{0, 3, 128, 0}}},
      {"no caches", {"CPU,80486"}, Entry6({{10, 0x0C}}), {}},
      {"odd and even processors",
       {"CPU,80486", "CPU,80486"},
       Entry6({{10, 0x13}, {13, 0x04}, {14, 0x0F}, {15, 0x08}, {16, 0x22}}),
       {{0, 3, 256, 0x0F}, {1, 3, 0, 0}}},
      {"four processors",
       {"CPU,80486", "CPU,80486", "CPU,80486", "CPU,80486"},
       Entry6({{10, 0x33}, {11, 0x33}, {13, 1}, {14, 0xA1}, {15, 2}, {16, 0xA2}, {17, 3}, {18, 0xA3},
               {19, 4}, {20, 0xA4}}),
       {{0, 3, 64, 0xA1}, {1, 3, 128, 0xA2}, {2, 3, 192, 0xA3}, {3, 3, 256, 0xA4}}},
      // The nibble follows the processor's number, the word its position.
      {"processor 1 alone", {"CPU,80486,P#=2"}, Entry6({{10, 0x30}, {13, 0x04}, {14, 0x0F}}),
       {{1, 3, 256, 0x0F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Json m = ProcessorMachine(c.processors);
    m["rom"]["system_info"] = Json::array({SysInfo(6, c.entry6)});
    LoadAndCollect(m);
    ::testing::internal::CaptureStdout();
    mvx::ReadMorvexCacheInfo();
    // This exact line marks the path through entry 6; a run that fell back to the built-in tables
    // would not be told apart by the records alone.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "### SIT table information supported ####\n");
    EXPECT_TRUE(CachesAre(c.caches));
    EXPECT_EQ(EventCount(mvx::evt::kTooManyProcessors), 0u);
  }
}

// Six processors are present, yet a single event is expected: the reader stops at the fifth and
// never comes to the sixth. The records of the first four stay. Byte 10 is zero, so each has a
// first level and no second.
TEST_F(ProcessorCaches, AFifthProcessorEndsTheReader) {
  Json m = ProcessorMachine(std::vector<std::string>(6, "CPU,80486"));
  m["rom"]["system_info"] = Json::array({SysInfo(6, Entry6({{2, 0x03}, {3, 1}}))});
  LoadAndCollect(m);
  ::testing::internal::CaptureStdout();
  mvx::ReadMorvexCacheInfo();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(CachesAre({{0, 2, 16, 0}, {1, 2, 16, 0}, {2, 2, 16, 0}, {3, 2, 16, 0}}));
  EXPECT_EQ(EventCount(mvx::evt::kTooManyProcessors), 1u);
  for (const sim::LoggedEvent& e : sim::EventLogEntries())
    if (e.id == mvx::evt::kTooManyProcessors) {
      EXPECT_TRUE(e.data.empty()) << "reported without a data word";
    }
}

TEST_F(ProcessorCaches, WithoutProcessorsEntrySixIsNotFetched) {
  Json m = VendorMachine();
  m["rom"]["system_info"] = Json::array({SysInfo(6, Entry6({{2, 0x03}, {3, 1}, {6, 0x10}}))});
  LoadAndCollect(m);
  // The fill comes after collection, so zeros found later can have been written only by the
  // reader. The entry has nonzero bytes, so zeros also show that it was not copied in.
  std::fill(std::begin(mvx::mvxSystemInfo), std::end(mvx::mvxSystemInfo), 0xAA);
  ::testing::internal::CaptureStdout();
  mvx::ReadMorvexCacheInfo();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(CachesAre({}));
  for (uint32_t i = 0; i < mvx::kSysInfoCacheMemorySize; ++i) EXPECT_EQ(mvx::mvxSystemInfo[i], 0) << i;
  EXPECT_EQ(mvx::mvxSystemInfo[mvx::kSysInfoSystemBoardAt], 0xAA);  // entry 7's bytes are not this reader's
}

// These machines have no entry 6, so sizes come from the board tables as a code times 64 KB:
// MVX9016 has code 4, hence 256, and MVX999A has code 2, hence 128. A system board that is not
// listed ends the matter with no records, even behind a listed processor board, whereas a listed
// one of size 0 still lets a listed processor board give its own size.
TEST_F(ProcessorCaches, FromTheBuiltInTables) {
  struct Case {
    const char* what;
    std::string systemBoard;
    std::vector<Json> slots;  // beyond slot 0
    std::vector<std::string> slot0Processors;
    std::vector<Cache> caches;
  };
  // The board is looked up in the slot whose number equals the unit. `P#=6` is unit 5, and no slot
  // 5 exists, so no record is made. In the last case the function sits in slot 1 but `P#=3` is
  // unit 2, so the board of slot 2 counts: 128 KB, not the 256 KB of slot 1.
  const Case cases[] = {
      {"processor board listed", "MVX0101", {Slot(1, "MVX9016", {"CPU,80486,P#=2"})}, {}, {{1, 2, 256, 0}}},
      {"a record for each processor", "MVX0101",
       {Slot(1, "MVX9016", {"CPU,80486,P#=2"}), Slot(2, "MVX999A", {"CPU,80486,P#=3"})}, {},
       {{1, 2, 256, 0}, {2, 2, 128, 0}}},
      {"processor board not listed", "MVX0101", {Slot(1, "MVX7777", {"CPU,80486,P#=2"})}, {},
       {{1, 2, 512, 0}}},
      {"processor on the system board", "MVX0109", {}, {"CPU,80486"}, {{0, 2, 512, 0}}},
      {"system board of size 0", "MVX0401", {Slot(1, "MVX7777", {"CPU,80486,P#=2"})}, {}, {}},
      {"system board of size 0, listed processor board", "MVX0401",
       {Slot(1, "MVX999A", {"CPU,80486,P#=2"})}, {}, {{1, 2, 128, 0}}},
      {"processor board of size 0", "MVX0101", {Slot(1, "MVX9990", {"CPU,80486,P#=2"})}, {}, {}},
      {"system board not listed", "MVX7777", {Slot(1, "MVX9016", {"CPU,80486,P#=2"})}, {}, {}},
      {"no slot of the processor's number", "MVX0101", {Slot(1, "MVX9016", {"CPU,80486,P#=6"})}, {}, {}},
      {"the slot of the number, not of the function", "MVX1201",
       {Slot(1, "MVX9016", {"CPU,80486,P#=3"}), Slot(2, "MVX999A")}, {}, {{2, 2, 128, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::vector<Json> functions(c.slot0Processors.begin(), c.slot0Processors.end());
    Json m = VendorMachine();
    m["eisa"]["slots"] = Json::array({Slot(0, c.systemBoard, functions)});
    for (const Json& s : c.slots) m["eisa"]["slots"].push_back(s);
    LoadAndCollect(m);
    mvx::ReadMorvexCacheInfo();
    EXPECT_TRUE(CachesAre(c.caches));
  }
}

// Byte 10 = 0x11 gives both processors a second level without a size, so four records are due. Of
// the three allocations allowed, one goes to the fetch and two to unit 0's records; unit 1's first
// record fails, and what was already made must remain.
TEST_F(ProcessorCaches, AllocationFailureKeepsTheRecordsMade) {
  Json m = ProcessorMachine({"CPU,80486", "CPU,80486"});
  m["rom"]["system_info"] = Json::array({SysInfo(6, Entry6({{2, 0x03}, {3, 1}, {10, 0x11}}))});
  LoadAndCollect(m);
  // The fetch of entry 6 takes one block; the third record's allocation fails.
  FailAllocationsAfter(3);
  ::testing::internal::CaptureStdout();
  mvx::ReadMorvexCacheInfo();
  ::testing::internal::GetCapturedStdout();
  // The fault is lifted before the comparison, so that it bears on the reader alone.
  sim::FaultClear();
  EXPECT_TRUE(CachesAre({{0, 2, 16, 0}, {0, 3, 0, 0}}));
}

TEST_F(ProcessorCaches, CollectingAgainReplacesTheRecords) {
  Json m = ProcessorMachine({"CPU,80486"});
  m["rom"]["system_info"] = Json::array({SysInfo(6, Entry6({{2, 0x03}, {3, 1}}))});
  LoadAndCollect(m);
  ::testing::internal::CaptureStdout();
  mvx::ReadMorvexCacheInfo();
  // The count is taken after a first complete pass, so it includes that pass's record. An equal
  // count after the second pass shows that the old record and the fetch's block were both
  // released.
  const uint64_t live = sim::HeapLiveBlocks();
  mvx::ReadMorvexCacheInfo();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(CachesAre({{0, 2, 16, 0}}));
  EXPECT_EQ(sim::HeapLiveBlocks(), live);
}

// ---- the standard equipment condition ----

class EquipmentCondition : public boardtest::BoardMachine {
 protected:
  // The whole inventory collection on machine `m`, into the store.
  void Collection(const Json& m) {
    Load(m);
    // A fatal failure inside a called function returns from that function only, so each caller has
    // to check before it goes on.
    if (HasFatalFailure()) return;
    mvx::isEisa.store(1);
    // The EISA buffer must be filled before init_base_info, which collects from it.
    ASSERT_EQ(mvx::init_eisabuff(), 0u);
    ::testing::internal::CaptureStdout();
    // The result is kept and asserted after the capture has ended. An assertion that returned in
    // between would leave the capture open, and googletest allows just one at a time.
    const uint32_t collected = mvx::init_base_info();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(collected, 0u);
  }
};

// A status of 3 or 4 in any processor or cache gives condition 3; otherwise it is 2, also for
// empty tables and for values such as 1 and 5.
TEST_F(EquipmentCondition, DegradedByAFailedProcessorOrCache) {
  struct Case {
    const char* what;
    std::vector<uint8_t> cpus, caches;  // statuses
    uint8_t condition;
  };
  const Case cases[] = {
      {"nothing collected", {}, {}, 2},
      {"processors as collected and working", {1, 2}, {1}, 2},
      {"a failed processor", {2, 4}, {1}, 3},
      {"a degraded processor", {3}, {}, 3},
      {"a failed cache", {2}, {1, 4}, 3},
      {"a degraded cache", {}, {3}, 3},
      {"a cache of another value", {}, {5}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // Zero is none of the expected results, so a reader that wrote nothing would fail the case.
    mvx::gConditionStdEq = 0;
    for (size_t i = 0; i < c.cpus.size(); ++i) {
      // The records go straight into the tables from index 0 without gaps, and are zeroed so that
      // the status is the one field set.
      mvx::AllocateHeapMemory(sizeof(mvx::CpuRecord), &mvx::gCpu_tbl[i]);
      *mvx::gCpu_tbl[i] = mvx::CpuRecord{};
      mvx::gCpu_tbl[i]->cpuStatus = c.cpus[i];
    }
    for (size_t i = 0; i < c.caches.size(); ++i) {
      mvx::AllocateHeapMemory(sizeof(mvx::CacheRecord), &mvx::gCache_tbl[i]);
      *mvx::gCache_tbl[i] = mvx::CacheRecord{};
      mvx::gCache_tbl[i]->cacheStatus = c.caches[i];
    }
    mvx::ReadStandardEquipmentCondition();
    EXPECT_EQ(mvx::gConditionStdEq, c.condition);
  }
}

// The whole collection on a machine whose second processor has failed: the
// Std_Equip condition the SNMP agent reads is degraded.
TEST_F(EquipmentCondition, AFailedProcessorReachesTheStore) {
  // The byte 0x02 fails unit 1, and entry 6 gives each of the two processors one first-level
  // cache. That makes Cache000 and Cache001 and no third value.
  Json m = ProcessorMachine({"CPU,80486", "CPU,80486"});
  m["firmware_variables"]["ZTHCPF"] = {{"hex", "02"}};
  m["rom"]["system_info"] = Json::array({SysInfo(6, Entry6({{2, 0x03}, {3, 1}}))});
  Collection(m);
  if (HasFatalFailure()) return;
  const std::string root = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\";
  const auto stdEquip = sim::RegistryGetValue(root + "Std_Equip", "MibStats");
  ASSERT_TRUE(stdEquip);
  // The first of the five stored bytes is the condition, here 3 for degraded.
  EXPECT_EQ(stdEquip->data, (std::vector<uint8_t>{3, 0, 0, 0, 0}));
  const auto cpu1 = sim::RegistryGetValue(root + "Std_Equip\\Component\\Cpu", "Cpu001");
  ASSERT_TRUE(cpu1);
  // The stored value is the raw image of the record, so the field is found by its offset.
  EXPECT_EQ(cpu1->data[offsetof(mvx::CpuRecord, cpuStatus)], 4);
  for (const char* name : {"Cache000", "Cache001"}) {
    const auto cache = sim::RegistryGetValue(root + "Std_Equip\\Component\\Cache", name);
    ASSERT_TRUE(cache) << name;
    EXPECT_EQ(cache->data.size(), sizeof(mvx::CacheRecord));
  }
  EXPECT_FALSE(sim::RegistryGetValue(root + "Std_Equip\\Component\\Cache", "Cache002"));
}


// A processor table filled to its last record (seven, then the end mark),
// through the whole collection: the readers of the table see the seventh
// processor and nothing after it.
TEST_F(EquipmentCondition, AFullProcessorTableThroughTheCollection) {
  // Nine processors are offered for seven places. Their speeds run from 25 to 33, so a speed tells
  // which processor a stored record came from: record 6 must show 31.
  std::vector<std::string> processors;
  for (int i = 0; i < 9; ++i) processors.push_back("CPU,80486,SPE=" + std::to_string(25 + i));
  Json m = ProcessorMachine(processors, "MVX1201");  // a board whose processors keep their order
  m["firmware_variables"]["ZTHCPF"] = {{"hex", "40"}};  // unit 6, the seventh
  Collection(m);
  if (HasFatalFailure()) return;
  const std::string root = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\";
  const auto cpus = sim::RegistryValues(root + "Std_Equip\\Component\\Cpu");
  // Fatal, since the loop below indexes seven values.
  ASSERT_EQ(cpus.size(), 7u);
  for (uint32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    mvx::CpuRecord cpu;
    ASSERT_EQ(cpus[i].data.size(), sizeof cpu);
    // The bytes are copied into a record instead of being read through a cast pointer, which would
    // depend on alignment and aliasing.
    std::memcpy(&cpu, cpus[i].data.data(), sizeof cpu);
    // Fields of the packed record, read by value.
    const int32_t unit = cpu.unitIndex, speed = cpu.cpuSpeed;
    const uint8_t status = cpu.cpuStatus;
    EXPECT_EQ(unit, static_cast<int32_t>(i));
    EXPECT_EQ(speed, static_cast<int32_t>(25 + i));
    EXPECT_EQ(status, i == 6 ? 4 : 2);
  }
  const auto stdEquip = sim::RegistryGetValue(root + "Std_Equip", "MibStats");
  ASSERT_TRUE(stdEquip);
  EXPECT_EQ(stdEquip->data[0], 3) << "the failed seventh processor degrades the equipment";
}

}  // namespace
