// POST messages: the records and the summary fields at start, and the clear.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "health/agent_state.h"
#include "health/hutils.h"
#include "health/mibstats.h"
#include "health/mvxhlth.h"
#include "health/postmsg.h"
#include "health/records/health.h"
#include "health/records/lastcrit.h"
#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/eventlog_control.h"
#include "tests/support/store_fixture.h"
#include "tests/support/faults.h"

namespace {

using storetest::RowPath;
using Bytes = std::vector<uint8_t>;

// Copies the record's raw bytes, padding included, so comparing two images checks the whole record
// at once. T has to be trivially copyable.
template <class T>
Bytes Image(const T& record) {
  Bytes out(sizeof record);
  std::memcpy(out.data(), &record, sizeof record);
  return out;
}

// Builds the bytes expected for one stored message. The record is value-initialised, so fields
// other than position and code are expected to be zero.
Bytes PostRecord(uint8_t position, uint8_t code) {
  mvx::PostMsgRecord r{};
  r.position = position;
  r.code = code;
  return Image(r);
}

// Where LastCriticalErr holds the POST state.
const size_t kPostStatusAt = mvx::records::FindField(mvx::LastCriticalErrRecord_desc, "postStatus")->offset;

// Builds a variable image indexed by position: {{3, 0x21}, {10, 0x05}} gives 20 bytes, zero except
// for b[3] and b[10]. Indexes are not checked, so each must be below size.
Bytes Positions(std::initializer_list<std::pair<int, uint8_t>> set, size_t size = 20) {
  Bytes b(size, 0);
  for (auto [i, code] : set) b[i] = code;
  return b;
}

// The octets point into a static buffer, so the value stays valid after the return; length must
// not exceed its 4 bytes. Text(0) still has a non-null pointer, so the length alone makes it
// empty.
mvx::SetValue Text(uint32_t length) {
  static const uint8_t kBytes[4] = {'x', 0, 0, 0};
  mvx::SetValue v{};
  v.valueType = mvx::kAsnOctetString;
  v.octets = kBytes;
  v.octetLength = length;
  return v;
}

mvx::SetValue Integer(int32_t n) {
  mvx::SetValue v{};
  v.valueType = mvx::kAsnInteger;
  v.intValue = n;
  return v;
}

// A code that was never requested has no entry in the map and counts as 0. The counts accumulate,
// so a test that wants the effect of one call takes a reading before it and compares the
// difference.
uint64_t Requests(uint32_t code) {
  const auto counters = sim::Counters();
  const auto it = counters.requestsByCode.find(code);
  return it == counters.requestsByCode.end() ? 0 : it->second;
}

class PostMessages : public storetest::StoreTest {
 protected:
  // The argument is the JSON text of an object, spliced unquoted into the machine description. The
  // ASSERT macros return from Load only, not from the calling test, so after a failure here the
  // test body still runs on.
  void Load(const std::string& variables = "{}") {
    machine::LoadError error;
    machine_ = machine::ParseMachine(R"({"name": "post", "firmware_variables": )" + variables + "}",
                                     "post.json", &error);
    ASSERT_NE(machine_, nullptr) << error.Describe();
    machine_->PowerOn();
    mvx::hkey_base = System();
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
  }
  // The handles are process-wide globals, so they are reset here to keep the next test from using
  // a closed device or an old key. The base class tears down last, after the device is closed.
  void TearDown() override {
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    mvx::hdev_hlth = nullptr;
    mvx::hkey_base = nullptr;
    StoreTest::TearDown();
  }

  // A LastCriticalErr whose other fields are all 0x5A, so that a writer that
  // touches them shows.
  static mvx::LastCriticalErrRecord Summary(uint8_t status, const Bytes& mirror) {
    // The record is left uninitialised on purpose: memset then sets the padding too, which makes
    // the byte comparison through Image repeatable.
    mvx::LastCriticalErrRecord r;
    std::memset(&r, 0x5A, sizeof r);
    r.postStatus = status;
    // Eight bytes are copied whatever the size of mirror, so callers must pass at least eight.
    std::memcpy(r.postBytes.data(), mirror.data(), 8);
    return r;
  }
  void PutSummary(const mvx::LastCriticalErrRecord& r) {
    Put(mvx::kRowHealthComponent, "LastCriticalErr", Image(r));
  }
  // A missing value comes back as an empty vector, which fails a comparison with an image cleanly.
  // Code that indexes the result needs the value to be present.
  static Bytes StoredSummary() {
    auto v = sim::RegistryGetValue(RowPath(mvx::kRowHealthComponent), "LastCriticalErr");
    return v ? v->data : Bytes{};
  }
  static std::vector<sim::RegistryValue> PostValues() {
    return sim::RegistryValues(RowPath(mvx::kRowPostMsg));
  }
  std::string Variable() const {
    return machine_->ExportState()["firmware_variables"].value("ZTHPMS", "absent");
  }
  // An empty vector and nullopt differ: the first is a variable read successfully with no bytes
  // (status 2 after start), the second one that cannot be read (status 1).
  void SetVariable(const std::optional<Bytes>& value) {
    machine_->SetFirmwareVariable("ZTHPMS", value);
  }
  static void FailSets(mvx::KeyRow row) { mvxtest::FailSets(row); }
  static void FailRequests(uint32_t code) { sim::FaultAdd(mvxtest::IoctlFault(code)); }

