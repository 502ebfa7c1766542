// The corrected memory log: text lines, record building, numbering across
// refreshes, its LastCriticalErr fields and SET 614.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "health/agent_state.h"
#include "health/corrmem.h"
#include "health/criterr.h"
#include "health/hutils.h"
#include "health/mibstats.h"
#include "health/records/lastcrit.h"
#include "health/records/logs.h"
#include "health/support_flags.h"
#include "health/syndrome.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/eventlog_control.h"
#include "tests/support/store_fixture.h"
#include "tests/support/faults.h"

namespace {

using Bytes = std::vector<uint8_t>;
using storetest::RowPath;

// 15 March 95, 13 hours: "03/15/95 1pm".
constexpr uint8_t kStamp[3] = {0xED, 0xCD, 0x17};

// Lays out one raw log entry of 8 bytes: the count, the three stamp bytes, then syndrome and ddr
// with the low byte first. Entry(4, 0x0001, 0x0C00) therefore ends in 01 00 00 0C. The tests also
// compare this layout with a record's rawEntry, so a change of order here changes what they expect
// to be stored.
Bytes Entry(uint8_t count, uint16_t syndrome = 0x0001, uint16_t ddr = 0x0F00) {
  return {count,
          kStamp[0],
          kStamp[1],
          kStamp[2],
          static_cast<uint8_t>(syndrome),
          static_cast<uint8_t>(syndrome >> 8),
          static_cast<uint8_t>(ddr),
          static_cast<uint8_t>(ddr >> 8)};
}

// Gives two lower-case digits for a byte, high half first, so 0xED becomes "ed" and an entry
// becomes 16 characters. Load writes entries into the machine description in this form; dropping a
// leading zero would shift the bytes after it.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

enum class Family { None, Topsail, Corvina, Marlin };

// Writes all three flags on each call, so the family of the case before is cleared and
// Family::None leaves none set. The bank map is stored for the other families too; the tables pass
// 0 there.
void SetFamily(Family f, uint32_t bankMap) {
  mvx::isTopsail = f == Family::Topsail;
  mvx::isCorvina = f == Family::Corvina;
  mvx::isMarlin = f == Family::Marlin;
  mvx::corvinaMemBankMap = bankMap;
}

// ---- text lines ------------------------------------------------------------------

class CorrectedText : public ::testing::Test {
 protected:
  // The family flags and the bank map are process-wide variables, so state is reset on both sides
  // of a test: it neither inherits a layout nor leaves its own behind.
  void SetUp() override { mvx::LoadState::ResetAll(); }
  void TearDown() override { mvx::LoadState::ResetAll(); }
};

TEST_F(CorrectedText, EachLocationOutcomeHasItsForm) {
  struct Case {
    const char* what;
    Family family;
    uint32_t bankMap;
    uint8_t count;
    uint16_t syndrome, ddr;
    const char* text;
  };
  // The Topsail bank code is 15 less the low digit of ddr's high byte: 0x0E00 is code 1 and 0x0B00
  // is code 4. Codes 2 and 3 both give the 1st SIMM and code 4 the 2nd. On Corvina the syndrome
  // has a say as well: with ddr 0x0E00, positions 0, 3 and 2 give the 1st, 4th and 3rd SIMM. The
  // lead is '!' for a count above 0 and a blank for 0, and 200 must not print as the signed byte
  // -56.
  const Case cases[] = {
      {"no known family", Family::None, 0, 3, 0x0012, 0xF7FF,
       "!\t03/15/95 1pm\tDDR = f7ffh, Syndrome = 0012h (Count = 3)"},
      {"bank only", Family::Marlin, 0, 3, 0x0001, 0x0000, "!\t03/15/95 1pm\tMemory bank 3 (Count = 3)"},
      {"system board memory", Family::Topsail, 0, 3, 0x0001, 0x0F00,
       "!\t03/15/95 1pm\tSystem Board (Count = 3)"},
      {"board and bank", Family::Corvina, 0xFF, 3, 0x3333, 0x0000,
       "!\t03/15/95 1pm\tExpansion board, Bank 4 (Count = 3)"},
      {"Topsail bank code 1", Family::Topsail, 0, 3, 0x0001, 0x0E00,
       "!\t03/15/95 1pm\tSystem Board (Count = 3)"},
      {"Topsail bank code 2", Family::Topsail, 0, 3, 0x0001, 0x0D00,
       "!\t03/15/95 1pm\tSystem board, 1st SIMM (Count = 3)"},
      {"Topsail bank code 3", Family::Topsail, 0, 3, 0x0001, 0x0C00,
       "!\t03/15/95 1pm\tSystem board, 1st SIMM (Count = 3)"},
      {"Topsail bank code 4", Family::Topsail, 0, 3, 0x0001, 0x0B00,
       "!\t03/15/95 1pm\tSystem board, 2nd SIMM (Count = 3)"},
      {"beyond the third SIMM", Family::Corvina, 0xFF, 3, 0x0001, 0x0A00,
       "!\t03/15/95 1pm\tSystem board, 7th SIMM (Count = 3)"},
      // Syndromes of one bit each: bit 32 (SIMM position 0), bit 6 by the odd
      // half (position 3), bit 140 (position 2).
      {"Corvina bit 32", Family::Corvina, 0xFF, 3, 0x1220, 0x0E00,
       "!\t03/15/95 1pm\tSystem board, 1st SIMM (Count = 3)"},
      {"Corvina bit 6", Family::Corvina, 0xFF, 3, 0x8C00, 0x0E00,
       "!\t03/15/95 1pm\tSystem board, 4th SIMM (Count = 3)"},
      {"Corvina bit 140", Family::Corvina, 0xFF, 3, 0x1000, 0x0E00,
       "!\t03/15/95 1pm\tSystem board, 3rd SIMM (Count = 3)"},
      {"a count of 0", Family::Topsail, 0, 0, 0x0001, 0x0F00, " \t03/15/95 1pm\tSystem Board (Count = 0)"},
      {"a count above 127", Family::Topsail, 0, 200, 0x0001, 0x0F00,
       "!\t03/15/95 1pm\tSystem Board (Count = 200)"},
  };
  for (const Case& c : cases) {
    SetFamily(c.family, c.bankMap);
    mvx::CorrectedMemRecord r{};
    r.count = c.count;
    std::copy(kStamp, kStamp + 3, r.stamp.begin());
    r.syndrome = c.syndrome;
    r.ddr = c.ddr;
    char text[mvx::kLogTextSize];
    // Filled with a non-zero byte so that the NUL has to come from the call itself. Without one,
    // strnlen runs on into the filler and the comparison below fails.
    std::memset(text, 0x7F, sizeof text);
    mvx::BuildCorrectedMemoryString(text, sizeof text, r);
    EXPECT_EQ(std::string(text, strnlen(text, sizeof text)), c.text) << c.what;
  }
}

// A line cut short by its room is the start of the whole line, the lead
// cut as well as the text after it, and nothing past its NUL is written.
TEST_F(CorrectedText, ALineCutShortIsTheStartOfTheWholeLine) {
  // This layout and entry give a line of 49 characters. That is short enough for the loop to meet
  // rooms that cut the lead, rooms that cut the text and rooms that hold all of it.
  SetFamily(Family::Corvina, 0xFF);
  mvx::CorrectedMemRecord r{};
  r.count = 3;
  std::copy(kStamp, kStamp + 3, r.stamp.begin());
  r.syndrome = 0x1220;
  r.ddr = 0x0E00;
  char whole[mvx::kLogTextSize];
  mvx::BuildCorrectedMemoryString(whole, sizeof whole, r);
  const std::string line(whole, strnlen(whole, sizeof whole));
  ASSERT_EQ(line, "!\t03/15/95 1pm\tSystem board, 1st SIMM (Count = 3)");
  // Room starts at 1 because room - 1 is unsigned and would wrap at 0. Room 1 keeps no characters
  // and holds just the NUL, room 10 keeps 9, and from room 50 on the minimum is 49, the whole
  // line.
  for (size_t room = 1; room <= mvx::kLogTextSize; ++room) {
    // One byte longer than the largest room, so that a byte outside the room is still there to be
    // checked when room equals kLogTextSize.
    char text[mvx::kLogTextSize + 1];
    std::memset(text, 0x7F, sizeof text);
    mvx::BuildCorrectedMemoryString(text, room, r);
    const size_t kept = std::min(line.size(), room - 1);
    EXPECT_EQ(std::string(text, kept), line.substr(0, kept)) << "room " << room;
    EXPECT_EQ(text[kept], '\0') << "room " << room;
    // Stricter than staying inside the room: the unused part of the room must keep its filler too.
    // The formatter may not pad with zeros, so a caller that wants a clean field has to zero it
    // first.
    for (size_t i = kept + 1; i < sizeof text; ++i)
      ASSERT_EQ(text[i], 0x7F) << "room " << room << ": byte " << i << " written";
  }
}

// ---- record building on hostile figures ----------------------------------------------

TEST_F(CorrectedText, BuildingNeverLeavesItsBuffersWhateverHeadAndSlotCountSay) {
  struct Case {
    const char* what;
    uint32_t heldSlots, slotCount, head, room;
    std::vector<uint32_t> slots;
  };
  // Records are expected newest first: from the head down to slot 0, then from the highest slot
  // held. With 2 slots held and a slot count of 9, head 0 gives slots 0 and 1, and slots 2 to 8
  // give nothing. Head 4 names no held slot and builds nothing. With head 1 and room for 2, slots
  // 1 and 0 fill the array and slot 2 is left out.
  const Case cases[] = {
      {"slot count beyond the buffer", 2, 9, 0, 9, {0, 1}},
      {"head beyond the buffer", 2, 9, 4, 9, {}},
      {"fewer records than entries", 3, 3, 1, 2, {1, 0}},
      {"no buffer at all", 0, 5, 0, 5, {}},
  };
  for (const Case& c : cases) {
    mvx::LoadState::ResetAll();
    Bytes log;
    for (uint32_t s = 0; s < c.heldSlots; ++s) {
      // The slot number doubles as the count, so a record shows which bytes it was built from: its
      // slot and its count must agree. Slot 0 thus has a count of 0 and must still give a record.
      const Bytes e = Entry(static_cast<uint8_t>(s));
      log.insert(log.end(), e.begin(), e.end());
    }
    // Holds one record more than the span handed over. The extra one keeps its 0xA5 filler unless
    // the builder writes past its room, which the last check of the loop looks for.
    std::vector<mvx::CorrectedMemRecord> records(c.room + 1);
    std::memset(records.data(), 0xA5, records.size() * sizeof records[0]);
    // Starts at a number that no case expects, so the cases that build nothing prove that the call
    // stores 0 and does not just leave the variable alone.
    uint32_t built = 99;
    bool counted = false;
    mvx::bld_corrmem(log, std::span<mvx::CorrectedMemRecord>(records.data(), c.room), c.head,
                     &built, &counted, c.slotCount);
    // Fatal on a mismatch, because the loop below uses built as the bound for reading c.slots.
    ASSERT_EQ(built, c.slots.size()) << c.what;
    for (uint32_t j = 0; j < built; ++j) {
      EXPECT_EQ(records[j].slot, c.slots[j]) << c.what;
      EXPECT_EQ(records[j].count, c.slots[j]) << c.what;
    }
    EXPECT_EQ(records[c.room].index, 0xA5) << c.what << ": written past the records";
  }
}

// ---- refreshes through the store ------------------------------------------------------

struct LogContents {
  uint32_t slots = 8;
  // The slot of the newest entry. A head that is not below slots names no entry, which is how {4,
  // 4, {}} describes a log that has held nothing.
  uint32_t head = 0;
  std::vector<std::pair<uint32_t, Bytes>> entries;
};

class CorrectedLog : public storetest::StoreTest {
 protected:
  // Brings up a simulated machine with this log, opens the health device and sets the globals that
  // the refreshes read. Bit 0 of support stands for the corrected memory log, so "0x13" has it and
  // "0x12" does not; bit 0 of state switches logging on. No record is written yet: a test calls
  // init_CorrMem or wrtCorrErr for that.
  void Load(const LogContents& log, const char* support = "0x13", const char* state = "0x01") {
    nlohmann::json entries = nlohmann::json::object();
    // The description keys entries by slot number as decimal text, so slots left out of the list
    // stay unset and the order of the list does not matter.
    for (const auto& [slot, bytes] : log.entries) entries[std::to_string(slot)] = Hex(bytes);
    nlohmann::json m = {
        {"name", "corrmem"},
        {"health_info", {{"support", support}, {"state", state}}},
        {"error_logs",
         {{"corrected", {{"slots", log.slots}, {"head", log.head}, {"entries", entries}}},
          {"critical", {{"slots", 4}, {"head", 4}}}}},
    };
    machine::LoadError error;
    machine_ = machine::ParseMachine(m.dump(), "corrmem.json", &error);
    ASSERT_NE(machine_, nullptr) << error.Describe();
    machine_->PowerOn();
    mvx::hkey_base = System();
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    // The support flags as health initialisation sets them; Topsail memory.
    uint32_t flags = std::stoul(support, nullptr, 16);
    mvx::CorrMemSupport.store(flags & 0x01);
    mvx::CritErrSupport.store(flags & 0x02);
    // The expected lines of the store tests rest on this family: ddr 0x0F00 reads as "System
    // Board" and 0x0C00 as the 1st SIMM.
    mvx::isTopsail = 1;
  }
  // The health key, as start leaves it, for refreshes taken without start.
  void LoadStarted(const LogContents& log) {
    Load(log);
    // init_CorrMem leaves this key behind, as the start test checks. Tests that call wrtCorrErr
    // directly skip the start, so the key is made here.
    ASSERT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowCorrectedMem), nullptr, 0, nullptr, 0), 0u);
  }
  // Closes the device before the base class takes its world down, and clears both globals so that
  // no later call finds a stale handle. The null test covers a Load that never got as far as
  // opening the device.
  void TearDown() override {
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    mvx::hdev_hlth = nullptr;
    mvx::hkey_base = nullptr;
    StoreTest::TearDown();
  }
  // Gives the next case of a table an empty store, event log and request count. It ends with SetUp
  // because the framework calls TearDown once more after the test body.
  void Fresh() {
    TearDown();
    sim::WorldCreate({});
    SetUp();
  }

  // Returns the records in the order the store lists their values, which the tests read as newest
  // first. A value of the wrong size fails the test; copying the smaller of the two sizes keeps
  // the read within the value and leaves the rest of the record zero.
  static std::vector<mvx::CorrectedMemRecord> Records() {
    std::vector<mvx::CorrectedMemRecord> out;
    for (const sim::RegistryValue& v : sim::RegistryValues(RowPath(mvx::kRowCorrectedMem))) {
      EXPECT_EQ(v.data.size(), sizeof(mvx::CorrectedMemRecord)) << v.name;
      mvx::CorrectedMemRecord r{};
      std::memcpy(&r, v.data.data(), std::min(v.data.size(), sizeof r));
      out.push_back(r);
    }
    return out;
  }
  static std::vector<int> Indices() {
    std::vector<int> out;
    for (const auto& r : Records()) out.push_back(r.index);
    return out;
  }
  static std::vector<int> Slots() {
    std::vector<int> out;
    for (const auto& r : Records()) out.push_back(r.slot);
    return out;
  }
  // Uses EXPECT and not ASSERT because a fatal assertion needs a function returning void. When the
  // value is missing or has another size, the caller gets a record of zeros.
  static mvx::LastCriticalErrRecord Summary() {
    mvx::LastCriticalErrRecord r{};
    auto v = sim::RegistryGetValue(RowPath(mvx::kRowHealthComponent), "LastCriticalErr");
    EXPECT_TRUE(v.has_value());
    if (v && v->data.size() == sizeof r) std::memcpy(&r, v->data.data(), sizeof r);
    return r;
  }
  // Changes the log of the running machine, as new errors between two refreshes would. With head
  // set, the slot also becomes the newest one; for a batch of entries the tests set it on the
  // last, so the head moves once over all of them.
  void PutEntry(uint32_t slot, const Bytes& e, bool head) {
    uint8_t bytes[8];
    std::copy(e.begin(), e.end(), bytes);
    ASSERT_TRUE(machine_->SetLogEntry(mvx::kLogCorrected, slot, bytes, head));
  }
  static size_t Events(uint32_t id) {
    size_t n = 0;
    for (const sim::LoggedEvent& e : sim::EventLogEntries()) n += e.id == id ? 1 : 0;
    return n;
  }
  // The count runs from the creation of the world, so a test that wants the requests of one call
  // takes the difference of two readings. A code that was not sent has no map element and gives 0.
  static uint64_t Requests(uint32_t code) {
    const auto c = sim::Counters();
    const auto it = c.requestsByCode.find(code);
    return it == c.requestsByCode.end() ? 0 : it->second;
  }

  std::shared_ptr<machine::Machine> machine_;
};

