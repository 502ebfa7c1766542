// Error-log snapshots, time stamps and memory error locations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "health/errlog.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/syndrome.h"
#include "hlthif/hlthioctl.h"
#include "platform/device.h"
#include "platform/sim/device_control.h"
#include "platform/sim/world.h"

namespace {

// 15 March 95, 13 hours: "03/15/95 1pm".
constexpr uint8_t kMarch15[3] = {0xED, 0xCD, 0x17};

// A driver that answers the error-log call with chosen figures, and counts
// its calls.
class FakeLogDriver : public sim::DeviceHandler {
 public:
  uint32_t logSize = 0;  // bytes, word 2 of the reply
  uint8_t head = 0, entrySize = 8, status = 0;
  // The stored bytes are independent of logSize, so a test can report a log size that differs from
  // what is really copied.
  std::vector<uint8_t> entries;
  // Figures of the second call when they differ (a log that changed).
  int secondLogSize = -1;
  // Counts the requests that pass the size and code check, since Control returns before the
  // increment for others. A test that runs several cases must set it back to 0, because the choice
  // of log size depends on it.
  int calls = 0;

  plat::NtStatus Control(uint32_t code, const void* in, uint32_t inLen, void* out,
                         uint32_t outLen, uint32_t*) override {
    if (code != mvx::HLTH_ROM_CALL || inLen != 32 || outLen != 32) return plat::kStatusUnsuccessful;
    mvx::RomCallBlock request;
    std::memcpy(&request, in, sizeof request);
    // The increment comes before the size is chosen, so the first request sees calls == 1 and gets
    // logSize, and from the second on secondLogSize can apply.
    ++calls;
    mvx::RomCallBlock reply{};
    // Zero is a usable second size, which is why -1 stands for "same as before".
    const uint32_t size = (calls > 1 && secondLogSize >= 0) ? uint32_t(secondLogSize) : logSize;
    // The log status travels in bits 8 to 15 of word 0. The call itself still returns
    // kStatusSuccess, so a caller has to look in the reply to see this failure.
    reply.words[0] = static_cast<uint32_t>(status) << 8;
    reply.words[2] = size;
    // Head and entry size share word 3: head 1 with 8-byte entries gives 0x0801.
    reply.words[3] = head | (static_cast<uint32_t>(entrySize) << 8);
    if (void* buffer = mvx::RomCallBuffer(request)) {
      // The copy is held to the smaller of the length in request word 2 and the bytes stored here,
      // so neither buffer is overrun when the reported size and the entries disagree.
      const uint32_t n = std::min<uint32_t>(request.words[2], static_cast<uint32_t>(entries.size()));
      std::memcpy(buffer, entries.data(), n);
    }
    std::memcpy(out, &reply, sizeof reply);
    return plat::kStatusSuccess;
  }
};

class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    mvx::LoadState::ResetAll();
    driver_ = std::make_shared<FakeLogDriver>();
    // The name has to be registered before OpenDevice asks for it, and the fixture keeps its own
    // reference so that tests can change the figures while the device is open.
    sim::DeviceRegister("\\Device\\MvxHlth", driver_);
    ASSERT_EQ(mvx::OpenDevice("\\Device\\MvxHlth", &mvx::hdev_hlth), 0);
  }
  void TearDown() override {
    plat::DeviceClose(mvx::hdev_hlth);
    mvx::LoadState::ResetAll();
  }
  // Declared before driver_, so it is built first and destroyed last: the fixture's driver
  // reference is gone before the world ends.
  sim::ScopedWorld world_;
  std::shared_ptr<FakeLogDriver> driver_;
};

TEST_F(ErrorLog, SnapshotTakesTheFiguresThenTheEntries) {
  // Three slots of 8 bytes, 24 in all, matching the bytes stored below.
  driver_->logSize = 3 * 8;
  driver_->head = 1;
  driver_->entries.assign(24, 0);
  // Byte 8 is the first byte of slot 1, the slot that head names, so the marker shows whether
  // entries land at slot times entry size.
  driver_->entries[8] = 0x42;
  mvx::LogSnapshot s;
  ASSERT_EQ(mvx::TakeLogSnapshot(mvx::kLogCritical, &s), 0u);
  // One call fetches the figures and a second fetches the entries.
  EXPECT_EQ(driver_->calls, 2);
  ASSERT_TRUE(s.HasEntries());
  EXPECT_EQ(s.slotCount, 3u);
  EXPECT_EQ(s.Log()[1 * mvx::kLogEntrySize], 0x42);
  // Newest first: head, then down, then wrapping from the top.
  std::vector<uint32_t> walked;
  EXPECT_EQ(mvx::WalkLogNewestFirst(s.Log(), s.slotCount, s.head,
                                    [&](uint32_t slot, const uint8_t* entry) {
                                      // The visitor must receive a pointer into the snapshot's own
                                      // bytes, not into a copy.
                                      EXPECT_EQ(entry, s.Log().data() + size_t{slot} * mvx::kLogEntrySize);
                                      walked.push_back(slot);
                                      return true;
                                    }),
            3u);
  EXPECT_EQ(walked, (std::vector<uint32_t>{1, 0, 2}));
}

