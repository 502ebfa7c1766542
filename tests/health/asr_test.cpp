// The Cpr record at start and the ASR SET requests: what each request
// accepts and refuses, the variables and driver requests it makes, and the
// record it leaves in the store.
#include "health/agent_state.h"
#include "health/asr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/mibstats.h"
#include "health/recordlock.h"
#include "health/records/cpr.h"
#include "health/set.h"
#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "tests/support/agent_scenario.h"
#include "tests/support/bytes.h"
#include "tests/support/faults.h"
#include "tests/support/leak_check.h"

namespace {

using json = nlohmann::json;
using Variables = std::map<std::string, std::string>;  // name to text

// The sim registry functions take full paths, while the agent works below mvx::hkey_base.
// AsrMachine points that at the SYSTEM key of the local machine, so both reach the same record.
const std::string kCprPath =
    std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\") + mvx::KeyPath(mvx::kRowCpr);

// The system board with its ASR configuration function among others.
const json kWithCpr = json::array({
    {{"type", "CPU,80486,P#=1"}},
    {{"type", "NPX,80387"}},
    {{"type", "OTH,CPR"}, {"freeform", "05 0a 01 00 58 02"}},
    {{"type", "OTH,CPR"}, {"freeform", "ff ff ff 00 ff ff"}},
});

// Every ASR variable, as a machine with ASR switched on and one reset
// counted has them.
const Variables kSettings = {
    {"ZTHSTS", "1"}, {"ZTHNET", "1"},       {"ZTHRST", "0"},       {"ZTHBOS", "1"},
    {"ZTHRLM", "5"}, {"ZTHRCN", "1"},       {"ZTHPNM", "5551234"}, {"ZTHPGN", "1"},
    {"ZTHCOM", "0"}, {"ZTHBPS", "4"},       {"ZTHMSG", "1234#"},   {"ZTHDIS", "0"},
    {"ZTHDOS", "1"}, {"ZTHDON", "5559876"},
};

// Two lower-case digits for each byte, the form in which the machine exports its variables: "1"
// gives "31" and "4#" gives "3423".
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte of 0x80 or more in a signed char would give a negative index
  // into kDigits.
  for (unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

// Builds a machine with a single board in slot 0, whose functions decide whether there is an ASR
// configuration. Variables in `variables` are plain texts; `extraVariables` takes whole JSON
// entries, for instance one with a write_status that makes writes fail.
json Description(const Variables& variables, const json& slot0Functions,
                 const json& extraVariables = json::object()) {
  json vars = extraVariables;
  // Set after the extra entries, so a name present in both ends up with its plain text.
  for (const auto& [name, text] : variables) vars[name] = {{"text", text}};
  // In this JSON library a braced list made up of name and value pairs becomes an object. The
  // lists of slots and functions are therefore spelled json::array, which keeps them arrays
  // whatever they contain.
  return {{"name", "asr"},
          {"health_info", {{"support", "0xBB"}}},
          {"firmware_variables", vars},
          {"eisa",
           {{"slots",
             json::array({{{"slot", 0}, {"id", "MVX1501"}, {"functions", slot0Functions}}})}}}};
}

// A fresh world with one machine powered on, the store's parent open, the
// agent's driver handle open and the EISA configuration loaded, as start-up
// leaves them before init_asr. On the way out it checks that nothing was
// left open or allocated.
class AsrMachine {
 public:
  // The order counts: the world must exist before the machine is powered on, and the registry
  // parent, driver handle and EISA buffer must be there before init_asr or setAsr runs. The leak
  // check starts last, after the fixture has opened and allocated its own things.
  explicit AsrMachine(const json& description) {
    mvx::LoadState::ResetAll();
    sim::WorldCreate();
    machine::LoadError error;
    machine_ = machine::ParseMachine(description.dump(), "asr.json", &error);
    // A constructor cannot use ASSERT_*, which returns from a void function, so a bad description
    // is recorded as a failure and set-up ends here.
    if (machine_ == nullptr) {
      ADD_FAILURE() << error.Describe();
      return;
    }
    machine_->PowerOn();
    EXPECT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM",
                                      plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                      system_.put()),
              plat::kErrorSuccess);
    // hkey_base only borrows the handle; system_ owns it and must stay open as long as the agent
    // code uses the key.
    mvx::hkey_base = system_.get();
    EXPECT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    EXPECT_EQ(mvx::init_eisabuff(), 0u);
    // The record locks are made on first use and kept as long as the library.
    mvx::RecordLocksCreate();
    leaks_.Start();
  }
  ~AsrMachine() {
    // Handles are checked before the fixture closes its own device and key, the heap only after
    // the EISA buffer has been released. Moving either check would mix the fixture's own resources
    // with those left behind by the code under test.
    leaks_.ExpectHandlesClosed();
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    if (mvx::eisaBufPtr != nullptr) plat::HeapRelease(mvx::eisaBufPtr);
    // Cleared before system_ closes the key, so that the global never holds a closed handle.
    mvx::hkey_base = nullptr;
    system_.reset();
    leaks_.ExpectHeapReleased();
    mvx::LoadState::ResetAll();
    sim::WorldDestroy();
  }
  AsrMachine(const AsrMachine&) = delete;
  AsrMachine& operator=(const AsrMachine&) = delete;

  machine::Machine& Machine() { return *machine_; }

  // The variables as the firmware holds them: name to lower-case hex.
  std::map<std::string, std::string> FirmwareVariables() const {
    std::map<std::string, std::string> out;
    // Kept in a named variable because items() refers to the JSON it walks; a temporary would be
    // gone before the loop body ran.
    const nlohmann::ordered_json state = machine_->ExportState();
    for (const auto& [name, hex] : state["firmware_variables"].items())
      out[name] = hex.get<std::string>();
    return out;
  }

 private:
  std::shared_ptr<machine::Machine> machine_;
  plat::UniqueKey system_;
  mvxtest::LeakCheck leaks_;
};

// Gives nothing when the value is missing or is not exactly the record's size, so a test that goes
// on to compare the record also knows its length was right.
std::optional<mvx::CprRecord> StoredCpr() {
  const auto value = sim::RegistryGetValue(kCprPath, "Cpr");
  if (!value || value->data.size() != sizeof(mvx::CprRecord)) return std::nullopt;
  mvx::CprRecord record;
  // Copied rather than cast: the registry's bytes have no alignment guarantee for the record.
  std::memcpy(&record, value->data.data(), sizeof record);
  return record;
}

// Puts the record into the simulated registry directly, without the agent, so a SET test can start
// from states init_asr would not produce from its variables.
void StoreCpr(const mvx::CprRecord& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  sim::RegistryPut(kCprPath, {"Cpr", plat::kRegBinary, {bytes, bytes + sizeof record}});
}