TEST_F(CorrectedLog, RecordsCarryTheEntryAndItsLocation) {
  Load({8, 1, {{0, Entry(0, 0x0001, 0x0F00)}, {1, Entry(4, 0x0001, 0x0C00)}}});
  // Differs from the sum of the two counts, 4, so the check of corrErrTotal shows that the total
  // comes from this counter and not from adding up the entries.
  mvx::gNumCorrerr.store(17);
  ASSERT_EQ(mvx::init_CorrMem(), 0u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  const mvx::CorrectedMemRecord& newest = records[0];
  // On a first start the oldest record gets 199 and newer ones count down from it, so two records
  // are 198 and 199.
  EXPECT_EQ(newest.index, 198);
  EXPECT_EQ(newest.count, 4);
  EXPECT_EQ(Bytes(newest.stamp.begin(), newest.stamp.end()), Bytes(kStamp, kStamp + 3));
  EXPECT_EQ(+newest.syndrome, 0x0001);
  EXPECT_EQ(+newest.ddr, 0x0C00);
  EXPECT_STREQ(newest.text.data(), "!\t03/15/95 1pm\tSystem board, 1st SIMM (Count = 4)");
  EXPECT_EQ(Bytes(newest.rawEntry.begin(), newest.rawEntry.end()), Entry(4, 0x0001, 0x0C00));
  EXPECT_EQ(newest.slot, 1);
  EXPECT_EQ(records[1].index, 199);
  EXPECT_STREQ(records[1].text.data(), " \t03/15/95 1pm\tSystem Board (Count = 0)");

  const mvx::LastCriticalErrRecord s = Summary();
  EXPECT_EQ(s.corrLogStatus, 4);
  // Condition 3 follows from the one entry with a count above 0. The start test below has the
  // opposite: all counts 0 give condition 2.
  EXPECT_EQ(s.corrLogCondition, 3);
  EXPECT_EQ(+s.corrErrTotal, 17u);
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load() & mvx::kHealthCorrMem, mvx::kHealthCorrMem);
}

