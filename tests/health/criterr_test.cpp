// The critical error log: text lines, record building, numbering across
// refreshes, LastCriticalErr and SET 609.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "health/agent_state.h"
#include "health/corrmem.h"
#include "health/criterr.h"
#include "health/hutils.h"
#include "health/mibstats.h"
#include "health/records/lastcrit.h"
#include "health/records/logs.h"
#include "health/syndrome.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/text.h"
#include "tests/support/store_fixture.h"
#include "tests/support/faults.h"

namespace {

using Bytes = std::vector<uint8_t>;
using storetest::RowPath;

// 15 March 95, 13 hours: "03/15/95 1pm".
constexpr uint8_t kStamp[3] = {0xED, 0xCD, 0x17};
// 2 January 95, hour 0: "01/02/95 12am".
constexpr uint8_t kMidnight[3] = {0x40, 0xC4, 0x17};

// Builds a raw entry: the type byte, the three stamp bytes and four data bytes whose meaning
// depends on the type. The type is in the low 7 bits and 0x80 marks the entry as OK, so 0x83 is
// type 3 marked OK. Where a type reads b4 to b7 as one number, b4 is the lowest byte.
Bytes Entry(uint8_t type, uint8_t b4 = 0, uint8_t b5 = 0, uint8_t b6 = 0, uint8_t b7 = 0,
            const uint8_t (&stamp)[3] = kStamp) {
  return {type, stamp[0], stamp[1], stamp[2], b4, b5, b6, b7};
}

// Used for the entries in the machine description, where a byte must have exactly two digits, and
// as the label that names the failing entry in the text tests.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// Formats one entry into a buffer filled with 0x7F and returns the text up to the NUL. If the
// formatter left the NUL out, the filler would end up in the result and the caller's comparison
// would fail.
std::string Line(const Bytes& entry, char cdi = ' ') {
  char text[mvx::kLogTextSize];
  std::memset(text, 0x7F, sizeof text);
  mvx::BuildCriticalErrorString(text, sizeof text, entry.data(), cdi);
  return std::string(text, strnlen(text, sizeof text));
}

// ---- text lines ------------------------------------------------------------------

TEST(CriticalText, EveryTypeHasItsLine) {
  struct Case {
    Bytes entry;
    char cdi;
    const char* text;
  };
  // The lead shared by the entries below that are not marked OK: the '!' mark, a blank where the
  // CDI mark would stand, and the date. It is 17 characters long, which counts towards the 79 that
  // a line can have.
  const std::string lead = "!\t \t03/15/95 1pm\t";
  // The types read their data bytes differently. Slots are signed, so 0xFE prints as -2. For type
  // 6, 0xFF is -1 and prints as CPU 0, while an exception takes its CPU from b6 unsigned, so 0xFF
  // gives 256. Type 9 uses the low half of b7: 0x13 is 3, printed as CPU 4. Type 13 reads all four
  // bytes as one signed number, and FE FF FF FF gives -2. The shutdown text depends on b6 for type
  // 28 but on b7 for type 29.
  const Case cases[] = {
      {Entry(0x80), ' ', "Empty"},
      {Entry(0x00), '*', "Empty"},
      {Entry(2, 0, 0, 0, 3), ' ', "NMI - Expansion bus master timeout (Slot 3)"},
      {Entry(2, 0, 0, 0, 0xFE), ' ', "NMI - Expansion bus master timeout (Slot -2)"},
      {Entry(3), ' ', "NMI - Expansion bus slave timeout"},
      {Entry(4, 0, 0, 0, 5), ' ', "NMI - Expansion board error (Slot 5)"},
      {Entry(4, 0, 0, 9, 0), ' ', "NMI - Expansion board error"},
      {Entry(5), ' ', "NMI - Expansion bus arbitration error"},
      {Entry(6, 0, 0, 0, 0xFF), ' ', "NMI - Processor cache parity error (CPU 0)"},
      {Entry(7, 0, 0, 0, 1), ' ', "NMI - Processor parity error (CPU 2)"},
      {Entry(8), ' ', "NMI - System concurrency error"},
      {Entry(9, 0, 0, 0, 0x13), ' ', "Processor Failure (CPU 4)"},
      {Entry(10, 0, 0, 0, 2), ' ', "Critical Temperature (Zone 2)"},
      {Entry(11, 0, 0, 0, 0x81), ' ', "Error detected on boot up (Error -127)"},
      {Entry(12, 0, 0, 1, 14), ' ', "Exception - Page fault (CPU 2)"},
      {Entry(12, 0, 0, 0, 15), ' ', "Exception - Unknown exception (CPU 1)"},
      {Entry(12, 0, 0, 0xFF, 0xFF), ' ', "Exception - Unknown exception (CPU 256)"},
      {Entry(13, 0xFE, 0xFF, 0xFF, 0xFF), ' ', "Server Manager failure (Error -2)"},
      {Entry(14, 0, 0, 0, 0), ' ', "NMI - Processor internal error 1 (CPU 1)"},
      {Entry(15, 0, 0, 0, 1), ' ', "NMI - Processor address error 1 (CPU 2)"},
      {Entry(16, 0, 0, 0, 2), ' ', "NMI - Processor internal error 2 (CPU 3)"},
      {Entry(17, 0, 0, 0, 3), ' ', "NMI - Processor address error 2 (CPU 4)"},
      {Entry(18, 0, 0, 0, 0xFE), ' ', "NMI - CPU local error (CPU -1)"},
      {Entry(19, 0, 0, 0, 0), ' ', "NMI - Failsafe timer expiration (CPU 1)"},
      {Entry(20, 0, 0, 0, 7), ' ', "NMI - Software generated interrupt (CPU 8)"},
      {Entry(21), ' ', "ASR base memory parity error"},
      {Entry(22), ' ', "ASR extended memory parity error"},
      {Entry(23), ' ', "ASR reset limit reached"},
      {Entry(24), ' ', "ASR memory parity error"},
      {Entry(25), ' ', "Abnormal program termination"},
      {Entry(26), ' ', "ASR test event"},
      {Entry(27), ' ', "ASR timeout NMI"},
      {Entry(28, 0, 0, 0, 1), ' ', "Fan Failure "},
      {Entry(28, 0, 0, 1, 0), ' ', "Fan Failure - Automatic Shutdown was Initiated "},
      {Entry(29, 0, 0, 1, 0), ' ', "UPS Detected A/C Line Failure"},
      // 81 characters, cut to 79.
      {Entry(29, 0, 0, 0, 1), ' ', "UPS Detected A/C Line Failure - Automatic Shutdown was Initiat"},
      {Entry(30), ' ', "ASR Detected by ROM"},
      {Entry(31), ' ', "Redundant Power Supply Failure"},
      {Entry(32), ' ', "Unknown error type 32 (0)"},
      {Entry(40, 0xEF, 0xCD, 0xAB, 0x00), ' ', "Unknown error type 40 (abcdef)"},
      {Entry(127, 0xFF, 0xFF, 0xFF, 0xFF), ' ', "Unknown error type 127 (ffffffff)"},
  };
  for (const Case& c : cases) {
    // Type 0 gives the bare word "Empty" with no lead, whether or not the OK bit is set and
    // whatever CDI mark is passed. The expected text must leave the lead out for those rows.
    const bool empty = (c.entry[0] & 0x7F) == 0;
    EXPECT_EQ(Line(c.entry, c.cdi), empty ? std::string(c.text) : lead + c.text) << Hex(c.entry);
  }
}

// A line cut short by its room is the start of the whole line, the lead
// cut as well as the text after it, and nothing past its NUL is written.
TEST(CriticalText, ALineCutShortIsTheStartOfTheWholeLine) {
  // Three kinds of ending are cut here: a CPU number, an exception name with its CPU, and a
  // hexadecimal data word.
  const Bytes entries[] = {Entry(7, 0, 0, 0, 1), Entry(12, 0, 0, 1, 14),
                           Entry(40, 0xEF, 0xCD, 0xAB, 0x00)};
  for (const Bytes& entry : entries) {
    const std::string whole = Line(entry, '*');
    // The lead alone has 17 characters, so this makes sure that the line goes on after it. On a
    // line such as "Empty" the loop would test far fewer cuts than it seems to.
    ASSERT_GT(whole.size(), 20u) << Hex(entry);
    // Rooms 1 to 17 cut inside the lead, room 18 holds exactly the lead and its NUL, and larger
    // rooms cut the text. Starting at 1 keeps the unsigned room - 1 from wrapping.
    for (size_t room = 1; room <= mvx::kLogTextSize; ++room) {
      // The extra byte lies outside even the largest room, so an overrun by one is seen there as
      // well.
      char text[mvx::kLogTextSize + 1];
      std::memset(text, 0x7F, sizeof text);
      mvx::BuildCriticalErrorString(text, room, entry.data(), '*');
      const size_t kept = std::min(whole.size(), room - 1);
      EXPECT_EQ(std::string(text, kept), whole.substr(0, kept)) << Hex(entry) << " room " << room;
      EXPECT_EQ(text[kept], '\0') << Hex(entry) << " room " << room;
      for (size_t i = kept + 1; i < sizeof text; ++i)
        ASSERT_EQ(text[i], 0x7F) << Hex(entry) << " room " << room << ": byte " << i << " written";
    }
  }
}

TEST(CriticalText, TheLeadCarriesTheMarksAndTheTwelveHourDate) {
  struct Case {
    Bytes entry;
    char cdi;
    const char* text;
  };
  // The first column is blank for an entry marked OK and '!' otherwise; the third column is the
  // mark passed in by the caller, whatever the entry holds. Hour 0 has to print as 12am and not as
  // 0am.
  const Case cases[] = {
      {Entry(0x83), ' ', " \t \t03/15/95 1pm\tNMI - Expansion bus slave timeout"},
      {Entry(0x1B, 0, 0, 0, 1), '*', "!\t*\t03/15/95 1pm\tASR timeout NMI"},
      {Entry(3, 0, 0, 0, 0, kMidnight), ' ', "!\t \t01/02/95 12am\tNMI - Expansion bus slave timeout"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.entry, c.cdi), c.text) << Hex(c.entry);
}

TEST(CriticalText, CdiEntriesAndExceptionNames) {
  struct Case {
    Bytes entry;
    int cdi;
  };
  // Which byte carries the CDI flag depends on the type: b5 for type 12, b7 for types 25 and 27.
  // The same value in the other byte does not count, and type 26 is no CDI entry with either byte
  // set. 0x9B is type 27 marked OK, so the OK bit must be masked off before the type is compared.
  const Case cases[] = {
      {Entry(12, 0, 0x01), 1},       {Entry(12, 0, 0, 0, 0x01), 0}, {Entry(25, 0, 0, 0, 0x01), 1},
      {Entry(0x9B, 0, 0, 0, 0x03), 1}, {Entry(27, 0, 0x01, 0, 0), 0}, {Entry(26, 0, 0x01, 0, 1), 0},
  };
  // Both sides are reduced to true or false, so IsCdi may return any non-zero value for yes.
  for (const Case& c : cases) EXPECT_EQ(mvx::IsCdi(c.entry.data()) != 0, c.cdi != 0) << Hex(c.entry);

  // Numbers 9, 15 and 18 and the top value 255 check the gaps in the list and its end: a name
  // table indexed without a bound would read past its last element for 255.
  const std::map<int, const char*> names = {
      {0, "Divide error"},     {1, "Debug exception"},     {2, "NMI"},
      {3, "Breakpoint"},       {4, "Overflow"},            {5, "Bounds check"},
      {6, "Invalid opcode"},   {7, "Device not available"}, {8, "Double fault"},
      {9, "Unknown exception"}, {10, "Invalid TSS"},        {11, "Segment not present"},
      {12, "Stack exception"}, {13, "General protection"},  {14, "Page fault"},
      {15, "Unknown exception"}, {16, "Floating point error"}, {17, "Alignment check"},
      {18, "Unknown exception"}, {255, "Unknown exception"},
  };
  for (const auto& [number, name] : names)
    EXPECT_STREQ(mvx::GetExceptionString(static_cast<uint8_t>(number)), name) << number;
}

// The memory location outcomes of an uncorrectable memory error, each on the
// machine family that gives it.
class MemoryText : public ::testing::Test {
 protected:
  // SetFamily changes process-wide variables, so the state is reset before and after a test to
  // keep one test's machine family out of the next.
  void SetUp() override { mvx::LoadState::ResetAll(); }
  void TearDown() override { mvx::LoadState::ResetAll(); }
};

enum class Family { None, Topsail, Corvina, Marlin };

// Assigns all three flags, so at most one is set after the call and a table can go from one family
// to another without a reset between the rows.
void SetFamily(Family f, uint32_t bankMap) {
  mvx::isTopsail = f == Family::Topsail;
  mvx::isCorvina = f == Family::Corvina;
  mvx::isMarlin = f == Family::Marlin;
  mvx::corvinaMemBankMap = bankMap;
}

TEST_F(MemoryText, EachLocationOutcomeHasItsForm) {
  struct Case {
    const char* what;
    Family family;
    uint32_t bankMap;
    uint16_t syndrome, ddr;
    const char* text;
  };
  // One ddr can name different places on different families: 0x0A00 with syndrome 0x0001 is the
  // 2nd SIMM on Topsail and the 7th on Corvina. An unknown syndrome such as 0x3333 still leaves
  // the board and the bank. With no family set, the raw figures are printed so that nothing is
  // lost.
  const Case cases[] = {
      {"no known family", Family::None, 0, 0x1234, 0xF7FF,
       "!\t \t03/15/95 1pm\tNMI - Uncorrectable memory error (DDR f7ff, Syndrome 1234)"},
      {"bank only", Family::Marlin, 0, 0x0001, 0x0000,
       "!\t \t03/15/95 1pm\tNMI - Uncorrectable memory error (Bank 3)"},
      {"system board memory", Family::Topsail, 0, 0x0001, 0x0F00,
       "!\t \t03/15/95 1pm\tNMI - Uncorrectable memory error (System Memory)"},
      {"board and bank: unknown syndrome", Family::Corvina, 0xFF, 0x3333, 0x0000,
       "!\t \t03/15/95 1pm\tNMI - Uncorrectable memory error (Expansion, Bank 4)"},
      {"board and SIMM", Family::Topsail, 0, 0x0001, 0x0A00,
       "!\t \t03/15/95 1pm\tNMI - Uncorrectable memory error (System, 2nd SIMM)"},
      {"board and SIMM beyond the third", Family::Corvina, 0xFF, 0x0001, 0x0A00,
       "!\t \t03/15/95 1pm\tNMI - Uncorrectable memory error (System, 7th SIMM)"},
  };
  for (const Case& c : cases) {
    SetFamily(c.family, c.bankMap);
    // Type 1 carries the syndrome in b4 and b5 and the ddr in b6 and b7, low byte first: ddr
    // 0xF7FF is stored as FF F7.
    const Bytes entry = Entry(1, static_cast<uint8_t>(c.syndrome), static_cast<uint8_t>(c.syndrome >> 8),
                              static_cast<uint8_t>(c.ddr), static_cast<uint8_t>(c.ddr >> 8));
    EXPECT_EQ(Line(entry), c.text) << c.what;
  }
}

// ---- record building on hostile figures ----------------------------------------------

TEST(CriticalBuild, NeverLeavesItsBuffersWhateverHeadAndSlotCountSay) {
  struct Case {
    const char* what;
    uint32_t heldSlots;  // what the log buffer holds
    uint32_t slotCount;  // what the driver said
    uint32_t head;
    uint32_t room;       // records the array holds
    std::vector<uint32_t> slots;  // slots of the records built, newest first
  };
  // The walk starts at the head, goes down to slot 0 and goes on from the highest usable slot.
  // With 3 slots held, a claim of 10 and head 1, that gives 1, 0, 2. Head 2 with a slot count of 2
  // builds nothing although the buffer does hold slot 2, so the head has to be below both figures.
  // With room for 2, the oldest entry is the one left out.
  const Case cases[] = {
      {"slot count beyond the buffer", 3, 10, 1, 10, {1, 0, 2}},
      {"head beyond the buffer", 3, 10, 5, 10, {}},
      {"head beyond the slot count", 3, 2, 2, 10, {}},
      {"fewer records than entries", 3, 3, 2, 2, {2, 1}},
      {"no room at all", 3, 3, 0, 0, {}},
      {"more slots than a record can name", 300, 300, 0, 300, {}},  // filled below
  };
  for (const Case& c : cases) {
    mvx::LoadState::ResetAll();
    Bytes log;
    for (uint32_t s = 0; s < c.heldSlots; ++s) {
      // Puts the low byte of the slot number in b4, which comes back as rawEntry[4]. A record
      // whose slot field and bytes come from different entries is caught by comparing the two.
      const Bytes e = Entry(3, static_cast<uint8_t>(s));
      log.insert(log.end(), e.begin(), e.end());
    }
    // The record after the span's end is a guard: its index stays 0xA5 unless the builder writes
    // beyond c.room.
    std::vector<mvx::CriticalErrRecord> records(c.room + 1);
    std::memset(records.data(), 0xA5, records.size() * sizeof records[0]);
    // Not a possible result of any row, so the rows that build nothing also check that the call
    // stores 0.
    uint32_t built = 99;
    bool notOk = false;
    mvx::bld_criterr(log, std::span<mvx::CriticalErrRecord>(records.data(), c.room), c.head, &built,
                     &notOk, c.slotCount, 0);
    std::vector<uint32_t> expected = c.slots;
    // The one row of 300 slots is recognised by its size, since its expected list is too long for
    // the table.
    if (c.heldSlots == 300) {
      // Slots 0, 255, 254, ..., 1: the first 256 slots only.
      expected = {0};
      // Stops at 1 because slot 0 is already in front as the head. Slots 256 to 299 do not appear:
      // cut to a byte, slot 256 would pass for slot 0 and a later SET would mark the wrong entry.
      for (uint32_t s = 255; s >= 1; --s) expected.push_back(s);
    }
    // Ends the test when the number differs, since the loop below reads expected up to built.
    ASSERT_EQ(built, expected.size()) << c.what;
    for (uint32_t j = 0; j < built; ++j) {
      EXPECT_EQ(records[j].slot, expected[j]) << c.what << " record " << j;
      EXPECT_EQ(records[j].rawEntry[4], static_cast<uint8_t>(expected[j])) << c.what;
    }
    EXPECT_EQ(records[c.room].index, 0xA5) << c.what << ": written past the records";
    // The entries are all of type 3 without the OK bit, so one built record is enough to raise the
    // flag, and with none built it must stay down.
    EXPECT_EQ(notOk, built != 0) << c.what;
  }
}

// ---- refreshes through the store ------------------------------------------------------

struct LogContents {
  uint32_t slots = 16;
  // A head that is not below slots means that the log has no newest entry, and a refresh then
  // writes no records.
  uint32_t head = 0;
  std::vector<std::pair<uint32_t, Bytes>> entries;
};

nlohmann::json LogJson(const LogContents& log) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [slot, bytes] : log.entries) entries[std::to_string(slot)] = Hex(bytes);
  return {{"slots", log.slots}, {"head", log.head}, {"entries", entries}};
}