using mvxtest::Image;

// Fills the whole field, the text first and zeros after it. Records are compared as bytes, so the
// tail counts too. A text of N bytes or more fills the field without a closing NUL; what goes past
// N is cut.
template <size_t N>
void Put(mvx::records::Text<N>& field, const std::string& text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

// How often the driver got this request, 0 when the code was never counted. The tests compare
// absolute numbers, so each case runs on a new AsrMachine with a new world.
uint64_t Requests(uint32_t code) {
  const auto counters = sim::Counters();
  const auto it = counters.requestsByCode.find(code);
  return it == counters.requestsByCode.end() ? 0 : it->second;
}

// The record init_asr builds from kSettings and the configuration function
// of kWithCpr.
mvx::CprRecord SettingsRecord() {
  mvx::CprRecord r;
  // The records are compared byte for byte, so every byte that no line below sets has to be a
  // known zero.
  std::memset(&r, 0, sizeof r);
  // The variable ZTHSTS "1" gives 4 here; "0" or an unreadable one gives 3, and 2 stands for a
  // machine without the configuration function.
  r.asrStatus = 4;
  // The four cprData fields come from the first OTH,CPR function, "05 0a 01 00 58 02": 5, 0x0a =
  // 10, 1, and the last two bytes low byte first, 0x0258 = 600. The second such function, mostly
  // ff, must leave no trace.
  r.cprData0 = 5;
  r.cprData1 = 10;
  r.cprData2 = 1;
  r.cprData45 = 600;
  r.marker17 = 1;
  // The one-character switches map "0" to 2 and "1" to 3, and a character without a meaning for
  // that variable to 1. So ZTHRST "0" gives 2 here and ZTHBOS "1" gives 3 below.
  r.rstState = 2;
  r.bosState = 3;
  r.resetLimit = 5;
  r.resetCount = 1;
  r.pgnState = 3;
  Put(r.pnmText, "5551234");
  // One more than the variable: ZTHCOM "0" is port 1 and "1" is port 2. That leaves 0 for a port
  // that could not be read.
  r.comPort = 1;
  r.baudRate = 9600;
  Put(r.msgDigits, "1234#");
  r.marker111 = 1;
  // One reset counted against a limit of five: degraded (3). It would be 4 once the count reached
  // the limit, and 2 with no resets counted and none pending.
  r.asrCondition = 3;
  r.disState = 2;
  r.dosState = 3;
  Put(r.donText, "5559876");
  r.netState = 3;
  return r;
}

// ---- the record at start ----------------------------------------------------------

TEST(AsrRecord, EachVariableGivesItsField) {
  // Each case starts from kSettings, applies `changed`, then erases `removed`. `expect` edits
  // SettingsRecord() in the same way, so a case names only the fields that differ and all others
  // are still checked.
  struct Case {
    const char* what;
    Variables changed;                 // replaces kSettings' entries
    std::vector<std::string> removed;  // unreadable variables
    std::function<void(mvx::CprRecord&)> expect;
  };
  const std::string all[] = {"ZTHSTS", "ZTHNET", "ZTHRST", "ZTHBOS", "ZTHRLM", "ZTHRCN", "ZTHPNM",
                             "ZTHPGN", "ZTHCOM", "ZTHBPS", "ZTHMSG", "ZTHDIS", "ZTHDOS", "ZTHDON"};
  const Case cases[] = {
      {"the settings as they are", {}, {}, [](mvx::CprRecord&) {}},
      {"reset count reaches the limit: failed",
       {{"ZTHRLM", "3"}, {"ZTHRCN", "3"}},
       {},
       [](mvx::CprRecord& r) {
         // 3 resets against a limit of 3: reaching the limit is enough for the failed condition,
         // the count need not pass it.
         r.resetLimit = 3;
         r.resetCount = 3;
         r.asrCondition = 4;
       }},
      {"ASR off: no limit, so only degraded",
       {{"ZTHSTS", "0"}, {"ZTHRLM", "3"}, {"ZTHRCN", "3"}},
       {},
       [](mvx::CprRecord& r) {
         // With ASR off the limit is stored as 0 and ZTHRLM's 3 is not used. A limit of 0 means
         // none: a count of 3 is then degraded, although 3 is greater than 0.
         r.asrStatus = 3;
         r.resetLimit = 0;
         r.resetCount = 3;
         r.asrCondition = 3;
       }},
      {"no resets, but a reset pending: degraded",
       {{"ZTHRCN", "0"}, {"ZTHRST", "1"}},
       {},
       [](mvx::CprRecord& r) {
         // The pending reset alone, state 3 from "1", is enough for degraded even with a count of
         // 0.
         r.resetCount = 0;
         r.rstState = 3;
         r.asrCondition = 3;
       }},
      {"no resets, the reset cleared: ok",
       {{"ZTHRCN", "0"}, {"ZTHRST", "4"}},
       {},
       [](mvx::CprRecord& r) {
         // "4" is a character of its own for ZTHRST: it gives state 4, cleared, which does not
         // count as pending.
         r.resetCount = 0;
         r.rstState = 4;
         r.asrCondition = 2;
       }},
      {"second port, a rate the firmware does not name",
       {{"ZTHCOM", "1"}, {"ZTHBPS", "5"}},
       {},
       [](mvx::CprRecord& r) {
         // "1" + 1 is port 2. The rate character "5" has no row in the rate table, which gives 0
         // rather than a neighbouring rate.
         r.comPort = 2;
         r.baudRate = 0;
       }},
      {"boot OS state 2 and a rate of 4800",
       {{"ZTHBOS", "2"}, {"ZTHBPS", "3"}},
       {},
       [](mvx::CprRecord& r) {
         // "2" is known to ZTHBOS and gives 4, while the same character in ZTHRST is unknown; each
         // variable has its own set of characters.
         r.bosState = 4;
         r.baudRate = 4800;
       }},
      {"an unknown character is 1",
       {{"ZTHRST", "2"}, {"ZTHNET", "x"}, {"ZTHDIS", "4"}},
       {},
       [](mvx::CprRecord& r) {
         // "2" is valid for ZTHBOS and "4" for ZTHRST, but not for the variables they are put in
         // here. One reset is still counted, so the condition stays degraded.
         r.rstState = 1;
         r.netState = 1;
         r.disState = 1;
       }},
      {"reset limit modulo 256",
       {{"ZTHRLM", "300"}, {"ZTHRCN", "0"}},
       {},
       [](mvx::CprRecord& r) {
         // 300 - 256 = 44: only the low byte of the limit is kept. The count is set to 0 so that
         // the condition is ok whatever the limit turns out to be.
         r.resetLimit = 44;
         r.resetCount = 0;
         r.asrCondition = 2;
       }},
      {"a decimal is its leading digits",
       {{"ZTHRLM", "20 resets"}, {"ZTHRCN", "12abc"}, {"ZTHCOM", "x1"}},
       {},
       [](mvx::CprRecord& r) {
         // Reading stops at the first character that is no digit: "20 resets" is 20 and "12abc" is
         // 12, still below the limit of 20, so the condition does not change. "x1" has no leading
         // digits and reads as 0, hence port 0 + 1 = 1.
         r.resetLimit = 20;
         r.resetCount = 12;
         r.comPort = 1;
       }},
      {"a decimal that fills its whole buffer, without a NUL",
       {{"ZTHRCN", std::string(63, '0') + "4"}},
       {},
       [](mvx::CprRecord& r) { r.resetCount = 4; }},
      {"a decimal longer than its buffer is unreadable",
       {{"ZTHRCN", std::string(64, '0') + "4"}, {"ZTHCOM", std::string(65, '1')}},
       {},
       [](mvx::CprRecord& r) {
         // 65 characters do not fit the 64-byte buffer, while the 64 of the case before did. The
         // port becomes 0 and not 1: an unreadable variable differs from one that reads as 0. With
         // no resets counted and none pending the condition is ok.
         r.resetCount = 0;
         r.comPort = 0;
         r.asrCondition = 2;
       }},
      {"a one-character variable of two characters is unreadable",
       {{"ZTHSTS", "11"}, {"ZTHNET", "10"}, {"ZTHBPS", "44"}},
       {},
       [](mvx::CprRecord& r) {
         r.asrStatus = 3;  // not "1": ASR off, and no limit
         r.resetLimit = 0;
         // "10" does not count as "1": the variable is rejected as a whole rather than read by its
         // first character. The same goes for "44", which gives rate 0 and not 9600.
         r.netState = 1;
         r.baudRate = 0;
       }},
      {"texts at their full room",
       {{"ZTHPNM", std::string(60, 'P')},
        {"ZTHMSG", "1234567890"},
        {"ZTHDON", std::string(40, 'D')}},
       {},
       [](mvx::CprRecord& r) {
         // 60, 10 and 40 bytes are the longest texts that are still read. The next case has one
         // byte more in each.
         Put(r.pnmText, std::string(60, 'P'));
         Put(r.msgDigits, "1234567890");
         Put(r.donText, std::string(40, 'D'));
       }},
      {"texts longer than their room are unreadable",
       {{"ZTHPNM", std::string(61, 'P')},
        {"ZTHMSG", "12345678901"},
        {"ZTHDON", std::string(41, 'D')}},
       {},
       [](mvx::CprRecord& r) {
         // A text that is too long leaves an empty field, not its first 60 bytes.
         Put(r.pnmText, "");
         Put(r.msgDigits, "");
         Put(r.donText, "");
       }},
      {"every variable unreadable",
       {},
       {std::begin(all), std::end(all)},
       [](mvx::CprRecord& r) {
         // 3 and not 2: the configuration function is still there, so ASR counts as off rather
         // than missing. The cprData fields and the markers keep their values, as they do not come
         // from these variables.
         r.asrStatus = 3;
         r.netState = r.rstState = r.bosState = 1;
         r.pgnState = r.disState = r.dosState = 1;
         r.resetLimit = 0;
         r.resetCount = 0;
         r.comPort = 0;
         r.baudRate = 0;
         Put(r.pnmText, "");
         Put(r.msgDigits, "");
         Put(r.donText, "");
         // State 1 is not a pending reset and the count is 0, so nothing speaks against ok.
         r.asrCondition = 2;
       }},
  };
  for (const Case& c : cases) {
    Variables variables = kSettings;
    for (const auto& [name, text] : c.changed) variables[name] = text;
    for (const std::string& name : c.removed) variables.erase(name);
    AsrMachine m(Description(variables, kWithCpr));
    // A condition left over from an earlier start is replaced.
    mvx::mibHealthStatusMapFailed.store(0xFF);
    mvx::mibHealthStatusMapDegraded.store(0xFF);

    // The reason for c.what on every check: the cases share one loop, and a bare failure would not
    // tell which of them it was.
    ASSERT_EQ(mvx::init_asr(), 0u) << c.what;
    mvx::CprRecord expected = SettingsRecord();
    c.expect(expected);
    const auto stored = StoredCpr();
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(Image(*stored), Image(expected)) << c.what;
    // A volatile key does not outlive a restart of the system, so the record is there only once
    // init_asr has built it again.
    EXPECT_EQ(sim::RegistryKeyIsVolatile(kCprPath), true) << c.what;

    // Both maps started as 0xFF, so the bits of the other subsystems must still be set, and the
    // ASR bit must remain in at most one map: in the failed map for condition 4, in the degraded
    // map for 3, in neither for 2.
    const uint8_t others = static_cast<uint8_t>(~mvx::kHealthAsr);
    EXPECT_EQ(mvx::mibHealthStatusMapFailed.load(),
              others | (expected.asrCondition == 4 ? mvx::kHealthAsr : 0))
        << c.what;
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(),
              others | (expected.asrCondition == 3 ? mvx::kHealthAsr : 0))
        << c.what;
  }
}