// Lines are kept from one refresh to the next, but never across a change
// of the memory layout, whether a start or the layout itself changes it:
// each record's whole text field is the one a fresh format gives under the
// layout of its refresh.
TEST_F(CorrectedLog, KeptLinesFollowTheMemoryLayout) {
  Load({8, 1, {{0, Entry(0, 0x0001, 0x0F00)}, {1, Entry(4, 0x8C00, 0x0C00)}}});
  ASSERT_EQ(mvx::init_CorrMem(), 0u);
  const auto topsail = Records();
  ASSERT_EQ(topsail.size(), 2u);
  EXPECT_STREQ(topsail[0].text.data(), "!\t03/15/95 1pm\tSystem board, 1st SIMM (Count = 4)");

  struct Step {
    const char* what;
    Family family;
    uint32_t bankMap;
    bool start;
  };
  // The second step changes the bank map and leaves the family alone, so a kept line has to depend
  // on both. The third changes the family with no start in between, which a cache emptied only by
  // init_CorrMem would miss.
  const Step steps[] = {
      {"a start on Corvina", Family::Corvina, 0xFF, true},
      {"the Corvina bank map alone", Family::Corvina, 0x05, false},
      {"Marlin without a start", Family::Marlin, 0, false},
      {"unchanged", Family::Marlin, 0, false},
  };
  std::string previous = topsail[0].text.data();
  for (const Step& step : steps) {
    SetFamily(step.family, step.bankMap);
    ASSERT_EQ(step.start ? mvx::init_CorrMem() : mvx::wrtCorrErr(System()), 0u) << step.what;
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u) << step.what;
    for (const mvx::CorrectedMemRecord& r : records) {
      // Zeroed because the formatter writes nothing after its NUL, while the comparison below
      // takes the whole field. Remains of a longer earlier line behind the NUL of a shorter one
      // would show up as a difference.
      char fresh[mvx::kLogTextSize] = {};
      mvx::BuildCorrectedMemoryString(fresh, sizeof fresh, r);
      EXPECT_EQ(std::string(r.text.data(), r.text.size()), std::string(fresh, sizeof fresh))
          << step.what;
    }
    // Each layout change decodes the newest entry differently.
    if (std::string(step.what) != "unchanged") {
      EXPECT_NE(records[0].text.data(), previous) << step.what;
    }
    previous = records[0].text.data();
  }
}