  std::shared_ptr<machine::Machine> machine_;
};

// ---- start -------------------------------------------------------------------------

TEST_F(PostMessages, StartPublishesEachMessageAndTheSummary) {
  Load();
  // The expected status is 1 when the variable is unreadable, 2 when it holds no message and 3
  // when it holds at least one. The mirror covers positions 0 to 7 only, while values lists the
  // records for all positions.
  struct Case {
    const char* what;
    std::optional<Bytes> variable;
    uint8_t status;
    Bytes mirror;
    std::vector<std::pair<std::string, Bytes>> values;
  };
  // A value name is "Post" and the position as three upper-case hex digits, so position 10 is
  // Post00A and 19 is Post013. Position 19 gives status 3 with an all-zero mirror, because it lies
  // beyond the mirrored eight.
  const Case cases[] = {
      {"all zero", Positions({}), 2, Bytes(8, 0), {}},
      {"positions 3 and 10",
       Positions({{3, 0x21}, {10, 0x05}}),
       3,
       {0, 0, 0, 0x21, 0, 0, 0, 0},
       {{"Post003", PostRecord(3, 0x21)}, {"Post00A", PostRecord(10, 0x05)}}},
      {"last position", Positions({{19, 0xFF}}), 3, Bytes(8, 0), {{"Post013", PostRecord(19, 0xFF)}}},
      // A shorter variable: the positions it does not reach are no messages,
      // and the mirror keeps nothing of an earlier start there.
      {"four bytes", Bytes{0, 0, 0, 0x21}, 3, {0, 0, 0, 0x21, 0, 0, 0, 0}, {{"Post003", PostRecord(3, 0x21)}}},
      {"empty", Bytes{}, 2, Bytes(8, 0), {}},
      {"unreadable", std::nullopt, 1, Bytes(8, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one registry, so the records of the previous case are removed first;
    // otherwise they would be counted in this one.
    plat::RegistryDeleteTree(System(), mvx::KeyPath(mvx::kRowPostMsg));
    // A bit that does not belong to POST is set beforehand, to show that start leaves it alone.
    mvx::mibHealthStatusMapDegraded.store(0x01);
    SetVariable(c.variable);
    // 0x77 and 0xEE occur in no expected result, so a status or mirror byte that start fails to
    // write shows up.
    PutSummary(Summary(0x77, Bytes(8, 0xEE)));

    ASSERT_EQ(mvx::initPostMessage(), 0u);
    EXPECT_EQ(StoredSummary(), Image(Summary(c.status, c.mirror)));
    EXPECT_TRUE(sim::RegistryKeyIsVolatile(RowPath(mvx::kRowPostMsg)));
    const auto values = PostValues();
    // This has to stop the test on a mismatch, since the loop below indexes c.values by the
    // position in values.
    ASSERT_EQ(values.size(), c.values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].name, c.values[i].first);
      EXPECT_EQ(values[i].type, plat::kRegBinary);
      EXPECT_EQ(values[i].data, c.values[i].second);
    }
    // Only status 3 adds the POST bit: 0x01 | 0x10 = 0x11.
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), c.status == 3 ? 0x11 : 0x01);
  }
}

// A reply status that is neither success nor a failure hands back no bytes:
// the messages are unknown, not absent.
TEST_F(PostMessages, AReadThatHandsBackNoBytesIsUnreadable) {
  Load(R"({"ZTHPMS": {"hex": "21 00 00 05", "status": "0x42"}})");
  PutSummary(Summary(0x77, Bytes(8, 0xEE)));
  // The bytes hold codes at positions 0 and 3, yet neither may be published. An unreadable
  // variable is still a successful start, reported through status 1.
  ASSERT_EQ(mvx::initPostMessage(), 0u);
  EXPECT_EQ(StoredSummary(), Image(Summary(1, Bytes(8, 0))));
  EXPECT_TRUE(PostValues().empty());
}