class CriticalLog : public storetest::StoreTest {
 protected:
  // Builds and starts a machine with this critical log, a corrected memory log without entries,
  // and the given firmware variables, which is where the abend text comes from. Both logs are
  // marked as supported. It writes no critical records, so tests that need some call wrtCritErr or
  // init_CritErr next.
  void Load(const LogContents& critical, const nlohmann::json& variables = nlohmann::json::object()) {
    nlohmann::json m = {
        {"name", "criterr"},
        {"health_info", {{"support", "0x13"}, {"state", "0x01"}}},
        {"firmware_variables", variables},
        {"error_logs", {{"critical", LogJson(critical)}, {"corrected", {{"slots", 4}, {"head", 0}}}}},
    };
    machine::LoadError error;
    machine_ = machine::ParseMachine(m.dump(), "criterr.json", &error);
    ASSERT_NE(machine_, nullptr) << error.Describe();
    machine_->PowerOn();
    mvx::hkey_base = System();
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    // The health key exists once the corrected memory log has come up.
    ASSERT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowCorrectedMem), nullptr, 0, nullptr, 0), 0u);
  }
  // The device is closed while its world still exists, then both globals are cleared so that the
  // next test cannot use them by accident. The base class comes last.
  void TearDown() override {
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    mvx::hdev_hlth = nullptr;
    mvx::hkey_base = nullptr;
    StoreTest::TearDown();
  }

  // A new world for the next case of a table.
  void Fresh() {
    TearDown();
    sim::WorldCreate({});
    SetUp();
  }

  // Reads the stored values back as records, in the order the store lists them. The size check
  // reports a value of another size, and the smaller size is copied so that a short value is not
  // read past its end.
  static std::vector<mvx::CriticalErrRecord> Records() {
    std::vector<mvx::CriticalErrRecord> out;
    for (const sim::RegistryValue& v : sim::RegistryValues(RowPath(mvx::kRowCriticalErr))) {
      EXPECT_EQ(v.data.size(), sizeof(mvx::CriticalErrRecord)) << v.name;
      mvx::CriticalErrRecord r{};
      std::memcpy(&r, v.data.data(), std::min(v.data.size(), sizeof r));
      out.push_back(r);
    }
    return out;
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const sim::RegistryValue& v : sim::RegistryValues(RowPath(mvx::kRowCriticalErr)))
      out.push_back(v.name);
    return out;
  }
  static std::vector<int> Indices() {
    std::vector<int> out;
    for (const auto& r : Records()) out.push_back(r.index);
    return out;
  }
  // A missing or wrongly sized value gives a record of zeros. Tests that expect a field to be 0
  // rely on the has_value check to tell a missing summary from a zero one.
  static mvx::LastCriticalErrRecord Summary() {
    mvx::LastCriticalErrRecord r{};
    auto v = sim::RegistryGetValue(RowPath(mvx::kRowHealthComponent), "LastCriticalErr");
    EXPECT_TRUE(v.has_value());
    if (v && v->data.size() == sizeof r) std::memcpy(&r, v->data.data(), sizeof r);
    return r;
  }
  // Writes one entry while the machine runs. Passing false for head changes a slot without making
  // it the newest, which the tests use for all but the last entry of a batch and for altering an
  // old entry in place.
  void PutEntry(uint32_t slot, const Bytes& e, bool head) {
    uint8_t bytes[8];
    std::copy(e.begin(), e.end(), bytes);
    ASSERT_TRUE(machine_->SetLogEntry(mvx::kLogCritical, slot, bytes, head));
  }
  // Counts requests since the world was created, whether they succeeded or not. Compare two
  // readings around a call to get the requests of that call.
  static uint64_t Requests(uint32_t code) {
    const auto c = sim::Counters();
    const auto it = c.requestsByCode.find(code);
    return it == c.requestsByCode.end() ? 0 : it->second;
  }

  std::shared_ptr<machine::Machine> machine_;
};