TEST_F(CorrectedLog, StartSetsTheSummaryFieldsBySupportAndLogging) {
  struct Case {
    const char* what;
    const char* support;
    const char* state;
    LogContents log;
    uint8_t status, condition;
    size_t disabledEvents;
    size_t records;
  };
  // The first row holds an entry with a count of 3 and still expects no records and a total of 0,
  // since without support the log is not read into the store. Logging switched off is the one case
  // that expects an event. With logging on, a log of zero counts and an empty log give the same
  // status 4 and condition 2.
  const Case cases[] = {
      {"no support", "0x12", "0x01", {8, 0, {{0, Entry(3)}}}, 2, 1, 0, 0},
      {"logging switched off", "0x13", "0x00", {8, 4, {}}, 3, 3, 1, 0},
      {"logging on, every count 0", "0x13", "0x01", {8, 1, {{0, Entry(0)}, {1, Entry(0)}}}, 4, 2, 0, 2},
      {"logging on, an empty log", "0x13", "0x81", {8, 0, {}}, 4, 2, 0, 0},
  };
  for (const Case& c : cases) {
    Load(c.log, c.support, c.state);
    mvx::gNumCorrerr.store(9);
    // Other writers' fields, which start must leave alone.
    mvx::LastCriticalErrRecord before;
    std::memset(&before, 0x5A, sizeof before);
    Put(mvx::kRowHealthComponent, "LastCriticalErr",
        Bytes(reinterpret_cast<uint8_t*>(&before), reinterpret_cast<uint8_t*>(&before + 1)));
    sim::EventLogClear();

    ASSERT_EQ(mvx::init_CorrMem(), 0u) << c.what;
    EXPECT_TRUE(sim::RegistryKeyExists(RowPath(mvx::kRowCorrectedMem))) << c.what;
    const auto records = Records();
    EXPECT_EQ(records.size(), c.records) << c.what;
    for (const auto& r : records) EXPECT_EQ(r.text[0], ' ') << c.what;
    const mvx::LastCriticalErrRecord s = Summary();
    EXPECT_EQ(s.corrLogStatus, c.status) << c.what;
    EXPECT_EQ(s.corrLogCondition, c.condition) << c.what;
    EXPECT_EQ(+s.corrErrTotal, c.status == 2 ? 0u : 9u) << c.what;
    const auto* got = reinterpret_cast<const uint8_t*>(&s);
    const auto* was = reinterpret_cast<const uint8_t*>(&before);
    // Only the corrected memory fields change: the ones before them and the
    // POST fields after them stay.
    const size_t ownFrom = mvx::records::FindField(mvx::LastCriticalErrRecord_desc, "corrLogStatus")->offset;
    const size_t ownTo = mvx::records::FindField(mvx::LastCriticalErrRecord_desc, "postStatus")->offset;
    EXPECT_EQ(std::memcmp(got, was, ownFrom), 0) << c.what;
    EXPECT_EQ(std::memcmp(got + ownTo, was + ownTo, sizeof s - ownTo), 0) << c.what;
    EXPECT_EQ(Events(mvx::evt::kCorrMemNotEnabled), c.disabledEvents) << c.what;
    Fresh();
  }
}