TEST_F(PostMessages, StartFailures) {
  Load(R"({"ZTHPMS": {"hex": "00 00 00 21 00 00 00 00 00 00 05"}})");
  const mvx::LastCriticalErrRecord before = Summary(2, Bytes(8, 0));

  // No summary to mirror into.
  EXPECT_NE(mvx::initPostMessage(), 0u);
  // The key is created even though the start as a whole fails.
  EXPECT_TRUE(sim::RegistryKeyExists(RowPath(mvx::kRowPostMsg)));

  // A record write that fails is the result; the summary is not written and
  // the POST bit not set.
  PutSummary(before);
  // The fault is aimed at the message row, not at the row of the summary, so an unchanged summary
  // means start stopped before writing it.
  FailSets(mvx::kRowPostMsg);
  EXPECT_EQ(mvx::initPostMessage(), plat::kErrorAccessDenied);
  EXPECT_EQ(StoredSummary(), Image(before));
  EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), 0);
}

// ---- SET 652 -------------------------------------------------------------------------

TEST_F(PostMessages, ClearTakesOnlyTheEmptyText) {
  Load(R"({"ZTHPMS": {"hex": "21 00 00 00 00 00 00 00"}})");
  // The message at position 0 is in the mirror, so a clear that was wrongly accepted would have
  // work to do and would change the state compared below.
  PutSummary(Summary(0x5A, Bytes(8, 0x5A)));
  ASSERT_EQ(mvx::initPostMessage(), 0u);
  const Bytes stored = StoredSummary();
  const struct {
    const char* what;
    mvx::SetValue value;
  } refused[] = {
      {"text of one byte", Text(1)}, {"integer", Integer(0)}, {"integer with length 0", [] {
         mvx::SetValue v = Integer(0);
         v.octetLength = 0;
         return v;
       }()},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(mvx::setPsm(652, &r.value), 1u);
  }
  EXPECT_EQ(mvx::setPsm(652, nullptr), 1u);
  EXPECT_EQ(StoredSummary(), stored);
  EXPECT_EQ(Variable(), "2100000000000000");
  EXPECT_EQ(PostValues().size(), 1u);
}

TEST_F(PostMessages, ClearRemovesTheMessages) {
  Load(R"({"ZTHPMS": {"hex": "00 00 00 21 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00"}})");
  PutSummary(Summary(0x5A, Bytes(8, 0)));
  ASSERT_EQ(mvx::initPostMessage(), 0u);
  // Positions 3 and 10 hold messages, but only position 3 is mirrored. The clear must remove both
  // records.
  ASSERT_EQ(PostValues().size(), 2u);
  const uint64_t wakes = Requests(mvx::HLTH_WAKE);

  const mvx::SetValue empty = Text(0);
  ASSERT_EQ(mvx::setPsm(652, &empty), 0u);
  EXPECT_EQ(StoredSummary(), Image(Summary(2, Bytes(8, 0))));
  // The clear writes eight zero bytes, whatever the length before: the variable had 20 bytes here.
  EXPECT_EQ(Variable(), "0000000000000000");
  EXPECT_TRUE(sim::RegistryKeyExists(RowPath(mvx::kRowPostMsg)));
  EXPECT_TRUE(sim::RegistryKeyIsVolatile(RowPath(mvx::kRowPostMsg)));
  EXPECT_TRUE(PostValues().empty());
  EXPECT_EQ(Requests(mvx::HLTH_WAKE), wakes + 1);

  // Nothing left in the mirror: a second clear does nothing.
  const uint64_t writes = Requests(mvx::HLTH_SET_EV);
  EXPECT_EQ(mvx::setPsm(652, &empty), 0u);
  EXPECT_EQ(Requests(mvx::HLTH_SET_EV), writes);
  EXPECT_EQ(Requests(mvx::HLTH_WAKE), wakes + 1);
}

TEST_F(PostMessages, ClearWithAnEmptyMirrorDoesNothing) {
  // Messages only at positions 8 to 19 never reach the mirror.
  Load(R"({"ZTHPMS": {"hex": "00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 00 00 00 09"}})");
  PutSummary(Summary(0x5A, Bytes(8, 0)));
  ASSERT_EQ(mvx::initPostMessage(), 0u);
  const Bytes stored = StoredSummary();
  // Establishes the premise: the status reports messages while the mirror is all zero. The clear
  // goes by the mirror, not by the status, and so returns 0 without sending a request.
  ASSERT_EQ(stored[kPostStatusAt], 3);

  const mvx::SetValue empty = Text(0);
  EXPECT_EQ(mvx::setPsm(652, &empty), 0u);
  EXPECT_EQ(StoredSummary(), stored);
  EXPECT_EQ(PostValues().size(), 2u);
  EXPECT_EQ(Requests(mvx::HLTH_SET_EV), 0u);
  EXPECT_EQ(Requests(mvx::HLTH_WAKE), 0u);
}