TEST_F(CriticalLog, RecordsCarryTheEntryNewestFirst) {
  // The two entries differ in the OK bit, the type and all data bytes, so a record filled from the
  // wrong slot cannot pass.
  Load({16, 1, {{0, Entry(0x83, 1, 2, 3, 4)}, {1, Entry(9, 0x10, 0x20, 0x30, 0x01)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"CriticalErr000", "CriticalErr001"}));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);

  const mvx::CriticalErrRecord& newest = records[0];
  // A first refresh numbers the critical log upwards from 200 for the newest entry, unlike the
  // corrected memory log, whose oldest entry gets 199.
  EXPECT_EQ(newest.index, 200);
  EXPECT_EQ(newest.condition, 1);
  // The stored error type is the entry's type plus 2: type 9 becomes 11 here and type 3 becomes 5
  // in the older record. The OK bit is not part of it; it goes into condition, which is 2 when the
  // bit is set and 1 when it is not.
  EXPECT_EQ(newest.errorType, 11);
  EXPECT_EQ(Bytes(newest.stamp.begin(), newest.stamp.end()), Bytes(kStamp, kStamp + 3));
  // The data bytes 10 20 30 01 read with the lowest byte first. The unary plus hands the macro a
  // copy of the field in place of a reference to it.
  EXPECT_EQ(+newest.dataWord, 0x01302010u);
  EXPECT_STREQ(newest.text.data(), "!\t \t03/15/95 1pm\tProcessor Failure (CPU 2)");
  EXPECT_EQ(Bytes(newest.rawEntry.begin(), newest.rawEntry.end()), Entry(9, 0x10, 0x20, 0x30, 0x01));
  EXPECT_EQ(newest.slot, 1);

  const mvx::CriticalErrRecord& older = records[1];
  EXPECT_EQ(older.index, 201);
  EXPECT_EQ(older.condition, 2);
  EXPECT_EQ(older.errorType, 5);
  EXPECT_EQ(older.slot, 0);
  // The text field is zero after the line.
  const std::string text = older.text.data();
  for (size_t i = text.size(); i < older.text.size(); ++i) EXPECT_EQ(older.text[i], 0) << i;

  const mvx::LastCriticalErrRecord s = Summary();
  EXPECT_EQ(+s.critLogStatus, 3u);
  // One entry that is not marked OK is enough for condition 3 and for the degraded bit, although
  // the older entry is OK.
  EXPECT_EQ(+s.critLogCondition, 3u);
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load() & mvx::kHealthCritErr, mvx::kHealthCritErr);
}

