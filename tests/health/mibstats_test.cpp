// The health condition from the health status maps, the power supply record
// and the software revision table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "health/agent_state.h"
#include "health/mibstats.h"
#include "health/mvxhlth.h"
#include "health/records/cpr.h"
#include "health/records/health.h"
#include "health/records/lastcrit.h"
#include "health/records/mibstats.h"
#include "health/subservice.h"
#include "health/support_flags.h"
#include "machine/machine.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/text.h"
#include "tests/support/store_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/faults.h"

namespace {

using storetest::RowPath;
using Bytes = std::vector<uint8_t>;

using mvxtest::Image;

// Fixture for the summary functions: the records they read are put into the store, they are called
// directly, and the written values are read back as raw bytes. The maps and support flags are
// globals shared with the code under test, so a test sets the ones its result depends on.
class Summary : public storetest::StoreTest {
 protected:
  // The base class comes first because System() is its key. hkey_base borrows that key, and the
  // rows used by the functions under test are resolved below it.
  void SetUp() override {
    StoreTest::SetUp();
    mvx::hkey_base = System();
  }
  // Reverse order of SetUp: the borrowed pointer is dropped before the base class tears down, so
  // hkey_base does not outlive the key it points to.
  void TearDown() override {
    mvx::hkey_base = nullptr;
    StoreTest::TearDown();
  }

  // The filler 0x5A is not one of the POST states used here, so reading postStatus from a wrong
  // offset would show up as a wrong condition instead of passing by luck.
  void PutSummary(uint8_t postStatus) {
    mvx::LastCriticalErrRecord lce;
    std::memset(&lce, 0x5A, sizeof lce);
    lce.postStatus = postStatus;
    Put(mvx::kRowHealthComponent, "LastCriticalErr", Image(lce));
  }
  // As in PutSummary, the filler 0x33 makes a misplaced read give an unknown ASR value.
  // asrCondition is a full 32-bit field, which the 0x103 case below depends on.
  void PutCpr(uint32_t asrCondition) {
    mvx::CprRecord cpr;
    std::memset(&cpr, 0x33, sizeof cpr);
    cpr.asrCondition = asrCondition;
    Put(mvx::kRowCpr, "Cpr", Image(cpr));
  }
  // A missing value comes back as an empty vector, which differs from any record image. A test
  // that indexes the result needs the value to have been written first.
  static std::vector<uint8_t> Stored(mvx::KeyRow row, const char* name) {
    auto v = sim::RegistryGetValue(RowPath(row), name);
    return v ? v->data : std::vector<uint8_t>{};
  }
  static std::vector<uint8_t> HealthMibStats() { return Stored(mvx::kRowHealth, "MibStats"); }
  static std::vector<uint8_t> Ftps() { return Stored(mvx::kRowFtps, "Ftps"); }
  // Replaces both maps outright, so bits left by an earlier case or pass cannot leak into the next
  // one.
  static void SetMaps(uint8_t degraded, uint8_t failed) {
    mvx::mibHealthStatusMapDegraded.store(degraded);
    mvx::mibHealthStatusMapFailed.store(failed);
  }
};

// ---- the health condition --------------------------------------------------------

struct ConditionCase {
  const char* what;
  uint8_t degraded, failed;  // maps before the pass
  uint8_t postStatus;        // LastCriticalErr byte 270
  uint32_t asrCondition;     // Cpr offset 112
  // 4 when the failed map has a bit left, otherwise 3 when the degraded map has one, otherwise 2.
  // It is worked out from the maps as they stand after the POST and ASR bits were updated.
  uint8_t condition;         // written
  uint8_t degradedAfter, failedAfter;
};

// One pass owns just two bits: POST (0x10, degraded map only) and ASR (0x04, in one map or
// neither). In the last case degraded 0x2B gains 0x10 and becomes 0x3B, failed 0x08 stays, and
// that one failed bit makes the condition 4.
TEST_F(Summary, HealthConditionFollowsTheMaps) {
  // The 0x103 row shows that the whole ASR word is compared: its low byte is 3, which alone would
  // mean degraded. Instead 0x04 leaves both maps, 0x05 becoming 0x01 and 0x0C becoming 0x08.
  const ConditionCase cases[] = {
      {"all clear", 0, 0, 2, 2, 2, 0x00, 0x00},
      {"thermal failed, FTPS degraded", 0x20, 0x08, 2, 2, 4, 0x20, 0x08},
      {"critical error log degraded", 0x01, 0x00, 2, 2, 3, 0x01, 0x00},
      {"POST messages present", 0x00, 0x00, 3, 2, 3, 0x10, 0x00},
      {"POST messages cleared", 0x10, 0x00, 2, 2, 2, 0x00, 0x00},
      {"POST unreadable is not degraded", 0x10, 0x00, 1, 2, 2, 0x00, 0x00},
      {"ASR degraded", 0x00, 0x04, 2, 3, 3, 0x04, 0x00},
      {"ASR failed", 0x04, 0x00, 2, 4, 4, 0x00, 0x04},
      {"ASR not configured clears both", 0x04, 0x04, 2, 1, 2, 0x00, 0x00},
      {"ASR of an unknown value clears both", 0x05, 0x0C, 2, 0x103, 4, 0x01, 0x08},
      {"other objects' bits are kept", 0x2B, 0x08, 3, 2, 4, 0x3B, 0x08},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetMaps(c.degraded, c.failed);
    PutSummary(c.postStatus);
    PutCpr(c.asrCondition);
    ASSERT_EQ(mvx::updateMibStats(), 0u);
    // The whole record is compared, so the bytes after the condition must be written as zero too.
    EXPECT_EQ(HealthMibStats(), Image(mvx::MibStatsRecord{c.condition, 0}));
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), c.degradedAfter);
    EXPECT_EQ(mvx::mibHealthStatusMapFailed.load(), c.failedAfter);
  }
}