TEST_F(CorrectedLog, IndicesFollowTheHeadAcrossRefreshes) {
  // wrtCorrErr is not told how many entries are new; it has to work that out from how far the head
  // moved since the last refresh.
  LoadStarted({4, 1, {{0, Entry(1)}, {1, Entry(2)}}});
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{198, 199}));
  EXPECT_EQ(mvx::corrMemIndexBase, 198);

  // The head moved by one slot.
  PutEntry(2, Entry(3), true);
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{197, 198, 199}));
  EXPECT_EQ(mvx::corrMemIndexBase, 197);

  // A refresh with the head where it was changes nothing.
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{197, 198, 199}));

  // Two more, the second wrapping onto slot 0 over the oldest entry.
  PutEntry(3, Entry(4), false);
  PutEntry(0, Entry(5), true);
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  // The head went from slot 2 to slot 0 in a log of 4, which is (0 - 2 + 4) % 4 = 2 new entries,
  // so the base drops from 197 to 195. Index 199 belonged to the overwritten entry of slot 0 and
  // is gone.
  EXPECT_EQ(Indices(), (std::vector<int>{195, 196, 197, 198}));
  EXPECT_EQ(Slots(), (std::vector<int>{0, 3, 2, 1}));
  EXPECT_EQ(Records()[3].count, 2) << "the entry of slot 1 kept index 198";
}