// The walk never leaves the bytes it is given, whatever the slot count and
// head say, and stops when the visitor asks it to.
TEST(LogWalk, StaysInsideTheLogAndStopsWhenAsked) {
  // 29 bytes divided by 8 gives three whole entries, and the 5 bytes left over must not be visited
  // as a fourth.
  const std::vector<uint8_t> log(3 * 8 + 5, 0);  // three whole entries and a part
  const struct {
    uint32_t slotCount, head, stopAfter;
    std::vector<uint32_t> slots;
  } cases[] = {
      {3, 2, 9, {2, 1, 0}},
      {1000, 1, 9, {1, 0, 2}},  // more slots than the bytes hold: three walked
      {3, 3, 9, {}},            // head past the slots walked: nothing
      {3, 0, 2, {0, 2}},        // the visitor stops the walk
      {0, 0, 9, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> walked;
    mvx::WalkLogNewestFirst(log, c.slotCount, c.head, [&](uint32_t slot, const uint8_t* entry) {
      // Checks the end of the entry, not just its start, so a visit to the partial entry at byte
      // 24 would fail: 24 + 8 is past 29.
      EXPECT_LE(entry + 8, log.data() + log.size());
      walked.push_back(slot);
      // The visitor returns false to stop, after the current slot is already noted. A stopAfter of
      // 2 therefore leaves two slots, while 9 is more than these logs hold and never stops the
      // walk.
      return walked.size() < c.stopAfter;
    });
    EXPECT_EQ(walked, c.slots) << c.slotCount << " " << c.head;
  }
  // Both the byte count and the slot count allow 300 entries here, so the result has to come from
  // the upper limit.
  EXPECT_EQ(mvx::LogWalkSlots(std::vector<uint8_t>(300 * 8), 300), mvx::kLogSlotsMost);
}

TEST_F(ErrorLog, HostileFiguresNeverLeadOutsideTheBuffer) {
  struct Case {
    const char* what;
    uint32_t logSize;
    uint8_t head, entrySize;
    int secondLogSize;
    // An expected status of 0 does not promise entries: a head past the end or a log without slots
    // succeeds with an empty snapshot, while a wrong entry size gives 1.
    mvx::Status status;
    int calls;
    bool entries;
  };
  // In the first row 16 bytes make two slots, 0 and 1, so head 2 is one too far. Growth from 16 to
  // 64 bytes between the calls fails, but shrinking from 32 to 16 still yields entries.
  const Case cases[] = {
      {"head beyond the log: no entries, no second call", 16, 2, 8, -1, 0, 1, false},
      {"log of no slots", 0, 0, 8, -1, 0, 1, false},
      {"entry size zero", 16, 0, 0, -1, 1, 1, false},
      {"entry size other than 8", 32, 0, 4, -1, 1, 1, false},
      {"log grown between the calls", 16, 0, 8, 64, 1, 2, false},
      {"log shrunk between the calls", 32, 0, 8, 16, 0, 2, true},
  };
  for (const Case& c : cases) {
    // Without this reset the first request of the next case would count as a later one and be
    // answered with secondLogSize.
    driver_->calls = 0;
    driver_->logSize = c.logSize;
    driver_->head = c.head;
    driver_->entrySize = c.entrySize;
    driver_->secondLogSize = c.secondLogSize;
    // 64 bytes cover the largest size reported in the table, so the request's own length is what
    // limits the copy.
    driver_->entries.assign(64, 0x11);
    mvx::LogSnapshot s;
    EXPECT_EQ(mvx::TakeLogSnapshot(mvx::kLogCorrected, &s), c.status) << c.what;
    EXPECT_EQ(driver_->calls, c.calls) << c.what;
    EXPECT_EQ(s.HasEntries(), c.entries) << c.what;
  }
}

TEST_F(ErrorLog, AFailingCallOrStatusFailsTheSnapshot) {
  driver_->logSize = 16;
  // The device call succeeds and only the reply carries the failure.
  driver_->status = 1;
  mvx::LogSnapshot s;
  EXPECT_EQ(mvx::TakeLogSnapshot(mvx::kLogCritical, &s), 1u);
  // 77 matches none of the figures the driver would report, so an output that was written would
  // show.
  uint32_t count = 77, head = 77, size = 77;
  EXPECT_EQ(mvx::get_errorLog(0, nullptr, 0, &count, &head, &size), 1u);
  EXPECT_EQ(count, 77u) << "outputs untouched on failure";
}

TEST(LogTime, DecodesTheFieldsAndTheTwelveHourClock) {
  struct Case {
    uint32_t hour;
    uint8_t shown;
    const char* suffix;
  };
  const Case cases[] = {{0, 12, "am"}, {1, 1, "am"}, {11, 11, "am"}, {12, 12, "pm"},
                        {13, 1, "pm"}, {23, 11, "pm"}};
  for (const Case& c : cases) {
    // The hour takes bits 0 to 4, the day 5 to 9, the month 10 to 13 and the year starts at bit
    // 14. For hour 13 this makes 0x17CDED.
    const uint32_t v = c.hour | (15u << 5) | (3u << 10) | (95u << 14);
    // Lowest byte first: 0x17CDED is stored as ED CD 17.
    const uint8_t stamp[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    uint8_t y, m, d, h;
    char suffix[3];
    mvx::DecodeLogTime(stamp, &y, &m, &d, &h, suffix);
    EXPECT_EQ(y, 95);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 15);
    EXPECT_EQ(h, c.shown) << c.hour;
    EXPECT_STREQ(suffix, c.suffix) << c.hour;
  }
  // Byte 0 is set and the entry still counts as having no stamp, so that byte alone must not make
  // it look used.
  const uint8_t empty[8] = {1, 0, 0, 0};
  EXPECT_TRUE(mvx::LogStampEmpty(empty));
}

// The lead written directly is the text its line formats make of the
// decoded stamp: every hour, day and month of years of one, two and three
// digits, with one mark and with two.
TEST(LogLead, IsWhatTheLeadFormatsMakeOfEveryStamp) {
  // Held as strings: the compiler's check would object to the "%02.2d" the
  // line formats have.
  const std::string twoMarks = "%c\t%c\t%02.2d/%02.2d/%02.2d %d%s\t";
  const std::string oneMark = "%c\t%02.2d/%02.2d/%02.2d %d%s\t";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  for (const uint32_t year : {0u, 1u, 9u, 10u, 95u, 99u, 100u, 109u, 127u}) {
    for (uint32_t month = 0; month < 16; ++month) {
      for (uint32_t day = 0; day < 32; ++day) {
        for (uint32_t hour = 0; hour < 32; ++hour) {
          const uint32_t v = hour | (day << 5) | (month << 10) | (year << 14);
          const uint8_t stamp[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
          uint8_t y, m, d, h;
          char suffix[3];
          mvx::DecodeLogTime(stamp, &y, &m, &d, &h, suffix);
          char two[32], one[32];
          std::snprintf(two, sizeof two, twoMarks.c_str(), '!', '*', m, d, y, h, suffix);
          std::snprintf(one, sizeof one, oneMark.c_str(), ' ', m, d, y, h, suffix);

          const mvx::LogLead both = mvx::LogLeadOf("!*", stamp);
          ASSERT_EQ(std::string(both.text, both.length), two) << std::hex << v;
          const mvx::LogLead single = mvx::LogLeadOf(" ", stamp);
          ASSERT_EQ(std::string(single.text, single.length), one) << std::hex << v;
        }
      }
    }
  }
#pragma GCC diagnostic pop
  // Marks beyond the lead's room are not taken.
  const mvx::LogLead three = mvx::LogLeadOf("!*#", kMarch15);
  EXPECT_EQ(std::string(three.text, three.length), "!\t*\t03/15/95 1pm\t");
}

TEST(SimmPosition, FollowsTheSyndromeTable) {
  // A syndrome with no bits set names no position, and -1 is the answer for that.
  EXPECT_EQ(mvx::get_simm_position(0x0000), -1);
  EXPECT_EQ(mvx::get_simm_position(0x0001), 2);
  EXPECT_EQ(mvx::get_simm_position(0x0004), 1);
  // even half 0x02 (bits 1..0 = 10): row (0x02, 129, 131): bit 129 -> 3
  EXPECT_EQ(mvx::get_simm_position(0x0002), 3);
  // even half 0x03 = 0x01 ^ 0x02: row (0x03, 128, 130): bit 128 -> 2
  EXPECT_EQ(mvx::get_simm_position(0x0003), 2);
  // An even half the table does not know (0x16) wins over a known odd half
  // (0x01): even = s[1:0] | s[5:4] << 2 | s[9:8] << 4 | s[13:12] << 6.
  const uint32_t unknownEven = 0x2 | (0x1 << 4) | (0x1 << 8) | (0x1 << 2);
  EXPECT_EQ(mvx::get_simm_position(0x0004), 1) << "the odd half alone is known";
  EXPECT_EQ(mvx::get_simm_position(unknownEven), -1);
}

class Location : public ::testing::Test {
 protected:
  void SetUp() override { mvx::LoadState::ResetAll(); }
  void TearDown() override { mvx::LoadState::ResetAll(); }
  // The DDR word whose bits carry `code` inverted at `shift` over `width`.
  static uint32_t Ddr(uint32_t code, int shift, uint32_t mask) {
    // The mask is applied before the shift so that inverted bits outside the field stay zero.
    // Ddr(2, 9, 0x3) is (~2 & 3) << 9 = 0x200.
    return (~code & mask) << shift;
  }
};

TEST_F(Location, FamiliesAndOutcomes) {
  using Kind = mvx::MemoryLocation::Kind;
  // With no family flag set, the syndrome and the DDR word make no difference to the outcome.
  mvx::MemoryLocation l = mvx::DescribeMemoryLocation(0x0001, 0x1234);
  EXPECT_EQ(l.kind, Kind::NoFamily);

  mvx::isMarlin = 1;
  l = mvx::DescribeMemoryLocation(0x0001, Ddr(2, 9, 0x3));
  EXPECT_EQ(l.kind, Kind::BankOnly);
  EXPECT_EQ(l.bank, 2);
  // Each family flag is cleared before the next is set, so that one family at a time decides the
  // decoding.
  mvx::isMarlin = 0;

  mvx::isTopsail = 1;
  for (uint32_t code : {0u, 1u}) {
    EXPECT_EQ(mvx::DescribeMemoryLocation(0, Ddr(code, 8, 0xF)).kind, Kind::SystemBoard) << code;
  }
  // Code 5 is stored as 0xA00. The syndrome passed is 0, which has no SIMM position, so the
  // ordinal must come from the DDR word: codes 3, 5 and 15 give 1st, 2nd and 7th, in line with
  // code / 2 rounded down.
  l = mvx::DescribeMemoryLocation(0, Ddr(5, 8, 0xF));
  EXPECT_EQ(l.kind, Kind::BoardAndSimm);
  EXPECT_STREQ(l.board, "System");
  EXPECT_STREQ(l.ordinal, "2nd");
  l = mvx::DescribeMemoryLocation(0, Ddr(3, 8, 0xF));
  EXPECT_STREQ(l.ordinal, "1st");
  l = mvx::DescribeMemoryLocation(0, Ddr(15, 8, 0xF));
  EXPECT_STREQ(l.ordinal, "7th");
  mvx::isTopsail = 0;
}

TEST_F(Location, CorvinaUsesTheBankMapAndTheSyndrome) {
  using Kind = mvx::MemoryLocation::Kind;
  mvx::isCorvina = 1;
  // 0x55 has bit 1 clear, and code 1 then stands for bank 2. With 0xFF below, bit 1 is set and the
  // same DDR word gives bank 1.
  mvx::corvinaMemBankMap = 0x55;
  EXPECT_EQ(mvx::GetMemoryBank(Ddr(1, 9, 0x7)), 2);
  mvx::corvinaMemBankMap = 0xFF;
  EXPECT_EQ(mvx::GetMemoryBank(Ddr(1, 9, 0x7)), 1);

  // Bank 6 (bit 1 set, above 3): Expansion board, SIMM position + 1 + 4.
  mvx::MemoryLocation l = mvx::DescribeMemoryLocation(0x0004, Ddr(6, 9, 0x7));
  EXPECT_EQ(l.kind, Kind::BoardAndSimm);
  EXPECT_STREQ(l.board, "Expansion");
  // Syndrome 0x0004 has position 1, so the number is 1 + 1 + 4 = 6.
  EXPECT_STREQ(l.ordinal, "6th");
  // An unknown syndrome: board and bank, bank number = code / 2 + 1.
  l = mvx::DescribeMemoryLocation(0x0000, Ddr(1, 9, 0x7));
  EXPECT_EQ(l.kind, Kind::BoardAndBank);
  EXPECT_STREQ(l.board, "System");
  // Code 1 gives 1 / 2 + 1 = 1 in whole numbers.
  EXPECT_EQ(l.bank, 1);
}

}  // namespace