// The maps are deliberately not reset between passes. A pass has to take back what the previous
// one set: going from 3 to 4 must clear 0x04 in the degraded map as well as set it in the failed
// one, or the ASR would count in both.
TEST_F(Summary, AsrBitMovesBetweenTheMapsPassByPass) {
  PutSummary(2);
  const struct {
    uint32_t asr;
    uint8_t degraded, failed, condition;
  } passes[] = {{3, 0x04, 0x00, 3}, {4, 0x00, 0x04, 4}, {3, 0x04, 0x00, 3}, {2, 0x00, 0x00, 2}};
  for (const auto& p : passes) {
    SCOPED_TRACE(p.asr);
    PutCpr(p.asr);
    ASSERT_EQ(mvx::updateMibStats(), 0u);
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), p.degraded);
    EXPECT_EQ(mvx::mibHealthStatusMapFailed.load(), p.failed);
    EXPECT_EQ(HealthMibStats()[0], p.condition);
  }
}

// The poll thread's kept key of LastCriticalErr's row: opened by the first
// step, read through by the next without an open, closed by a failed read
// and opened afresh by the step after it. Each step sees the record stored
// at that moment.
TEST_F(Summary, AKeptSummaryKeyIsReadThroughAndOpenedAgainAfterAFailure) {
  PutCpr(2);
  // Starts out empty, so the first step has to open the key. The test owns the handle and lends it
  // to updateMibStats by pointer.
  plat::UniqueKey kept;
  const std::string path = sim::FoldedKey(std::string("SYSTEM\\") + mvx::KeyPath(mvx::kRowHealthComponent));
  // Opens of this one key so far. A key not yet opened has no entry in the counters and counts as
  // 0. The count is cumulative, so a step is measured as a difference.
  const auto opens = [&] {
    const auto counters = sim::Counters();
    const auto it = counters.registryByKey.find({sim::RegistryOperation::Open, path});
    return it == counters.registryByKey.end() ? uint64_t{0} : it->second;
  };
  const struct {
    const char* what;
    uint8_t postStatus;
    bool failRead;
    mvx::Status result;
    uint64_t opened;  // opens of the key in the step
    bool keptAfter;
  } steps[] = {
      {"the first step opens the key", 3, false, 0, 1, true},
      {"the next reads through it", 2, false, 0, 0, true},
      {"a failed read closes it", 3, true, plat::kErrorAccessDenied, 0, false},
      {"the step after opens it again", 3, false, 0, 1, true},
  };
  for (const auto& step : steps) {
    // The record is stored before the fault is set and before the opens are counted, so neither
    // the fault nor the count is affected by the test's own write.
    PutSummary(step.postStatus);
    if (step.failRead) sim::FaultAdd(mvxtest::RowFault(sim::RegistryOperation::Query, mvx::kRowHealthComponent));
    const uint64_t before = opens();
    EXPECT_EQ(mvx::updateMibStats(&kept), step.result) << step.what;
    // Cleared right after the call, so that the next step can succeed again and show the
    // reopening.
    sim::FaultClear();
    EXPECT_EQ(opens() - before, step.opened) << step.what;
    EXPECT_EQ(static_cast<bool>(kept), step.keptAfter) << step.what;
    // The changing POST state proves that a kept key does not mean a kept record: step two stores
    // 2 and the bit must drop, although the key was not opened again.
    if (step.result == 0) {
      EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load() & mvx::kHealthPost,
                step.postStatus == 3 ? mvx::kHealthPost : 0)
          << step.what;
    }
  }
}