TEST_F(CriticalLog, EmptyLogsAndEmptySlots) {
  struct Case {
    const char* what;
    LogContents log;
    std::vector<std::string> texts;
    uint32_t condition;
  };
  // A type byte of 0 and a stamp with a zero byte both mean that the slot gives no record. 0x80 is
  // different: its low bits are also type 0, but the byte is not zero, so it becomes a record with
  // the line "Empty". Being marked OK, it leaves the condition at 2.
  const Case cases[] = {
      {"head beyond the slots", {4, 4, {{0, Entry(3)}}}, {}, 2},
      {"no slots", {0, 0, {}}, {}, 2},
      {"type byte 0 skipped, 0x80 is an empty line marked OK",
       {4, 2, {{0, Entry(0x00)}, {1, Entry(0x80)}, {2, Entry(0x00, 0, 0, 0, 0, kStamp)}}},
       {"Empty"},
       2},
      {"a stamp with a zero byte is an empty slot",
       {4, 1, {{0, {3, 0xED, 0x00, 0x17, 0, 0, 0, 0}}, {1, {3, 0x00, 0xCD, 0x17, 0, 0, 0, 0}}}},
       {},
       2},
  };
  for (const Case& c : cases) {
    Load(c.log);
    ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u) << c.what;
    // The records' key has to exist even when no record was written, so that an empty log can be
    // told from one that was never read.
    EXPECT_TRUE(sim::RegistryKeyExists(RowPath(mvx::kRowCriticalErr))) << c.what;
    std::vector<std::string> texts;
    for (const auto& r : Records()) texts.push_back(r.text.data());
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_EQ(+Summary().critLogStatus, 3u) << c.what;
    EXPECT_EQ(+Summary().critLogCondition, c.condition) << c.what;
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load() & mvx::kHealthCritErr, 0) << c.what;
    Fresh();
  }
}