// Every character the rate variable may hold, and two it may not: the rate
// is the field a remote console is set up from, so each row of the rate
// table is read.
TEST(AsrRecord, EachRateCharacterGivesItsRate) {
  // The last two are the neighbours of the valid range in ASCII: "5" follows "4", and "/" comes
  // just before "0". A table lookup without a check at both ends would read outside its rows.
  const std::pair<const char*, uint32_t> rates[] = {
      {"0", 300}, {"1", 1200}, {"2", 2400}, {"3", 4800}, {"4", 9600}, {"5", 0}, {"/", 0},
  };
  for (const auto& [character, rate] : rates) {
    Variables variables = kSettings;
    variables["ZTHBPS"] = character;
    AsrMachine m(Description(variables, kWithCpr));
    ASSERT_EQ(mvx::init_asr(), 0u) << character;
    mvx::CprRecord expected = SettingsRecord();
    expected.baudRate = rate;
    const auto stored = StoredCpr();
    ASSERT_TRUE(stored) << character;
    EXPECT_EQ(Image(*stored), Image(expected)) << "ZTHBPS " << character;
  }
}

// The variables are all readable here, yet none of them may show in the record: without the
// configuration function each state is 1, unavailable, and the numbers and texts stay zero.
TEST(AsrRecord, WithoutAConfigurationFunctionTheRecordSaysSo) {
  mvx::CprRecord none;
  std::memset(&none, 0, sizeof none);
  // Status 2 and condition 1 together stand for no ASR; setAsr refuses to enable ASR on a record
  // with this status.
  none.asrStatus = 2;
  none.asrCondition = 1;
  none.rstState = none.bosState = none.netState = 1;
  none.pgnState = none.disState = none.dosState = 1;
  none.marker17 = none.marker111 = 1;

  struct Case {
    const char* what;
    json functions;
    bool configured;
  };
  // Only the beginning of the type is compared: "OTH,CPRX" begins with "OTH,CPR" and counts as the
  // configuration function, whereas "OTH,CP" is one character too short and does not.
  const Case cases[] = {
      {"no OTH,CPR function", json::array({{{"type", "CPU,80486"}}, {{"type", "OTH,CURREV"}}}),
       false},
      {"a type that only begins like it", json::array({{{"type", "OTH,CP"}}}), false},
      {"a longer type that begins with it",
       json::array({{{"type", "OTH,CPRX"}, {"freeform", "05 0a 01 00 58 02"}}}), true},
      {"no functions at all", json::array(), false},
  };
  for (const Case& c : cases) {
    AsrMachine m(Description(kSettings, c.functions));
    ASSERT_EQ(mvx::init_asr(), 0u) << c.what;
    const auto stored = StoredCpr();
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(Image(*stored), Image(c.configured ? SettingsRecord() : none)) << c.what;
  }
}