TEST_F(CorrectedLog, AHeadThatWasAtSlotZeroCountsOnlyTheSlotsItMovedBy) {
  LoadStarted({4, 0, {{0, Entry(1)}}});
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  // The remembered head is now 0, a real position. If it were taken for "no head yet", the move to
  // slot 1 would be counted wrongly and the old entry would lose index 199.
  EXPECT_EQ(Indices(), (std::vector<int>{199}));
  PutEntry(1, Entry(2), true);
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{198, 199}));
}

TEST_F(CorrectedLog, ALogThatHeldNothingCountsItsFirstEntriesAsNew) {
  LoadStarted({4, 4, {}});
  // A head of 4 in a log of 4 slots leaves no earlier position to measure from. The first entry
  // must then be numbered as on a first start, at 199.
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  EXPECT_TRUE(Records().empty());
  PutEntry(0, Entry(1), true);
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  EXPECT_EQ(Indices(), (std::vector<int>{199}));
}

TEST_F(CorrectedLog, AFailingRefreshKeepsTheRecordsWrittenBefore) {
  LoadStarted({4, 0, {{0, Entry(1)}}});
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  PutEntry(1, Entry(2), true);
  struct Case {
    const char* what;
    uint32_t failing;
  };
  const Case cases[] = {{"the health information", mvx::HLTH_GET_INFO}, {"the log call", mvx::HLTH_ROM_CALL}};
  for (const Case& c : cases) {
    // Takes away the fault of the case before, so that each row fails for its own reason alone.
    sim::FaultClear();
    sim::FaultAdd(mvxtest::IoctlFault(c.failing));
    EXPECT_EQ(mvx::wrtCorrErr(System()), 1u) << c.what;
    // The log already holds two entries, so a size of 1 shows that the failing refresh neither
    // added the new record nor removed the old one.
    EXPECT_EQ(Records().size(), 1u) << c.what;
  }
  sim::FaultClear();
}