TEST_F(PostMessages, ClearFailures) {
  Load(R"({"ZTHPMS": {"hex": "21 00 00 00 00 00 00 00", "write_status": "0x88"}})");
  PutSummary(Summary(0x5A, Bytes(8, 0)));
  ASSERT_EQ(mvx::initPostMessage(), 0u);
  const Bytes stored = StoredSummary();
  const mvx::SetValue empty = Text(0);

  // The variable cannot be written: nothing else changes.
  EXPECT_NE(mvx::setPsm(652, &empty), 0u);
  EXPECT_EQ(StoredSummary(), stored);
  EXPECT_EQ(PostValues().size(), 1u);

  // The driver cannot be opened.
  SetVariable(Bytes{0x21, 0, 0, 0, 0, 0, 0, 0});
  {
    sim::Fault f;
    f.kind = sim::Fault::Kind::Open;
    f.name = mvx::kHealthDeviceName;
    f.status = plat::kStatusObjectNameNotFound;
    f.count = 1;
    sim::FaultAdd(f);
  }
  EXPECT_EQ(mvx::setPsm(652, &empty), 1u);
  EXPECT_EQ(StoredSummary(), stored);

  // The wake request fails after everything was cleared: result 1 and its
  // event with the control code.
  FailRequests(mvx::HLTH_WAKE);
  EXPECT_EQ(mvx::setPsm(652, &empty), 1u);
  EXPECT_EQ(StoredSummary()[kPostStatusAt], 2);
  EXPECT_TRUE(PostValues().empty());
  const auto events = sim::EventLogEntries();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, mvx::evt::kSetDriverRequestFailed);
  EXPECT_EQ(events.back().data, storetest::Le32(mvx::HLTH_WAKE));

  // The PostMsg key cannot be removed, or cannot be made again once removed:
  // the request is refused, and no wake request follows.
  for (const auto operation : {sim::RegistryOperation::Delete, sim::RegistryOperation::Create}) {
    SCOPED_TRACE(operation == sim::RegistryOperation::Delete ? "delete" : "create");
    sim::FaultClear();
    SetVariable(Bytes{0x21, 0, 0, 0, 0, 0, 0, 0});
    PutSummary(Summary(0x5A, Bytes(8, 0)));
    ASSERT_EQ(mvx::initPostMessage(), 0u);
    const uint64_t wakes = sim::Counters().requestsByCode[mvx::HLTH_WAKE];
    sim::FaultAdd(mvxtest::RowFault(operation, mvx::kRowPostMsg));
    EXPECT_NE(mvx::setPsm(652, &empty), 0u);
    EXPECT_EQ(sim::Counters().requestsByCode[mvx::HLTH_WAKE], wakes);
  }
  sim::FaultClear();
}

TEST_F(PostMessages, ClearKeepsTheOtherFieldsOfTheSummary) {
  Load(R"({"ZTHPMS": {"hex": "21"}})");
  PutSummary(Summary(0x5A, Bytes(8, 0)));
  ASSERT_EQ(mvx::initPostMessage(), 0u);
  // Another writer changes its own fields between start and the clear.
  mvx::LastCriticalErrRecord changed = Summary(3, {0x21, 0, 0, 0, 0, 0, 0, 0});
  // These values differ from the 0x5A fill present at start, so a clear that wrote back a copy
  // kept since then would lose them. It has to work on the summary as stored now.
  changed.critLogCondition = 3;
  changed.corrErrTotal = 12345;
  PutSummary(changed);

  const mvx::SetValue empty = Text(0);
  ASSERT_EQ(mvx::setPsm(652, &empty), 0u);
  mvx::LastCriticalErrRecord expected = changed;
  expected.postStatus = 2;
  expected.postBytes.fill(0);
  EXPECT_EQ(StoredSummary(), Image(expected));
}

TEST_F(PostMessages, DispatchedAsSetType652) {
  Load(R"({"ZTHPMS": {"hex": "21"}})");
  PutSummary(Summary(0x5A, Bytes(8, 0)));
  ASSERT_EQ(mvx::initPostMessage(), 0u);
  mvx::SubServiceState().store(mvx::kStateStarted);
  const mvx::SetValue one = Text(1), empty = Text(0);
  // The dispatcher turns the handler's result 1 into kSetRefused and 0 into kSetDone.
  EXPECT_EQ(SubServiceSetData(652, nullptr, &one), mvx::kSetRefused);
  EXPECT_EQ(SubServiceSetData(652, nullptr, &empty), mvx::kSetDone);
  EXPECT_EQ(Variable(), "0000000000000000");
  const auto refused = sim::EventLogEntries();
  // Exactly one event is expected for the two calls: the refused one logs the set type, the
  // successful one logs nothing.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].id, mvx::evt::kSetHandlerFailed);
  EXPECT_EQ(refused[0].data, storetest::Le32(652));
}

}  // namespace