// Registry writes for the record's row fail, and init_asr must hand that very error to its caller
// instead of a general 1. No partial record may be left behind.
TEST(AsrRecord, AFailedWriteIsTheResult) {
  AsrMachine m(Description(kSettings, kWithCpr));
  mvxtest::FailSets(mvx::kRowCpr);
  EXPECT_EQ(mvx::init_asr(), plat::kErrorAccessDenied);
  EXPECT_FALSE(StoredCpr());
}

// ---- SET requests ----------------------------------------------------------------

// A text is handed over as a request's octets are: its length alone ends
// it, and the bytes after it in memory are not the text's (here 0xA5, not a
// NUL).
struct Value {
  // True for an integer request, which uses `number`; otherwise `text` gives the length and
  // `runOn` the bytes.
  bool integer;
  int32_t number;
  std::string text;
  std::string runOn;  // the text, then bytes that are not its own
};
Value Int(int32_t n) { return {true, n, {}, {}}; }
// runOn is built before t is moved from. "12" becomes 12 followed by four 0xA5 bytes, with a
// length of 2, so code that looked for a NUL would take in foreign bytes and fail the comparison
// of the record or the variable.
Value Text(std::string t) {
  std::string runOn = t + std::string(4, '\xA5');
  return {false, 0, std::move(t), std::move(runOn)};
}

// For a text, the result points into v.runOn, so v must outlive it; a temporary Text(...) would
// leave it dangling. A temporary Int(...) is fine, since an integer is copied.
mvx::SetValue Shape(const Value& v) {
  mvx::SetValue s{};
  if (v.integer) {
    s.valueType = mvx::kAsnInteger;
    s.intValue = v.number;
  } else {
    s.valueType = mvx::kAsnOctetString;
    s.octets = reinterpret_cast<const uint8_t*>(v.runOn.data());
    s.octetLength = static_cast<uint32_t>(v.text.size());
  }
  return s;
}

using Change = std::function<void(mvx::CprRecord&)>;

// The default for `before`, which RunSetCase calls without a test; calling an empty std::function
// would throw. As `after` it expects the same bytes as null does, and marks requests that are
// carried out although the record ends up equal.
const Change kNothing = [](mvx::CprRecord&) {};

// The cases name their members, and C++ wants designated initializers in the order of declaration,
// so moving a member here means moving it in the cases too. `type`, `value` and `result` have no
// useful default and are given in every case.
struct SetCase {
  const char* what;
  Change before = kNothing;  // the stored record: SettingsRecord() with this change
  uint32_t type;
  Value value;
  mvx::Status result;
  Change after = nullptr;  // the stored record afterwards; null: untouched
  Variables written = {};  // every variable written, with its value
  uint32_t enables = 0;    // HLTH_ASR_ENABLE requests
  uint32_t disables = 0;   // HLTH_ASR_DISABLE requests
  uint32_t wakes = 0;      // HLTH_WAKE requests
};

// Runs one request on a machine whose firmware holds none of the ASR
// variables, so that every variable it ends with was written by the request.
void RunSetCase(const SetCase& c, const json& extraVariables = json::object()) {
  SCOPED_TRACE(std::to_string(c.type) + ": " + c.what);
  AsrMachine m(Description({}, kWithCpr, extraVariables));
  const auto variablesBefore = m.FirmwareVariables();
  // The record is put in place directly and init_asr is not run: it would find none of the ASR
  // variables and store a record of unavailable states.
  mvx::CprRecord before = SettingsRecord();
  c.before(before);
  StoreCpr(before);

  const mvx::SetValue value = Shape(c.value);
  EXPECT_EQ(mvx::setAsr(c.type, &value), c.result);

  // The expectation starts from the record as stored, so `after` lists only what the request
  // changes, and a refused request must leave every byte alone.
  mvx::CprRecord expected = before;
  if (c.after) c.after(expected);
  const auto stored = StoredCpr();
  ASSERT_TRUE(stored);
  EXPECT_EQ(Image(*stored), Image(expected));

  // Starts from what the firmware held before the request, so variables that have nothing to do
  // with ASR must be unchanged as well.
  auto variablesExpected = variablesBefore;
  for (const auto& [name, text] : c.written) variablesExpected[name] = Hex(text);
  // The driver keeps ZTHSTS in step with ASR switched on and off.
  if (c.enables != 0) variablesExpected["ZTHSTS"] = Hex("1");
  if (c.disables != 0) variablesExpected["ZTHSTS"] = Hex("0");
  EXPECT_EQ(m.FirmwareVariables(), variablesExpected);
  // Counts the writes as well as comparing the values: a variable written twice, or written with
  // the value it already had, would not show in the map. The driver's own change of ZTHSTS is not
  // one of these requests.
  EXPECT_EQ(Requests(mvx::HLTH_SET_EV), c.written.size());
  EXPECT_EQ(Requests(mvx::HLTH_ASR_ENABLE), c.enables);
  EXPECT_EQ(Requests(mvx::HLTH_ASR_DISABLE), c.disables);
  EXPECT_EQ(Requests(mvx::HLTH_WAKE), c.wakes);
}