TEST_F(CriticalLog, OnlyTheNewestCdiEntryIsMarked) {
  // Slots 2 and 0 both hold CDI entries: type 12 with b5 set and type 25 with b7 set. Going back
  // from the head, the one in slot 2 is met first and takes the mark.
  Load({8, 2, {{0, Entry(25, 0, 0, 0, 1)}, {1, Entry(3)}, {2, Entry(12, 0, 1, 0, 13)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_STREQ(records[0].text.data(), "!\t*\t03/15/95 1pm\tException - General protection (CPU 1)");
  EXPECT_STREQ(records[2].text.data(), "!\t \t03/15/95 1pm\tAbnormal program termination");
}

// Lines are kept from one refresh to the next. After an entry changes, a new
// CDI entry takes the mark from an older one whose bytes stay the same, and
// another entry stays as it was, every record's whole text field is the one
// a fresh format of its entry gives.
TEST_F(CriticalLog, KeptLinesFollowTheirEntriesAndTheCdiMark) {
  Load({8, 2, {{0, Entry(25, 0, 0, 0, 1)}, {1, Entry(3)}, {2, Entry(5)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  ASSERT_EQ(Records().size(), 3u);
  // Before the change this entry is the newest CDI entry and has the star. Its bytes do not change
  // below but its line must, so a kept line cannot be looked up by the entry's bytes alone.
  EXPECT_STREQ(Records()[2].text.data(), "!\t*\t03/15/95 1pm\tAbnormal program termination");

  // Marks the type 3 entry OK in place. The head does not move and the entry is not new, so the
  // refresh below reports 1 new entry and not 2.
  PutEntry(1, Entry(0x83), false);
  PutEntry(3, Entry(12, 0, 1, 0, 13), true);
  ASSERT_EQ(mvx::wrtCritErr(System(), 1), 0u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  const struct {
    char mark;
    const char* text;
  } expected[] = {
      {'*', "!\t*\t03/15/95 1pm\tException - General protection (CPU 1)"},
      {' ', "!\t \t03/15/95 1pm\tNMI - Expansion bus arbitration error"},
      {' ', " \t \t03/15/95 1pm\tNMI - Expansion bus slave timeout"},
      {' ', "!\t \t03/15/95 1pm\tAbnormal program termination"},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    // Zeroed first, because whole fields are compared: the stored field must have zeros after its
    // text, even where a longer line stood there before.
    char fresh[mvx::kLogTextSize] = {};
    mvx::BuildCriticalErrorString(fresh, sizeof fresh, records[i].rawEntry.data(), expected[i].mark);
    EXPECT_EQ(std::string(records[i].text.data(), records[i].text.size()),
              std::string(fresh, sizeof fresh))
        << i;
    EXPECT_STREQ(records[i].text.data(), expected[i].text) << i;
  }
}

TEST_F(CriticalLog, IndicesStayWithTheirEntriesAcrossRefreshes) {
  Load({8, 2, {{0, Entry(3)}, {1, Entry(5)}, {2, Entry(8)}}});
  // The second argument is the number of entries that are new since the last refresh. The critical
  // log takes it from the caller, where wrtCorrErr works it out from the head.
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{200, 201, 202}));
  EXPECT_EQ(mvx::critErrIndexBase, 200);

  // One new entry reported with the event: the older ones keep their indices.
  PutEntry(3, Entry(21), true);
  ASSERT_EQ(mvx::wrtCritErr(System(), 1), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{199, 200, 201, 202}));
  // One new entry moves the base down by one, from 200 to 199, and records are numbered upwards
  // from it. The older entries each sit one place further back and so keep their numbers.
  EXPECT_EQ(mvx::critErrIndexBase, 199);
  EXPECT_EQ(Records()[1].errorType, 10) << "type 8 is still index 200";

  // Two more; then a refresh with none leaves them.
  PutEntry(4, Entry(22), false);
  PutEntry(5, Entry(23), true);
  ASSERT_EQ(mvx::wrtCritErr(System(), 2), 0u);
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{197, 198, 199, 200, 201, 202}));

  // The base wraps from 0 to 255.
  mvx::critErrIndexBase = 1;
  ASSERT_EQ(mvx::wrtCritErr(System(), 3), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{254, 255, 0, 1, 2, 3}));
  EXPECT_EQ(mvx::critErrIndexBase, 254);
}

TEST_F(CriticalLog, SlotsNumberFromTheHeadAndWrapToTheTop) {
  Load({4, 1, {{0, Entry(3)}, {1, Entry(5)}, {2, Entry(8)}, {3, Entry(21)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  std::vector<int> slots;
  for (const auto& r : Records()) slots.push_back(r.slot);
  // From head 1 the walk goes to slot 0 and on to slot 3, the top of a full log of 4. Slot 2 holds
  // the oldest entry, the next one to be overwritten.
  EXPECT_EQ(slots, (std::vector<int>{1, 0, 3, 2}));
}

TEST_F(CriticalLog, TheAbendTextAndTheOtherWritersFields) {
  struct Case {
    const char* what;
    nlohmann::json variables;
    std::string abend;
  };
  const std::string longText(300, 'L');
  // The field holds 256 bytes with its NUL, so a text of exactly 256 characters loses its last
  // one. A text of 300 does not fit and gives an empty field, not a shortened text; a variable
  // that is missing does the same.
  const Case cases[] = {
      {"unreadable", nlohmann::json::object(), ""},
      {"a text", {{"ABEND", {{"text", "Trap 0E at 0008:8014C2A1"}}}}, "Trap 0E at 0008:8014C2A1"},
      {"the whole 256 bytes", {{"ABEND", {{"text", std::string(256, 'A')}}}}, std::string(255, 'A')},
      {"longer than the field", {{"ABEND", {{"text", longText}}}}, ""},
  };
  for (const Case& c : cases) {
    Load({4, 0, {{0, Entry(0x83)}}}, c.variables);
    mvx::LastCriticalErrRecord before;
    // A pattern that is neither zero nor a plausible value, so that a field written by mistake
    // shows up, and so does an abend field that was not cleared.
    std::memset(&before, 0x5A, sizeof before);
    Put(mvx::kRowHealthComponent, "LastCriticalErr",
        Bytes(reinterpret_cast<uint8_t*>(&before), reinterpret_cast<uint8_t*>(&before + 1)));
    ASSERT_EQ(mvx::init_CritErr(), 0u) << c.what;
    const mvx::LastCriticalErrRecord s = Summary();
    EXPECT_EQ(+s.critLogStatus, 3u);
    EXPECT_EQ(+s.critLogCondition, 2u) << c.what;
    EXPECT_EQ(std::string(s.abendText.data(), strnlen(s.abendText.data(), s.abendText.size())), c.abend)
        << c.what;
    EXPECT_EQ(s.abendText.back(), 0) << c.what;
    // The corrected memory and POST fields are the other writers' and stay.
    const size_t others =
        mvx::records::FindField(mvx::LastCriticalErrRecord_desc, "corrLogStatus")->offset;
    // The corrected memory fields and the fields after them lie behind this offset. Comparing from
    // there to the end of the record covers both writers at once.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&s) + others,
                          reinterpret_cast<const uint8_t*>(&before) + others, sizeof s - others),
              0)
        << c.what;
    Fresh();
  }
}

TEST_F(CriticalLog, AStoredSummaryOfAnotherSizeIsTakenAsZeros) {
  Load({4, 0, {{0, Entry(0x83)}}});
  // The value has 100 bytes, too few for a summary, and is filled with 0x5A. If they were copied
  // into the front of a record, the old bytes would appear in it; zeros in the other writers'
  // fields show that the value is dropped as a whole.
  Put(mvx::kRowHealthComponent, "LastCriticalErr", Bytes(100, 0x5A));
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  const mvx::LastCriticalErrRecord s = Summary();
  EXPECT_EQ(s.corrLogStatus, 0);
  EXPECT_EQ(s.postStatus, 0);
  EXPECT_EQ(+s.critLogCondition, 2u);
}

TEST_F(CriticalLog, FailuresEndTheRefreshAndKeepWhatWasWritten) {
  Load({4, 0, {{0, Entry(3)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  const auto before = Records();

  struct Case {
    const char* what;
    sim::Fault fault;
    uint32_t status;
  };
  const sim::Fault rom = mvxtest::IoctlFault(mvx::HLTH_ROM_CALL);
  const sim::Fault set = mvxtest::RowFault(sim::RegistryOperation::Set, mvx::kRowCriticalErr);
  const sim::Fault open = mvxtest::RowFault(sim::RegistryOperation::Open, mvx::kRowHealthComponent);
  // A failed log call gives the general status 1, while a failure in the store is passed on with
  // its own code, so a caller can tell the two apart.
  const Case cases[] = {
      {"the log call fails", rom, 1},
      {"a record write fails", set, plat::kErrorAccessDenied},
      {"the health key cannot be opened", open, plat::kErrorAccessDenied},
  };
  // The new entry makes a successful refresh differ from the records saved above. Without it, a
  // refresh that wrote in spite of the fault would look the same as one that kept the old state.
  PutEntry(1, Entry(5), true);
  for (const Case& c : cases) {
    sim::FaultClear();
    sim::FaultAdd(c.fault);
    // Sets the summary to zeros for each case. critLogStatus is 3 after a good refresh, so a 0
    // afterwards proves that the summary was not written.
    Put(mvx::kRowHealthComponent, "LastCriticalErr", Bytes(sizeof(mvx::LastCriticalErrRecord), 0));
    EXPECT_EQ(mvx::wrtCritErr(System(), 1), c.status) << c.what;
    const auto after = Records();
    ASSERT_EQ(after.size(), 1u) << c.what;
    EXPECT_EQ(std::memcmp(&after[0], &before[0], sizeof before[0]), 0) << c.what;
    EXPECT_EQ(+Summary().critLogStatus, 0u) << c.what << ": LastCriticalErr not written";
  }
  sim::FaultClear();
}

TEST_F(CriticalLog, ARefreshThatFailsBeforeNumberingLeavesItsCountToTheNext) {
  sim::Fault rom;
  rom.kind = sim::Fault::Kind::Ioctl;
  rom.controlCode = mvx::HLTH_ROM_CALL;
  rom.status = plat::kStatusUnsuccessful;
  const sim::Fault open = mvxtest::RowFault(sim::RegistryOperation::Open, mvx::kRowHealthComponent);
  sim::Fault set;
  set.kind = sim::Fault::Kind::Registry;
  set.name = std::string("SYSTEM\\") + mvx::KeyPath(mvx::kRowCriticalErr);
  set.operation = sim::RegistryOperation::Set;
  set.status = plat::kErrorAccessDenied;
  struct Case {
    const char* what;
    sim::Fault fault;
  };
  // The record write fails after numbering: the base has moved already and
  // the next refresh counts nothing twice.
  const Case cases[] = {{"the log call fails", rom}, {"the health key cannot be opened", open},
                        {"a record write fails", set}};
  for (const Case& c : cases) {
    // Numbers the two entries 200 and 201. Two more then arrive, but the refresh that reports them
    // fails.
    Load({8, 1, {{0, Entry(3)}, {1, Entry(5)}}});
    ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u) << c.what;
    PutEntry(2, Entry(8), false);
    PutEntry(3, Entry(21), true);
    sim::FaultAdd(c.fault);
    EXPECT_NE(mvx::wrtCritErr(System(), 2), 0u) << c.what;
    sim::FaultClear();
    // Reports no new entries itself, yet the result must be 198 to 201: the 2 from the failed call
    // is either still waiting or already taken off the base, 200 - 2 = 198. If it were lost, the
    // newest entry would get 200 and all older numbers would shift.
    ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u) << c.what;
    EXPECT_EQ(Indices(), (std::vector<int>{198, 199, 200, 201})) << c.what;
    // A count numbered once is not numbered again.
    ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u) << c.what;
    EXPECT_EQ(Indices(), (std::vector<int>{198, 199, 200, 201})) << c.what;
    Fresh();
  }
}

TEST_F(CriticalLog, ASummaryThatCannotBeReadIsNotReplaced) {
  struct Case {
    const char* what;
    // A plain function pointer. The lambdas below capture nothing and so convert to it, which lets
    // one loop drive two refreshes with different parameters.
    mvx::Status (*refresh)(plat::RegKey base);
  };
  const Case cases[] = {
      {"critical error log", [](plat::RegKey base) { return mvx::wrtCritErr(base, 0); }},
      {"corrected memory log", [](plat::RegKey base) { return mvx::wrtCorrErr(base); }},
  };
  for (const Case& c : cases) {
    Load({4, 0, {{0, Entry(3)}}});
    const Bytes others(sizeof(mvx::LastCriticalErrRecord), 0x5A);
    Put(mvx::kRowHealthComponent, "LastCriticalErr", others);
    // A summary that cannot be read is not the same as one of the wrong size, which is replaced by
    // zeros. Here the stored value may be good, and starting from zeros would wipe the fields of
    // the other writers, so the refresh has to stop with the error.
    sim::FaultAdd(mvxtest::RowFault(sim::RegistryOperation::Query, mvx::kRowHealthComponent));
    EXPECT_EQ(c.refresh(System()), plat::kErrorAccessDenied) << c.what;
    const auto stored = sim::RegistryGetValue(RowPath(mvx::kRowHealthComponent), "LastCriticalErr");
    ASSERT_TRUE(stored.has_value()) << c.what;
    EXPECT_EQ(stored->data, others) << c.what;
    Fresh();
  }
}

// ---- SET 609 -------------------------------------------------------------------------

TEST_F(CriticalLog, SetConditionRules) {
  struct Case {
    const char* what;
    uint8_t valueType;
    int32_t value;
    std::vector<uint32_t> instance;
    uint32_t result;
    bool conditionRequest;
  };
  // The SET needs an INTEGER of 2 and exactly two sub-identifiers, 2 and an index, of which the
  // low byte counts: 0x1C9 ends in 0xC9, which is 201. An entry already marked OK is refused
  // without a request. The accepted row comes last because it marks the entry that it names, and a
  // second SET on it would then be refused.
  const Case cases[] = {
      {"an OCTET STRING", mvx::kAsnOctetString, 2, {2, 201}, 1, false},
      {"value 1", mvx::kAsnInteger, 1, {2, 201}, 1, false},
      {"one sub-identifier", mvx::kAsnInteger, 2, {2}, 1, false},
      {"first sub-identifier 3", mvx::kAsnInteger, 2, {3, 201}, 1, false},
      {"three sub-identifiers", mvx::kAsnInteger, 2, {2, 201, 0}, 1, false},
      {"an index not in the store", mvx::kAsnInteger, 2, {2, 205}, 1, false},
      {"an entry already marked OK", mvx::kAsnInteger, 2, {2, 200}, 1, false},
      {"the entry's index in the low byte", mvx::kAsnInteger, 2, {2, 0x1C9}, 0, true},
  };
  // Slot 1 (index 200) is marked OK; slot 0 (index 201) is not.
  Load({4, 1, {{0, Entry(5, 9, 9, 9, 9)}, {1, Entry(0x83)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  for (const Case& c : cases) {
    const uint64_t conditions = Requests(mvx::HLTH_SET_LOG_CONDITION);
    const uint64_t wakes = Requests(mvx::HLTH_WAKE);
    mvx::SetValue v{};
    v.valueType = c.valueType;
    v.intValue = c.value;
    // Points into the case's vector, which outlives the call; the instance holds no copy of its
    // own.
    const mvx::SetInstance i{static_cast<uint32_t>(c.instance.size()), c.instance.data()};
    EXPECT_EQ(mvx::setCritCondition(609, &i, &v), c.result) << c.what;
    EXPECT_EQ(Requests(mvx::HLTH_SET_LOG_CONDITION) - conditions, c.conditionRequest ? 1u : 0u) << c.what;
    EXPECT_EQ(Requests(mvx::HLTH_WAKE) - wakes, c.result == 0 ? 1u : 0u) << c.what;
  }
  // The firmware marked slot 0 from the record's raw entry; the next refresh
  // shows it.
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  // The index of slot 0 stays second in the list: marking an entry OK changes its condition and
  // leaves its place and number alone. With both entries OK, the summary's condition falls to 2.
  EXPECT_EQ(Records()[1].condition, 2);
  EXPECT_EQ(+Summary().critLogCondition, 2u);
}

TEST_F(CriticalLog, ARecordNamesTheSlotItCameFromPastASkippedSlot) {
  // Slot 1 holds a stamp but type byte 0: it is skipped, and the entry of
  // slot 0 is still marked in slot 0.
  Load({4, 2, {{0, Entry(5)}, {1, Entry(0x00)}, {2, Entry(3)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].slot, 2);
  // The second record comes from slot 0. Working the slot out from its place in the list, head 2
  // less 1, would give slot 1, the skipped one, so the SET must use the slot stored in the record.
  EXPECT_EQ(records[1].slot, 0);
  EXPECT_EQ(records[1].index, 201);

  mvx::SetValue v{};
  v.valueType = mvx::kAsnInteger;
  v.intValue = 2;
  const uint32_t ids[] = {2, 201};
  const mvx::SetInstance i{2, ids};
  ASSERT_EQ(mvx::setCritCondition(609, &i, &v), 0u);
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  // Shows that the mark reached slot 0 in the log itself, since this record was built again from
  // the log after the SET.
  EXPECT_EQ(Records()[1].condition, 2);
}

TEST_F(CriticalLog, SetConditionDriverFailuresAreReportedWithTheirRequest) {
  struct Case {
    const char* what;
    uint32_t failing;  // control code made to fail; 0 for an open failure
    uint32_t eventData;
    uint64_t wakes;
  };
  // The condition request goes first, and the wake is sent only after it has succeeded. The second
  // row therefore still counts one wake, the one that failed. The event's data is the control code
  // of the failed request; when the driver cannot be opened, it is that of the condition request,
  // the first one that would have been sent.
  const Case cases[] = {
      {"the condition request fails", mvx::HLTH_SET_LOG_CONDITION, mvx::HLTH_SET_LOG_CONDITION, 0},
      {"the wake request fails", mvx::HLTH_WAKE, mvx::HLTH_WAKE, 1},
      {"the driver cannot be opened", 0, mvx::HLTH_SET_LOG_CONDITION, 0},
  };
  for (const Case& c : cases) {
    Load({4, 0, {{0, Entry(5)}}});
    ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
    sim::Fault f;
    // The open failure works although Load has already opened the device, because the SET handler
    // opens the driver for itself.
    f.kind = c.failing != 0 ? sim::Fault::Kind::Ioctl : sim::Fault::Kind::Open;
    f.controlCode = c.failing;
    f.name = mvx::kHealthDeviceName;
    f.status = static_cast<int64_t>(plat::kStatusUnsuccessful);
    sim::FaultAdd(f);
    // Drops the events of the start and the refresh, so that the check below can ask for exactly
    // one event.
    sim::EventLogClear();
    const uint64_t wakes = Requests(mvx::HLTH_WAKE);
    mvx::SetValue v{};
    v.valueType = mvx::kAsnInteger;
    v.intValue = 2;
    const uint32_t ids[] = {2, 200};
    const mvx::SetInstance i{2, ids};
    EXPECT_EQ(mvx::setCritCondition(609, &i, &v), 1u) << c.what;
    EXPECT_EQ(Requests(mvx::HLTH_WAKE) - wakes, c.wakes) << c.what;
    const auto events = sim::EventLogEntries();
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].id, mvx::evt::kSetDriverRequestFailed) << c.what;
    EXPECT_EQ(events[0].data, storetest::Le32(c.eventData)) << c.what;
    Fresh();
  }
}

TEST_F(CriticalLog, SetConditionWithoutRecordsFailsWithTheTableReadEvent) {
  Load({4, 0, {}});
  sim::EventLogClear();
  mvx::SetValue v{};
  v.valueType = mvx::kAsnInteger;
  v.intValue = 2;
  const uint32_t ids[] = {2, 200};
  const mvx::SetInstance i{2, ids};
  // No refresh has run since Load, so there is no stored table to search. That gets an event of
  // its own, unlike an index that is just not in the table.
  EXPECT_EQ(mvx::setCritCondition(609, &i, &v), 1u);
  const auto events = sim::EventLogEntries();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, mvx::evt::kTableReadFailed);
  // The world is new and nothing before this sends the request, so the plain count can be compared
  // with 0 without a first reading.
  EXPECT_EQ(Requests(mvx::HLTH_SET_LOG_CONDITION), 0u);
}

TEST_F(CriticalLog, SetConditionReadsOnlyWholeStoredRecords) {
  // A stored value shorter than a record, whose first byte is the index
  // asked for: it is no record, and nothing past it is read.
  Load({4, 0, {}});
  // The index is the first byte of a record, so a search that looked at it before checking the
  // size would take these 10 bytes for record 200 and go on to read a slot and raw bytes that are
  // not there.
  Bytes shortValue(10, 0);
  shortValue[0] = 200;
  Put(mvx::kRowCriticalErr, "CriticalErr000", shortValue);
  mvx::SetValue v{};
  v.valueType = mvx::kAsnInteger;
  v.intValue = 2;
  const uint32_t ids[] = {2, 200};
  const mvx::SetInstance i{2, ids};
  EXPECT_EQ(mvx::setCritCondition(609, &i, &v), 1u);
  EXPECT_EQ(Requests(mvx::HLTH_SET_LOG_CONDITION), 0u);
}

// ---- LastCriticalErr from two threads ---------------------------------------------

// The poll thread's two refreshes (each rewriting on its own, or both
// through one pass) and a SET handler on the host's thread rewrite
// LastCriticalErr at the same time. The stand-in handler adds one to a
// counter in the POST bytes with each read-modify-write: a refresh that
// wrote back a record read before the handler's write would lose one.
class ConcurrentRewrites : public CriticalLog, public ::testing::WithParamInterface<bool> {};

TEST_P(ConcurrentRewrites, LoseNoUpdate) {
  // Selects how the poll thread writes the summary: two separate rewrites in each pass, or one at
  // the end of a SummaryPass. Either way, the read and the write have to be one step as seen by
  // the other thread.
  const bool onePass = GetParam();
  Load({4, 0, {{0, Entry(5)}}});
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  constexpr int kPasses = 1000;
  plat::UniqueKey component;
  // Opened once by this thread, for its own rewrites. The two refreshes on the poll thread open
  // what they need from the base key.
  ASSERT_EQ(mvx::openKey(mvx::kRowHealthComponent, component.put()), 0u);

  // Shared by both threads, hence atomic. failed gathers the errors of both sides and is checked
  // once after the join.
  std::atomic<bool> started{false}, passesDone{false}, failed{false};
  std::thread poll([&] {
    started = true;
    for (int n = 0; n < kPasses; ++n) {
      // Gives each pass its own total, so the last one must leave kPasses - 1 = 999 in the
      // summary. An older record written back over it would leave a smaller number.
      mvx::gNumCorrerr.store(static_cast<uint32_t>(n));
      if (onePass) {
        // Made new for each round, so the fields of one round cannot carry over into the next.
        mvx::SummaryPass pass;
        if (mvx::wrtCorrErr(System(), &pass) != 0 || mvx::wrtCritErr(System(), 0, &pass) != 0 ||
            pass.Write() != 0)
          failed = true;
      } else if (mvx::wrtCorrErr(System()) != 0 || mvx::wrtCritErr(System(), 0) != 0) {
        failed = true;
      }
    }
    passesDone = true;
  });
  while (!started) std::this_thread::yield();
  // Updates for as long as the passes run, and a few after.
  uint64_t updates = 0;
  // after stays at 0 while the poll thread is working, so the loop has no fixed length until
  // passesDone is set; then it runs out its ten rounds. The number of updates differs from run to
  // run, which is why it is counted.
  for (int after = 0; after < 10; after += passesDone ? 1 : 0) {
    // The lambda changes the record between the read and the write. The counter is copied in and
    // out with memcpy, since the bytes need not be aligned for a 64-bit number. It starts at 0, as
    // no summary was stored before the first refresh.
    const mvx::Status s = mvx::RewriteLastCriticalErr(component.get(), [](auto& r) {
      uint64_t counter = 0;
      std::memcpy(&counter, r.postBytes.data(), sizeof counter);
      ++counter;
      std::memcpy(r.postBytes.data(), &counter, sizeof counter);
    });
    if (s != 0) failed = true;
    ++updates;
  }
  // The summary is read after the join, when no writer is left; before that, the two totals could
  // belong to different moments.
  poll.join();
  EXPECT_FALSE(failed.load());

  const mvx::LastCriticalErrRecord s = Summary();
  uint64_t counter = 0;
  std::memcpy(&counter, s.postBytes.data(), sizeof counter);
  // A counter below updates means that a refresh wrote back a record it had read before one of
  // these updates.
  EXPECT_EQ(counter, updates);
  EXPECT_EQ(+s.corrErrTotal, static_cast<uint32_t>(kPasses - 1));
  EXPECT_EQ(s.corrLogStatus, 4);
  EXPECT_EQ(+s.critLogStatus, 3u);
  EXPECT_EQ(+s.critLogCondition, 3u);
}

// Bool() runs the test once with false and once with true; the names say which way of writing
// failed.
INSTANTIATE_TEST_SUITE_P(Refreshes, ConcurrentRewrites, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnePass" : "EachOnItsOwn"; });

// Both refreshes of one pass leave LastCriticalErr as the two refreshes on
// their own do, with one read and one write of it. A failed write stores
// neither log's fields; a refresh that failed leaves only the other's.
TEST_F(CriticalLog, OnePassRewritesTheSummaryOnceWithBothLogsFields) {
  const Bytes others(sizeof(mvx::LastCriticalErrRecord), 0x5A);
  Load({4, 0, {{0, Entry(5)}}});
  Put(mvx::kRowHealthComponent, "LastCriticalErr", others);
  mvx::gNumCorrerr.store(9);
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  ASSERT_EQ(mvx::wrtCritErr(System(), 0), 0u);
  const auto alone = sim::RegistryGetValue(RowPath(mvx::kRowHealthComponent), "LastCriticalErr");
  ASSERT_TRUE(alone.has_value());
  // Makes sure that the two refreshes changed something. Otherwise the table below would compare
  // against a summary that is still the bare pattern.
  ASSERT_NE(alone->data, others);
  Fresh();

  struct Case {
    const char* what;
    std::optional<sim::Fault> fault;
    uint32_t refreshed;        // the critical refresh's result
    uint32_t written;          // the pass's rewrite's
    bool corrected, critical;  // whose fields are stored
  };
  // A failed rewrite loses both logs' fields together, because they share one write, while the
  // refreshes themselves still report 0. When the critical records cannot be written, the pass
  // still stores the corrected memory fields and Write returns 0, so a caller has to look at the
  // refresh's own result too.
  const Case cases[] = {
      {"both refreshes", std::nullopt, 0, 0, true, true},
      {"the write fails", mvxtest::RowFault(sim::RegistryOperation::Set, mvx::kRowHealthComponent),
       0, plat::kErrorAccessDenied, false, false},
      {"the critical records cannot be written",
       mvxtest::RowFault(sim::RegistryOperation::Set, mvx::kRowCriticalErr), plat::kErrorAccessDenied, 0,
       true, false},
  };
  mvx::LastCriticalErrRecord fromAlone;
  std::memcpy(&fromAlone, alone->data.data(), sizeof fromAlone);
  // The call counters are kept by folded key name, so the path has to be folded the same way
  // before it is looked up.
  const std::string component = sim::FoldedKey(std::string("SYSTEM\\") + mvx::KeyPath(mvx::kRowHealthComponent));
  for (const Case& c : cases) {
    Load({4, 0, {{0, Entry(5)}}});
    Put(mvx::kRowHealthComponent, "LastCriticalErr", others);
    mvx::gNumCorrerr.store(9);
    if (c.fault) sim::FaultAdd(*c.fault);
    // Read after Load and Put, so that their own use of the key is not counted.
    const sim::CallCounters before = sim::Counters();
    {
      // The inner block ends the pass before the counters are read again, so anything its
      // destructor did would be counted as well.
      mvx::SummaryPass pass;
      EXPECT_EQ(mvx::wrtCorrErr(System(), &pass), 0u) << c.what;
      EXPECT_EQ(mvx::wrtCritErr(System(), 0, &pass), c.refreshed) << c.what;
      // The refreshes have stored their records by now, but their summary fields are still held in
      // the pass. Other readers see the old summary until Write is called.
      EXPECT_EQ(sim::RegistryGetValue(RowPath(mvx::kRowHealthComponent), "LastCriticalErr")->data, others)
          << c.what << ": nothing is written before the pass's rewrite";
      EXPECT_EQ(pass.Write(), c.written) << c.what;
    }
    const sim::CallCounters after = sim::Counters();
    sim::FaultClear();
    for (const sim::RegistryOperation op : {sim::RegistryOperation::Query, sim::RegistryOperation::Set}) {
      const auto calls = [&](const sim::CallCounters& counters) {
        const auto it = counters.registryByKey.find({op, component});
        return it == counters.registryByKey.end() ? uint64_t{0} : it->second;
      };
      // One read and one write in all three rows. A write that fails is counted too, so the row
      // with the failing write also shows that it is not tried again.
      EXPECT_EQ(calls(after) - calls(before), 1u) << c.what;
    }

    mvx::LastCriticalErrRecord expected;
    // The expected record starts as the 0x5A pattern and takes over just the fields of the logs
    // that succeeded. Comparing all its bytes then also proves that the remaining fields were left
    // alone.
    std::memcpy(&expected, others.data(), sizeof expected);
    if (c.critical) {
      expected.critLogStatus = fromAlone.critLogStatus;
      expected.critLogCondition = fromAlone.critLogCondition;
      expected.abendText = fromAlone.abendText;
    }
    if (c.corrected) {
      expected.corrLogStatus = fromAlone.corrLogStatus;
      expected.corrLogCondition = fromAlone.corrLogCondition;
      expected.corrErrTotal = fromAlone.corrErrTotal;
    }
    EXPECT_EQ(sim::RegistryGetValue(RowPath(mvx::kRowHealthComponent), "LastCriticalErr")->data,
              Bytes(reinterpret_cast<const uint8_t*>(&expected),
                    reinterpret_cast<const uint8_t*>(&expected) + sizeof expected))
        << c.what;
    Fresh();
  }
}

}  // namespace