// The failures follow the order in which a pass works: LastCriticalErr is read, the POST bit
// updated, Cpr read, the ASR bits updated, the condition written. A failure ends the pass at that
// point, and what was done before it is not undone.
TEST_F(Summary, FailedReadsLeaveTheStoredCondition) {
  const std::vector<uint8_t> before = Image(mvx::MibStatsRecord{3, 0});
  Put(mvx::kRowHealth, "MibStats", before);
  SetMaps(0x00, 0x00);

  // No LastCriticalErr: nothing changes.
  PutCpr(4);
  // The stored Cpr says ASR failed. The failed map staying 0 shows that the pass gave up before
  // using it.
  EXPECT_NE(mvx::updateMibStats(), 0u);
  EXPECT_EQ(HealthMibStats(), before);
  EXPECT_EQ(mvx::mibHealthStatusMapFailed.load(), 0);

  // A LastCriticalErr of another size is not the record.
  Put(mvx::kRowHealthComponent, "LastCriticalErr", std::vector<uint8_t>(278, 3));
  // With every byte 3, offset 270 would read as "POST messages present", so accepting the wrong
  // size would set the POST bit.
  EXPECT_NE(mvx::updateMibStats(), 0u);
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), 0);

  // A Cpr of another size: the POST bit already took its new value, the ASR
  // bits and the condition stay.
  PutSummary(3);
  Put(mvx::kRowCpr, "Cpr", std::vector<uint8_t>(188, 4));
  SetMaps(0x00, 0x04);
  // Taken as a record, this Cpr would give ASR 0x04040404, an unknown value that clears the ASR
  // bit. The bit staying set shows the value was not used. With that bit the condition would come
  // out as 4, so the stored 3 shows that nothing was written.
  EXPECT_NE(mvx::updateMibStats(), 0u);
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), mvx::kHealthPost);
  EXPECT_EQ(mvx::mibHealthStatusMapFailed.load(), mvx::kHealthAsr);
  EXPECT_EQ(HealthMibStats(), before);
}

// One byte short and one byte long are both refused, so the size must match exactly. The 0x77
// pattern shows that the caller's record is left as it was, without a partial copy.
TEST_F(Summary, AStoredValueOfAnotherSizeIsRefusedWithOneAndTakesNothing) {
  for (const size_t size : {sizeof(mvx::CprRecord) - 1, sizeof(mvx::CprRecord) + 1}) {
    Put(mvx::kRowCpr, "Cpr", std::vector<uint8_t>(size, 4));
    mvx::CprRecord record;
    std::memset(&record, 0x77, sizeof record);
    const std::vector<uint8_t> before = Image(record);
    EXPECT_EQ(mvx::ReadStoredRecord(mvx::kRowCpr, "Cpr", &record, sizeof record), 1u) << size;
    EXPECT_EQ(Image(record), before) << size;
  }
}

// Both inputs are readable and in order, so the write of MibStats is the one step that can fail,
// and its error must reach the caller unchanged.
TEST_F(Summary, FailedWriteIsTheResult) {
  PutSummary(2);
  PutCpr(2);
  mvxtest::FailSets(mvx::kRowHealth);
  EXPECT_EQ(mvx::updateMibStats(), plat::kErrorAccessDenied);
}

// ---- the power supply ------------------------------------------------------------