// ---- SET 614 -------------------------------------------------------------------------

TEST_F(CorrectedLog, SetConditionRules) {
  struct Case {
    const char* what;
    uint8_t valueType;
    int32_t value;
    std::vector<uint32_t> instance;
    uint32_t result;
  };
  // A SET is accepted for an INTEGER of 0 with an instance of 2 and an index whose record has a
  // count above 0. The index is compared by its low byte: 0x3C7 ends in 0xC7, which is 199. The
  // accepted row stands last because it resets the count that it needs.
  const Case cases[] = {
      {"an OCTET STRING", mvx::kAsnOctetString, 0, {2, 200}, 1},
      {"value 1", mvx::kAsnInteger, 1, {2, 200}, 1},
      {"no instance", mvx::kAsnInteger, 0, {}, 1},
      {"first sub-identifier 1", mvx::kAsnInteger, 0, {1, 200}, 1},
      {"an index not in the store", mvx::kAsnInteger, 0, {2, 197}, 1},
      {"an entry whose count is 0", mvx::kAsnInteger, 0, {2, 198}, 1},
      {"the entry's index in the low byte", mvx::kAsnInteger, 0, {2, 0x3C7}, 0},
  };
  // Slot 1 (index 198) has a count of 0; slot 0 (index 199) of 6.
  LoadStarted({4, 1, {{0, Entry(6, 0x1234, 0x0F00)}, {1, Entry(0)}}});
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  for (const Case& c : cases) {
    const uint64_t conditions = Requests(mvx::HLTH_SET_LOG_CONDITION);
    const uint64_t wakes = Requests(mvx::HLTH_WAKE);
    mvx::SetValue v{};
    v.valueType = c.valueType;
    v.intValue = c.value;
    const mvx::SetInstance i{static_cast<uint32_t>(c.instance.size()), c.instance.data()};
    EXPECT_EQ(mvx::setCorrCondition(614, &i, &v), c.result) << c.what;
    // An accepted SET sends one condition request and one wake. A refused one sends neither, so
    // the checks have to come before the first request to the driver.
    const uint64_t sent = c.result == 0 ? 1 : 0;
    EXPECT_EQ(Requests(mvx::HLTH_SET_LOG_CONDITION) - conditions, sent) << c.what;
    EXPECT_EQ(Requests(mvx::HLTH_WAKE) - wakes, sent) << c.what;
  }
  // The firmware reset the count of slot 0, matched by the record's raw bytes.
  ASSERT_EQ(mvx::wrtCorrErr(System()), 0u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  // The entry stays in the log with its index 199; just its count is gone. As no count is above 0
  // any more, the summary's condition falls to 2.
  EXPECT_EQ(records[1].count, 0);
  EXPECT_EQ(records[1].index, 199);
  EXPECT_EQ(Summary().corrLogCondition, 2);
}

}  // namespace