// Type 616 takes 3 for off and 4 for on. Switching off also turns off the pager, DIS and DOS
// switches, but switching on brings none of them back, as the "enable while disabled" case shows.
TEST(AsrSet, AsrOnAndOff) {
  const SetCase cases[] = {
      {.what = "enable while there is no ASR configuration: refused, no driver request",
       .before = [](mvx::CprRecord& r) { r.asrStatus = 2; }, .type = 616, .value = Int(4),
       .result = 1},
      {.what = "a text value is refused", .type = 616, .value = Text("4"), .result = 1},
      {.what = "a value other than 3 and 4 is refused", .type = 616, .value = Int(2), .result = 1},
      {.what = "disable turns the three switches off",
       .before = [](mvx::CprRecord& r) { r.pgnState = r.disState = r.dosState = 3; },
       .type = 616, .value = Int(3), .result = 0,
       .after = [](mvx::CprRecord& r) {
         // All three were 3 (on) and become 2 (off), each with its variable written as "0".
         r.asrStatus = 3;
         r.pgnState = r.disState = r.dosState = 2;
       },
       .written = {{"ZTHPGN", "0"}, {"ZTHDIS", "0"}, {"ZTHDOS", "0"}}, .disables = 1},
      {.what = "disable leaves an unavailable switch unavailable",
       .before = [](mvx::CprRecord& r) {
         // One switch in each state. Only the one that is on gets changed and written: the
         // unavailable one stays 1, and the one already off is not written again, so a single
         // variable write is expected.
         r.pgnState = 3;
         r.disState = 1;
         r.dosState = 2;
       },
       .type = 616, .value = Int(3), .result = 0,
       .after = [](mvx::CprRecord& r) {
         r.asrStatus = 3;
         r.pgnState = 2;
       },
       .written = {{"ZTHPGN", "0"}}, .disables = 1},
      {.what = "enable while disabled", .before = [](mvx::CprRecord& r) { r.asrStatus = 3; },
       .type = 616, .value = Int(4), .result = 0,
       .after = [](mvx::CprRecord& r) { r.asrStatus = 4; }, .enables = 1},
      {.what = "enable while enabled: done, no driver request", .type = 616, .value = Int(4),
       .result = 0, .after = kNothing},
  };
  for (const SetCase& c : cases) RunSetCase(c);
}

// The driver is asked first, and the switches and the record follow only if it agrees. Otherwise
// the record would say that ASR is off while the driver still has it on.
TEST(AsrSet, ARefusedDriverRequestLeavesAsrAsItWas) {
  for (const uint32_t code : {mvx::HLTH_ASR_DISABLE, mvx::HLTH_ASR_ENABLE}) {
    AsrMachine m(Description({}, kWithCpr));
    mvx::CprRecord before = SettingsRecord();
    // Enabling ASR that is already on sends no driver request, so the fault would not be met; the
    // enable must start from off.
    if (code == mvx::HLTH_ASR_ENABLE) before.asrStatus = 3;
    StoreCpr(before);
    sim::FaultAdd(mvxtest::IoctlFault(code));
    const mvx::SetValue value = Shape(Int(code == mvx::HLTH_ASR_ENABLE ? 4 : 3));
    EXPECT_EQ(mvx::setAsr(616, &value), 1u);
    EXPECT_EQ(Image(*StoredCpr()), Image(before));
    // The pager and DOS switches are on in this record, so a disable that carried on after the
    // refusal would have written at least two variables.
    EXPECT_EQ(Requests(mvx::HLTH_SET_EV), 0u) << "no switch changes after a failed disable";
  }
}

// Type 622 with 4 clears a pending reset, and type 625 with 0 clears the count. Both write their
// variable, store the record and wake the driver once. A request for the state already reached
// succeeds without doing any of this.
TEST(AsrSet, ResetStateAndCount) {
  const Change resetOn = [](mvx::CprRecord& r) { r.rstState = 3; };
  const SetCase cases[] = {
      {.what = "622 while already cleared: done, nothing written",
       .before = [](mvx::CprRecord& r) { r.rstState = 4; }, .type = 622, .value = Int(4),
       .result = 0},
      {.what = "622 clears the reset; no resets left: ok",
       .before = [](mvx::CprRecord& r) {
         // The count is 0 and the reset is about to be cleared, so nothing is left to keep the
         // condition degraded. With resets still counted, as in the next case, the condition is
         // left as it is.
         r.rstState = 3;
         r.resetCount = 0;
       },
       .type = 622, .value = Int(4), .result = 0,
       .after = [](mvx::CprRecord& r) {
         r.rstState = 4;
         r.asrCondition = 2;
       },
       .written = {{"ZTHRST", "4"}}, .wakes = 1},
      {.what = "622 with resets still counted keeps the condition", .before = resetOn,
       .type = 622, .value = Int(4), .result = 0,
       .after = [](mvx::CprRecord& r) { r.rstState = 4; }, .written = {{"ZTHRST", "4"}},
       .wakes = 1},
      {.what = "622 while no reset is pending is refused", .type = 622, .value = Int(4),
       .result = 1},
      {.what = "622 with a value other than 4 is refused", .before = resetOn, .type = 622,
       .value = Int(3), .result = 1},
      {.what = "622 with a text is refused", .before = resetOn, .type = 622, .value = Text("4"),
       .result = 1},
      {.what = "625 while no resets are counted: done, nothing written",
       .before = [](mvx::CprRecord& r) { r.resetCount = 0; }, .type = 625, .value = Int(0),
       .result = 0},
      {.what = "625 with a value other than 0 is refused", .type = 625, .value = Int(1),
       .result = 1},
      {.what = "625 with a reset pending: degraded",
       .before = [](mvx::CprRecord& r) {
         // Clearing the count does not clear the pending reset, so the condition is degraded (3)
         // and not ok.
         r.resetCount = 5;
         r.rstState = 3;
       },
       .type = 625, .value = Int(0), .result = 0,
       .after = [](mvx::CprRecord& r) {
         r.resetCount = 0;
         r.asrCondition = 3;
       },
       .written = {{"ZTHRCN", "0"}}, .wakes = 1},
      {.what = "625 with the reset cleared: ok",
       .before = [](mvx::CprRecord& r) {
         // Here the reset has been cleared before, so removing the count takes the condition from
         // failed (4) straight to ok (2).
         r.resetCount = 5;
         r.rstState = 4;
         r.asrCondition = 4;
       },
       .type = 625, .value = Int(0), .result = 0,
       .after = [](mvx::CprRecord& r) {
         r.resetCount = 0;
         r.asrCondition = 2;
       },
       .written = {{"ZTHRCN", "0"}}, .wakes = 1},
  };
  for (const SetCase& c : cases) RunSetCase(c);
}