TEST_F(Summary, FtpsAtStartFromTheSupportFlags) {
  // The thermal flag is looked at first: without it the support state is 2 whatever the FTPS flag
  // says. With thermal alone it is 3, with both 4. Only in state 4 does the state byte count: top
  // bit set (0x81) gives condition 2, clear (0x7F) gives 3. Otherwise the condition stays 1.
  const struct {
    const char* what;
    uint32_t csm, ftps;
    uint8_t stateByte;  // byte 10 of the health information
    uint8_t condition, supportState;
  } cases[] = {
      {"no thermal support", 0, 0, 0x80, 1, 2},
      {"no thermal support, FTPS flag set", 0, 0x80, 0x80, 1, 2},
      {"thermal without FTPS", 0x20, 0, 0x80, 1, 3},
      {"FTPS redundant", 0x20, 0x80, 0x81, 2, 4},
      {"FTPS degraded", 0x20, 0x80, 0x7F, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mvx::CsmSupport.store(c.csm);
    mvx::FtpsSupport.store(c.ftps);
    uint8_t info[mvx::kHealthInfoSize] = {};
    info[mvx::kInfoStateWord] = c.stateByte;
    SetMaps(0, 0);
    ASSERT_EQ(mvx::init_ftps(info), 0u);
    EXPECT_EQ(Ftps(), Image(mvx::FtpsRecord{c.condition, c.supportState}));
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), 0) << "start leaves the maps alone";
  }
}

// update_ftps acts only when both support flags are set. It then writes the record and sets or
// clears bit 0x20 of the degraded map. Without support, record and map stay as they were and the
// call still succeeds.
TEST_F(Summary, FtpsAfterEachPass) {
  const struct {
    const char* what;
    uint32_t csm, ftps;
    uint16_t ftpsCondition;
    bool written;
    uint8_t condition;
    uint8_t degradedAfter;
  } cases[] = {
      {"degraded", 0x20, 0x80, 1, true, 3, 0x21},
      {"any nonzero word is degraded", 0x20, 0x80, 0x8000, true, 3, 0x21},
      {"ok", 0x20, 0x80, 0, true, 2, 0x01},
      {"no FTPS support", 0x20, 0, 1, false, 0, 0x01},
      {"no thermal support", 0, 0x80, 1, false, 0, 0x01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mvx::CsmSupport.store(c.csm);
    mvx::FtpsSupport.store(c.ftps);
    // A starting record that no pass writes, since a written one has support state 4. That makes
    // "not written" visible.
    const std::vector<uint8_t> start = Image(mvx::FtpsRecord{1, 2});
    Put(mvx::kRowFtps, "Ftps", start);
    // Bit 0x01 belongs to another object and must survive: 0x01 becomes 0x21 when degraded and
    // stays 0x01 when ok.
    SetMaps(0x01, 0);
    mvx::HealthEventRecord event{};
    event.ftpsCondition = c.ftpsCondition;
    ASSERT_EQ(mvx::update_ftps(event), 0u);
    EXPECT_EQ(Ftps(), c.written ? Image(mvx::FtpsRecord{c.condition, 4}) : start);
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), c.degradedAfter);
  }
}

// init_ftps writes the record but leaves the map alone, so between start and the first pass the
// record says degraded while the health condition does not know it yet. update_ftps closes that
// gap.
TEST_F(Summary, FtpsDegradedAtStartIsMarkedByTheFirstPass) {
  mvx::CsmSupport.store(0x20);
  mvx::FtpsSupport.store(0x80);
  // All zero, so the top bit of the state byte is clear and the supply starts as degraded.
  uint8_t info[mvx::kHealthInfoSize] = {};
  ASSERT_EQ(mvx::init_ftps(info), 0u);
  EXPECT_EQ(Ftps()[0], 3);
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), 0);
  mvx::HealthEventRecord event{};
  event.ftpsCondition = 1;
  ASSERT_EQ(mvx::update_ftps(event), 0u);
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), mvx::kHealthFtps);
  mvxtest::FailSets(mvx::kRowFtps);
  EXPECT_EQ(mvx::update_ftps(event), plat::kErrorAccessDenied);
}

// ---- the software revision table -------------------------------------------------