// The variable is written first, then the driver woken, then the record stored. When the wake
// fails, the variable therefore holds the new value and the record the old one, and the caller
// sees the failure.
TEST(AsrSet, AFailedWakeIsReportedAndTheRecordKeepsItsValue) {
  for (const uint32_t type : {622u, 625u}) {
    SCOPED_TRACE(type);
    AsrMachine m(Description({}, kWithCpr));
    mvx::CprRecord before = SettingsRecord();
    // Needed for 622, which is refused unless a reset is pending; for 625 the one reset counted in
    // SettingsRecord() is enough to get past its "nothing to do" answer.
    before.rstState = 3;
    StoreCpr(before);
    sim::FaultAdd(mvxtest::IoctlFault(mvx::HLTH_WAKE));

    const mvx::SetValue value = Shape(Int(type == 622 ? 4 : 0));
    EXPECT_EQ(mvx::setAsr(type, &value), 1u);
    EXPECT_EQ(Image(*StoredCpr()), Image(before));
    // The variable is already changed.
    EXPECT_EQ(m.FirmwareVariables().count(type == 622 ? "ZTHRST" : "ZTHRCN"), 1u);
    std::vector<sim::LoggedEvent> events;
    for (const auto& e : sim::EventLogEntries())
      if (e.id == mvx::evt::kSetDriverRequestFailed && e.machine.empty()) events.push_back(e);
    // Exactly one event is expected for each failed wake, with the same four data bytes for both
    // types.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (std::vector<uint8_t>{0xDC, 0x20, 0x07, 0x00}));
  }
}