std::vector<uint8_t> RevisionTable(const char* driverVersion) {
  // Three leading bytes, then room for ten entries of 397 bytes: 3 + 10 * 397 = 3973. The second
  // entry therefore starts at 400. Within an entry the name is at 0, the version at 128 and the
  // description at 141.
  std::vector<uint8_t> t(3973, 0);
  t[0] = 1;
  t[1] = 4;
  t[2] = 2;
  // Copies the characters without a terminator; the zero fill ends and pads the texts. An empty
  // driver version leaves its field all zero.
  auto put = [&](size_t at, const std::string& text) { std::memcpy(&t[at], text.data(), text.size()); };
  put(3, "MVXSM.SYS");
  put(3 + 128, driverVersion);
  put(3 + 141, "Morvex Systems Management Driver");
  put(400, "MVXHLTH.DLL");
  put(400 + 128, " 2.30");
  put(400 + 141, "Morvex System Information Lumenar Agent");
  return t;
}

// The major number is padded with a blank to two places and the minor with a zero, so 1 and 5 give
// " 1.05". Five characters is the most that is accepted: 99.99 still goes in, while 100.05 would
// need six.
TEST_F(Summary, SoftwareRevisionTableWithTheDriverVersion) {
  const struct {
    uint16_t major, minor;
    const char* text;
  } cases[] = {
      {2, 30, " 2.30"}, {1, 5, " 1.05"}, {10, 0, "10.00"}, {99, 99, "99.99"}, {0, 0, " 0.00"},
      // Too long for the field: left empty rather than cut.
      {100, 5, ""}, {3, 100, ""}, {65535, 65535, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t info[mvx::kHealthInfoSize];
    // Bytes other than the two version words are 0xEE. A word read from the wrong place would be
    // 0xEEEE, or 61166, and leave the text empty.
    std::memset(info, 0xEE, sizeof info);
    std::memcpy(info + mvx::kInfoDriverMajor, &c.major, 2);
    std::memcpy(info + mvx::kInfoDriverMinor, &c.minor, 2);
    ASSERT_EQ(mvx::initModTable(info), 0u);
    EXPECT_EQ(Stored(mvx::kRowSystem, "SoftwareRevisions"), RevisionTable(c.text));
  }
}

// ---- the health objects at work, through the exports ---------------------------

// The built-in default machine started through the exports on the manual
// clock: thermal, utilisation, power supply and POST messages come up with
// start-up, the passes and the utilisation thread keep them, the SETs change
// them, and stop ends both threads.
class AtWork : public ::testing::Test {
 protected:
  // Global state is reset before the machine exists, so nothing from an earlier test reaches
  // start-up. A machine that does not parse ends the test here with the loader's own description.
  void SetUp() override {
    mvx::LoadState::ResetAll();
    machine::LoadError error;
    machine_ = machine::ParseMachine(machine::DefaultMachineText(), "default", &error);
    ASSERT_NE(machine_, nullptr) << error.Describe();
    machine_->PowerOn();
  }
  // A failed ASSERT leaves the test early with the threads still running, hence the stop here.
  // Settle then lets them end before the state they use is reset.
  void TearDown() override {
    if (mvx::SubServiceState().load() != mvx::kStateStopped) SubServiceControl(mvx::kCmdStop, 0);
    sim::Settle();
    mvx::LoadState::ResetAll();
  }
  static Bytes Value(mvx::KeyRow row, const char* name) {
    auto v = sim::RegistryGetValue(RowPath(row), name);
    return v ? v->data : Bytes{};
  }
  std::string Variable(const char* name) const {
    return machine_->ExportState()["firmware_variables"].value(name, "absent");
  }
  // Queues one event and runs the simulation until it is idle, so the pass it causes is complete
  // on return. The other fields are zero: an event with fans 0 reports no failure at all.
  static void Event(machine::Machine& m, uint16_t fans) {
    mvx::HealthEventRecord e{};
    e.fanFailMask = fans;
    m.QueueHealthEvent(e);
    ASSERT_TRUE(sim::Settle().settled);
  }
  // Ended threads can still be listed, so they are skipped by state and not merely by name.
  static int Running(const char* name) {
    int n = 0;
    for (const sim::ThreadInfo& t : sim::Threads())
      if (t.name == name && t.state != sim::ThreadState::Ended) ++n;
    return n;
  }

  // Declared before the machine so that it is destroyed after it.
  sim::ScopedWorld world_;
  std::shared_ptr<machine::Machine> machine_;
};

TEST_F(AtWork, HealthObjectsThroughStartPassesSetsAndStop) {
  ASSERT_EQ(SubServiceControl(mvx::kCmdStart, 0), 0);
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(Running("CsmMain"), 1);

  // Start: thermal mode 2, the latched flag taken and cleared, the fans from
  // the masks, the POST messages, power supply ok, the revision table.
  const Bytes thermal = {2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(Value(mvx::kRowThermal, "Status"), thermal);
  // The variable's six bytes as hex text. Bytes 1 to 3 are 3, 15 and 95, the stored diagnostics
  // date, which rewriting the thermal settings must preserve.
  EXPECT_EQ(Variable("ZTHCSM"), "00030f5f0000");
  EXPECT_EQ(Value(mvx::kRowFanTable, "Fan000"), (Bytes{0, 0, 0, 0, 3, 2, 3, 2}));
  EXPECT_EQ(sim::RegistryValues(RowPath(mvx::kRowPostMsg)).size(), 2u);
  EXPECT_EQ(Value(mvx::kRowFtps, "Ftps"), (Bytes{2, 4}));
  EXPECT_EQ(Value(mvx::kRowSystem, "SoftwareRevisions").size(), 3973u);
  mvx::SysUtilRecord util{};
  // Checked before the copy, because a missing value comes back empty and memcpy would read past
  // it.
  ASSERT_EQ(Value(mvx::kRowSysUtil, "SysUtil").size(), sizeof util);
  std::memcpy(&util, Value(mvx::kRowSysUtil, "SysUtil").data(), sizeof util);
  // -1 stands until a full minute of samples has been taken.
  EXPECT_EQ(int32_t{util.utilOneMinute}, -1);
  EXPECT_NE(mvx::mibHealthStatusMapDegraded.load() & mvx::kHealthPost, 0);

  // Five periods later the thread has taken the minute's sixth sample:
  // 0.2, 0.25, 0.3, 0.15, 0.2, 0.25 make 22 percent.
  ASSERT_TRUE(sim::Advance(50000).settled);
  std::memcpy(&util, Value(mvx::kRowSysUtil, "SysUtil").data(), sizeof util);
  // The six samples add up to 1.35, an average of 0.225. The percentage is cut, not rounded: 22.5
  // becomes 22.
  EXPECT_EQ(int32_t{util.utilOneMinute}, 22);

  // A pass with a failed required fan: thermal failed, and the next pass's
  // health condition shows it.
  Event(*machine_, 0x0001);
  EXPECT_EQ(Value(mvx::kRowThermal, "Status")[0], 4);
  // The POST bit is still set in the degraded map here, but a bit in the failed map outranks it,
  // so the condition is 4 and not 3.
  EXPECT_EQ(Value(mvx::kRowHealth, "MibStats"), (Bytes{4, 0, 0, 0, 0}));

  // The thermal mode, then the POST message clear.
  mvx::SetValue three{};
  three.valueType = mvx::kAsnInteger;
  three.intValue = 3;
  EXPECT_EQ(SubServiceSetData(638, nullptr, &three), mvx::kSetDone);
  // Just the first byte changes, from 00 to 01; the date behind it is untouched. Variable and
  // Status are both up to date as soon as the SET returns, so no Settle is needed here.
  EXPECT_EQ(Variable("ZTHCSM"), "01030f5f0000");
  EXPECT_EQ(Value(mvx::kRowThermal, "Status")[1], 3);
  mvx::SetValue empty{};
  empty.valueType = mvx::kAsnOctetString;
  EXPECT_EQ(SubServiceSetData(652, nullptr, &empty), mvx::kSetDone);
  // Unlike the thermal mode, the clear is completed by the thread that the SET wakes, so its
  // effects are looked at after the simulation is idle.
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_TRUE(sim::RegistryValues(RowPath(mvx::kRowPostMsg)).empty());
  EXPECT_EQ(Variable("ZTHPMS"), "0000000000000000");

  // The fans recover; the wake of the clear already ran a pass, this one
  // keeps the new mode and clears the thermal bits.
  Event(*machine_, 0);
  EXPECT_EQ(Value(mvx::kRowThermal, "Status"), (Bytes{2, 3, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(mvx::mibHealthStatusMapFailed.load() & mvx::kHealthThermal, 0);
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load() & mvx::kHealthPost, 0);

  ASSERT_EQ(SubServiceControl(mvx::kCmdStop, 0), 0);
  // The threads are counted after Settle, which gives them the chance to run to their end.
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(Running("CsmMain"), 0);
  EXPECT_EQ(Running("HlthMain"), 0);
}

}  // namespace