TEST(AsrSet, FailedVariableWrites) {
  // Each variable refuses writes; the record stays as it was and the
  // failure is the result (1 for the reset state and count).
  const json failing = {
      {"ZTHRST", {{"write_status", "0x88"}}}, {"ZTHRCN", {{"write_status", "0x88"}}},
      {"ZTHBOS", {{"write_status", "0x86"}}}, {"ZTHPGN", {{"write_status", "0x88"}}},
      {"ZTHPNM", {{"write_status", "0x88"}}}, {"ZTHCOM", {{"write_status", "0x88"}}},
      {"ZTHMSG", {{"write_status", "0x88"}}}, {"ZTHNET", {{"write_status", "0x88"}}}};
  struct Case {
    uint32_t type;
    Value value;
  };
  // Each value differs from what the record below holds, for instance port 2 against 1 and network
  // state 2 against 3, so that no request ends early as already done and each one reaches its
  // variable write.
  const Case cases[] = {{622, Int(4)},      {625, Int(0)}, {623, Int(2)},     {626, Int(3)},
                        {627, Text("555")}, {628, Int(2)}, {630, Text("12")}, {636, Int(2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    AsrMachine m(Description({}, kWithCpr, failing));
    mvx::CprRecord before = SettingsRecord();
    // These three let the requests get as far as the write: 622 needs a pending reset, and 626
    // needs a switch that is off. With ASR off too, a 626 that ignored the failed write would go
    // on to enable ASR, which the count of enables below would show.
    before.rstState = 3;
    before.asrStatus = 3;
    before.pgnState = 2;
    StoreCpr(before);
    const auto variablesBefore = m.FirmwareVariables();
    const mvx::SetValue value = Shape(c.value);
    EXPECT_EQ(mvx::setAsr(c.type, &value), 1u);
    EXPECT_EQ(Image(*StoredCpr()), Image(before));
    EXPECT_EQ(m.FirmwareVariables(), variablesBefore);
    EXPECT_EQ(Requests(mvx::HLTH_ASR_ENABLE), 0u);
    // A wake would make the driver act on a state that was never written, so a failed write has to
    // end the request before it.
    EXPECT_EQ(Requests(mvx::HLTH_WAKE), 0u);
  }
}

// Types 626, 633 and 634 follow the same rules for three different switches, so their cases are
// generated from one table. Boot OS (623) and network (636) have no tie to ASR itself and are
// listed on their own.
TEST(AsrSet, SwitchesBootOsAndNetwork) {
  std::vector<SetCase> cases;
  // Fields through a setter: a member pointer into the packed record would
  // make unaligned stores.
  using Setter = void (*)(mvx::CprRecord&, uint32_t);
  struct Switch {
    uint32_t type;
    Setter put;
    const char* variable;
  };
  const Switch switches[] = {
      {626, [](mvx::CprRecord& r, uint32_t v) { r.pgnState = v; }, "ZTHPGN"},
      {633, [](mvx::CprRecord& r, uint32_t v) { r.disState = v; }, "ZTHDIS"},
      {634, [](mvx::CprRecord& r, uint32_t v) { r.dosState = v; }, "ZTHDOS"}};
  for (const Switch& s : switches) {
    const Setter put = s.put;
    // Makes a change that sets the switch to v and, if asr is given, the ASR status as well; -1
    // leaves the status alone. The closures run after this loop has ended, so they capture by
    // value: a reference to put or v would dangle.
    const auto with = [put](uint32_t v, int asr = -1) {
      return [put, v, asr](mvx::CprRecord& r) {
        put(r, v);
        if (asr >= 0) r.asrStatus = static_cast<uint8_t>(asr);
      };
    };
    // Turning a switch on also enables ASR: the switch goes from 2 to 3 and the status from 3 to
    // 4, with one variable written and one driver request.
    cases.push_back({.what = "on while ASR is off: ASR enabled too", .before = with(2, 3),
                     .type = s.type, .value = Int(3), .result = 0, .after = with(3, 4),
                     .written = {{s.variable, "1"}}, .enables = 1});
    // Turning one switch off leaves ASR on; it is only turning a switch on that reaches for the
    // ASR status.
    cases.push_back({.what = "off", .before = with(3), .type = s.type, .value = Int(2),
                     .result = 0, .after = with(2), .written = {{s.variable, "0"}}});
    // The switch needs no write, but the request must not stop there: ASR is off and still has to
    // be enabled.
    cases.push_back({.what = "on while already on: nothing written, ASR enabled",
                     .before = with(3, 3), .type = s.type, .value = Int(3), .result = 0,
                     .after = with(3, 4), .enables = 1});
    // Status 2 has nothing to enable. `after` is applied on top of `before`, so with(3) keeps that
    // status of 2 and expects no driver request.
    cases.push_back({.what = "on without an ASR configuration: the switch alone",
                     .before = with(2, 2), .type = s.type, .value = Int(3), .result = 0,
                     .after = with(3), .written = {{s.variable, "1"}}});
    cases.push_back({.what = "an unavailable switch is refused", .before = with(1),
                     .type = s.type, .value = Int(3), .result = 1});
    cases.push_back({.what = "a value other than 2 and 3 is refused", .before = with(2),
                     .type = s.type, .value = Int(4), .result = 1});
    cases.push_back({.what = "a text is refused", .before = with(2), .type = s.type,
                     .value = Text("3"), .result = 1});
  }
  // Boot OS state 4 can be read from the firmware (character "2") but not requested: a SET takes
  // only 2 and 3, written as "0" and "1".
  const auto bos = [](uint8_t v) { return [v](mvx::CprRecord& r) { r.bosState = v; }; };
  const auto net = [](uint8_t v) { return [v](mvx::CprRecord& r) { r.netState = v; }; };
  const SetCase more[] = {
      {.what = "boot OS state 4 to 2", .before = bos(4), .type = 623, .value = Int(2),
       .result = 0, .after = bos(2), .written = {{"ZTHBOS", "0"}}},
      {.what = "boot OS state 4 to 3", .before = bos(4), .type = 623, .value = Int(3),
       .result = 0, .after = bos(3), .written = {{"ZTHBOS", "1"}}},
      {.what = "boot OS state equal: done, nothing written", .before = bos(3), .type = 623,
       .value = Int(3), .result = 0},
      {.what = "boot OS state unavailable is refused", .before = bos(1), .type = 623,
       .value = Int(2), .result = 1},
      {.what = "boot OS state 4 is refused", .type = 623, .value = Int(4), .result = 1},
      {.what = "network off", .before = net(3), .type = 636, .value = Int(2), .result = 0,
       .after = net(2), .written = {{"ZTHNET", "0"}}},
      {.what = "network on", .before = net(2), .type = 636, .value = Int(3), .result = 0,
       .after = net(3), .written = {{"ZTHNET", "1"}}},
      {.what = "network equal: done, nothing written", .before = net(3), .type = 636,
       .value = Int(3), .result = 0},
      {.what = "network unavailable is refused", .before = net(1), .type = 636,
       .value = Int(2), .result = 1},
      {.what = "network with a text is refused", .type = 636, .value = Text("2"), .result = 1},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const SetCase& c : cases) RunSetCase(c);
}

// Length limits, allowed characters and the mapping of ports. The firmware gets exactly the bytes
// of the text, without a closing NUL or the bytes after it.
TEST(AsrSet, TextsPortAndMessageDigits) {
  const std::string sixty(60, '6');
  // Old contents longer than the new text. A request that copied only its own bytes would leave
  // "12" followed by 61 x's, and the comparison of whole records would show them.
  const Change longTexts = [](mvx::CprRecord& r) {
    Put(r.pnmText, std::string(63, 'x'));
    Put(r.donText, std::string(63, 'y'));
    Put(r.msgDigits, "999999999");
  };
  const auto pager = [](std::string t) { return [t](mvx::CprRecord& r) { Put(r.pnmText, t); }; };
  const auto dialOut = [](std::string t) { return [t](mvx::CprRecord& r) { Put(r.donText, t); }; };
  const auto digits = [](std::string t) { return [t](mvx::CprRecord& r) { Put(r.msgDigits, t); }; };
  const auto port = [](uint32_t p) { return [p](mvx::CprRecord& r) { r.comPort = p; }; };
  // Message digits end at 8 here, although init_asr reads up to 10 from the firmware. A port is
  // written as its number less one, even when it does not change. The NUL case gives its length to
  // std::string explicitly; built from the literal alone it would be "12", a valid value.
  const SetCase cases[] = {
      {.what = "pager number of 60 bytes", .type = 627, .value = Text(sixty), .result = 0,
       .after = pager(sixty), .written = {{"ZTHPNM", sixty}}},
      {.what = "pager number of 61 bytes is refused", .type = 627, .value = Text(sixty + "1"),
       .result = 1},
      {.what = "pager number as an integer is refused", .type = 627, .value = Int(5),
       .result = 1},
      {.what = "a short pager number replaces a long one whole", .before = longTexts,
       .type = 627, .value = Text("12"), .result = 0, .after = pager("12"),
       .written = {{"ZTHPNM", "12"}}},
      {.what = "dial-out number of 40 bytes", .type = 635, .value = Text(std::string(40, '4')),
       .result = 0, .after = dialOut(std::string(40, '4')),
       .written = {{"ZTHDON", std::string(40, '4')}}},
      {.what = "dial-out number of 41 bytes is refused", .type = 635,
       .value = Text(std::string(41, '4')), .result = 1},
      {.what = "a short dial-out number replaces a long one whole", .before = longTexts,
       .type = 635, .value = Text("7"), .result = 0, .after = dialOut("7"),
       .written = {{"ZTHDON", "7"}}},
      {.what = "port 3 is refused", .type = 628, .value = Int(3), .result = 1},
      {.what = "port 2 writes 1", .type = 628, .value = Int(2), .result = 0, .after = port(2),
       .written = {{"ZTHCOM", "1"}}},
      {.what = "the port it has is written again", .before = port(2), .type = 628,
       .value = Int(2), .result = 0, .after = kNothing, .written = {{"ZTHCOM", "1"}}},
      {.what = "port 1 writes 0", .before = port(2), .type = 628, .value = Int(1), .result = 0,
       .after = port(1), .written = {{"ZTHCOM", "0"}}},
      {.what = "a port while it is unknown is refused", .before = port(0), .type = 628,
       .value = Int(1), .result = 1},
      {.what = "message digits with # and *", .before = longTexts, .type = 630,
       .value = Text("12#*5"), .result = 0, .after = digits("12#*5"),
       .written = {{"ZTHMSG", "12#*5"}}},
      {.what = "eight message digits", .type = 630, .value = Text("12345678"), .result = 0,
       .after = digits("12345678"), .written = {{"ZTHMSG", "12345678"}}},
      {.what = "a letter is refused", .type = 630, .value = Text("12A"), .result = 1},
      {.what = "nine digits are refused", .type = 630, .value = Text("123456789"), .result = 1},
      {.what = "a NUL byte is refused", .type = 630, .value = Text(std::string("12\0", 3)),
       .result = 1},
      {.what = "message digits as an integer are refused", .type = 630, .value = Int(12),
       .result = 1},
      {.what = "a type of no ASR setting is refused", .type = 617, .value = Int(3), .result = 1},
  };
  for (const SetCase& c : cases) RunSetCase(c);
}

// setAsr reads the stored record before anything else takes effect, and the way that read fails
// decides the result. The record is 189 bytes: a longer value gives the registry's own more-data
// error, a shorter one is read and then refused with 1.
TEST(AsrSet, TheStoredRecordMustBeThere) {
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> stored;  // none: the key holds another value only
    mvx::Status result;
  };
  const Case cases[] = {
      {"no record", std::nullopt, plat::kErrorFileNotFound},
      {"a record one byte short", std::vector<uint8_t>(188, 3), 1},
      {"a record one byte long", std::vector<uint8_t>(190, 3), plat::kErrorMoreData},
  };
  for (const Case& c : cases) {
    AsrMachine m(Description({}, kWithCpr));
    // For the missing record another value is stored, so that the key exists and it is the value
    // that is not found.
    sim::RegistryPut(kCprPath, {c.stored ? "Cpr" : "Other", plat::kRegBinary,
                                c.stored.value_or(std::vector<uint8_t>{1})});
    const mvx::SetValue value = Shape(Int(3));
    EXPECT_EQ(mvx::setAsr(616, &value), c.result) << c.what;
    // Disabling would be valid for a proper record, so this shows that the driver is not asked
    // until the record has been read.
    EXPECT_EQ(Requests(mvx::HLTH_ASR_DISABLE), 0u) << c.what;
    const auto stored = sim::RegistryGetValue(kCprPath, "Cpr");
    // The faulty value must also be left as it was, neither repaired nor removed.
    EXPECT_EQ(stored.has_value(), c.stored.has_value()) << c.what;
    if (stored && c.stored) {
      EXPECT_EQ(stored->data, *c.stored) << c.what;
    }
  }
}

TEST(AsrSet, AFailedRecordWriteIsTheResult) {
  AsrMachine m(Description({}, kWithCpr));
  StoreCpr(SettingsRecord());
  // Set after the record has been stored, since the request needs one to read. The network state
  // goes from 3 to 2 because a request for the state it already has would write nothing and not
  // meet the fault.
  mvxtest::FailSets(mvx::kRowCpr);
  const mvx::SetValue value = Shape(Int(2));
  EXPECT_EQ(mvx::setAsr(636, &value), plat::kErrorAccessDenied);
  EXPECT_EQ(Image(*StoredCpr()), Image(SettingsRecord()));
}

// Accepted settings are kept by the firmware and read back at the next
// start, the longest accepted texts included.
TEST(AsrSet, AcceptedSettingsReadBackAtTheNextStart) {
  // Runs init_asr, a series of requests, then init_asr again on the same machine. The second start
  // builds its record from the firmware alone, so a setting that reached only the store would be
  // lost there.
  AsrMachine m(Description(kSettings, kWithCpr));
  ASSERT_EQ(mvx::init_asr(), 0u);
  const std::string pager(60, '5');
  const std::string dialOut(40, '9');
  const struct {
    uint32_t type;
    Value value;
  } requests[] = {{627, Text(pager)}, {635, Text(dialOut)}, {630, Text("87654321")}, {628, Int(2)},
                  {616, Int(3)},      {623, Int(2)},        {636, Int(2)},           {625, Int(0)}};
  for (const auto& r : requests) {
    const mvx::SetValue value = Shape(r.value);
    ASSERT_EQ(mvx::setAsr(r.type, &value), 0u) << r.type;
  }
  // Copied now, because the second init_asr replaces the stored record.
  const auto afterRequests = StoredCpr();
  ASSERT_TRUE(afterRequests);

  ASSERT_EQ(mvx::init_asr(), 0u);
  mvx::CprRecord expected = SettingsRecord();
  Put(expected.pnmText, pager);
  Put(expected.donText, dialOut);
  Put(expected.msgDigits, "87654321");
  expected.comPort = 2;
  // Type 616 with 3 made the driver set ZTHSTS to "0", which reads back as off (3). With ASR off
  // the limit is not read, hence 0 instead of 5.
  expected.asrStatus = 3;
  expected.resetLimit = 0;
  // Switched off along with ASR. disState is not listed because it was 2 from the beginning.
  expected.pgnState = expected.dosState = 2;
  expected.bosState = 2;
  expected.netState = 2;
  expected.resetCount = 0;
  // The count is 0 and state 2 is no pending reset, so the start calls it ok, where the request
  // for 625 had stored degraded.
  expected.asrCondition = 2;
  EXPECT_EQ(Image(*StoredCpr()), Image(expected));
  // The requests left the same record (the reset limit aside, which the
  // next start reads only with ASR on).
  mvx::CprRecord requested = *afterRequests;
  requested.resetLimit = 0;
  requested.asrCondition = 2;  // the clear with no reset pending says degraded until the next start
  EXPECT_EQ(Image(requested), Image(expected));
}

// ---- through the exports ----------------------------------------------------------

TEST(AsrScenario, SetRequestsReachTheHandlerAndTheHealthCondition) {
  json description = Description(kSettings, kWithCpr);
  description["health_info"]["support"] = "0x1A";  // critical log, ASR, EISA
  description["rom"] = {{"signature", "MORVEX"}, {"date", "06/26/92"}};
  // Lowered from 5 to 1, so that the one reset in kSettings already reaches the limit and the
  // agent starts in the failed condition, the only one from which a drop to degraded can be seen.
  description["firmware_variables"]["ZTHRLM"] = {{"text", "1"}};
  mvxtest::Scenario s(description.dump());
  ASSERT_EQ(s.Control(mvx::kCmdStart), 0);
  const std::string mibStats =
      std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\") + mvx::KeyPath(mvx::kRowHealth);
  // The first byte of MibStats, read afresh at each call; 0 when the value is missing or empty,
  // which matches neither condition expected below.
  const auto condition = [&] {
    const auto value = sim::RegistryGetValue(mibStats, "MibStats");
    return value && !value->data.empty() ? value->data[0] : 0;
  };
  // Fields are copied out of the packed record before they are compared.
  struct Seen {
    uint32_t asrCondition;
    int32_t resetCount;
    std::string msgDigits;
  };
  const auto seen = [] {
    // A missing record reads as all zeros, so the comparisons fail plainly instead of
    // dereferencing an empty optional.
    const mvx::CprRecord r = StoredCpr().value_or(mvx::CprRecord{});
    // The field may fill its room without a NUL, so the length is bounded at 10 first; c_str()
    // then cuts the text at the first NUL, if there is one.
    return Seen{r.asrCondition, r.resetCount, std::string(r.msgDigits.data(), 10).c_str()};
  };

  EXPECT_EQ(seen().asrCondition, 4u) << "one reset counted against a limit of one";
  EXPECT_EQ(condition(), 4);

  // Types between the ASR settings that are none of them are unknown.
  EXPECT_EQ(s.SetInteger(624, 0), mvx::kSetNoSuchType);
  // The type is known and only its value is wrong, so the answer is refused rather than no such
  // type.
  EXPECT_EQ(s.SetInteger(616, 5), mvx::kSetRefused);
  EXPECT_EQ(s.SetInteger(625, 0), mvx::kSetDone);
  EXPECT_EQ(seen().resetCount, 0);
  // State 2, no reset pending, still gives degraded after 625; only a cleared reset (4) gives ok.
  EXPECT_EQ(seen().asrCondition, 3u);
  // The wake ran the pending poll pass; the next pass recomputes the
  // condition from the record written after the wake.
  s.Event({});
  EXPECT_EQ(condition(), 3);
  // A text through the same exports, to show that its length and bytes reach setAsr intact; the
  // condition does not depend on it.
  EXPECT_EQ(s.SetText(630, "42#"), mvx::kSetDone);
  EXPECT_EQ(seen().msgDigits, "42#");
  s.Control(mvx::kCmdStop);
}

}  // namespace
