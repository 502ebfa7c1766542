// Health initialisation: the support flags, the stop rules, the order of the
// health objects, and the Corvina bank map probed before the first memory
// location is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "health/agent_state.h"
#include "health/health.h"
#include "health/hutils.h"
#include "health/records/logs.h"
#include "health/support_flags.h"
#include "health/syndrome.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "machine/machine.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/heap.h"
#include "platform/sim/device_control.h"
#include "platform/sim/eventlog_control.h"
#include "tests/support/store_fixture.h"
#include "tests/support/faults.h"

namespace {

using storetest::RowPath;

// Passes every request on to the machine and notes it: "log 0", "log 1",
// "in C63", "out C64", "ev ZTHPMS", or the control code's name.
class RequestLog : public sim::DeviceHandler {
 public:
  // Shares ownership of the machine, which therefore lives at least as long as this log does.
  explicit RequestLog(std::shared_ptr<sim::DeviceHandler> machine) : machine_(std::move(machine)) {}
  std::vector<std::string> calls;

  plat::NtStatus Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) override {
    // Noted before it is passed on, so a request that the machine refuses is still in the list.
    calls.push_back(Describe(code, in, inLen));
    return machine_->Control(code, in, inLen, out, outLen, returned);
  }

  // Position of the first call named `what`, or -1.
  int First(const std::string& what) const {
    const auto it = std::find(calls.begin(), calls.end(), what);
    // -1 is below any real position, which lets callers test for "was asked at all" with >= 0.
    return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
  }
  size_t Count(const std::string& what) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
  }

 private:
  static std::string Describe(uint32_t code, const void* in, uint32_t inLen) {
    char text[64];
    // The length is checked before the copy, so a short request is named by its control code and
    // never read past its end.
    if (code == mvx::HLTH_ROM_CALL && inLen >= sizeof(mvx::RomCallBlock)) {
      mvx::RomCallBlock r;
      std::memcpy(&r, in, sizeof r);
      // The low 16 bits of word 0 select the ROM function and word 1 is the log number. Other ROM
      // calls fall through to the control code's name.
      if ((r.words[0] & 0xFFFF) == mvx::kRomReadErrorLog) return "log " + std::to_string(r.words[1]);
    }
    if ((code == mvx::HLTH_PORT_IN || code == mvx::HLTH_PORT_OUT) && inLen >= sizeof(mvx::PortRequest)) {
      mvx::PortRequest p;
      std::memcpy(&p, in, sizeof p);
      // %X prints capitals without a prefix, so a read of port 0xC63 becomes "in C63", the exact
      // spelling that First and Count compare with.
      std::snprintf(text, sizeof text, "%s %X", code == mvx::HLTH_PORT_IN ? "in" : "out", p.port);
      return text;
    }
    // The name may fill the input without a terminator, so its length is bounded by inLen.
    if (code == mvx::HLTH_GET_EV && in != nullptr)
      return "ev " + std::string(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), inLen));
    const char* name = mvx::ControlCodeNameOf(code);
    // A std::string must not be built from a null pointer, so an unknown code becomes "?".
    return name != nullptr ? name : "?";
  }

  std::shared_ptr<sim::DeviceHandler> machine_;
};

struct MachineSetup {
  // 0x33 sets bits 0x01, 0x02, 0x10 and 0x20: corrected memory, critical errors, EISA and CSM. The
  // bits for ASR (0x08) and FTPS (0x80) stay clear.
  const char* support = "0x33";
  // This board comes up as a Topsail machine. The bank map test replaces it with a Corvina board.
  const char* board = "MVX0601";
  // When false, the whole EISA section is left out of the machine, although the support bits may
  // still claim EISA.
  bool eisa = true;
  nlohmann::json corrected = {{"slots", 4}, {"head", 0}, {"entries", {{"0", "03edcd170100000c"}}}};
  nlohmann::json critical = {{"slots", 4}, {"head", 0}, {"entries", {{"0", "03edcd1700000000"}}}};
  nlohmann::json ports = nlohmann::json::object();
};

class HealthInit : public storetest::StoreTest {
 protected:
  void Load(const MachineSetup& setup) {
    nlohmann::json m = {
        {"name", "health init"},
        {"health_info", {{"driver_version", {2, 30}}, {"support", setup.support}, {"state", "0x01"}}},
        {"error_logs", {{"corrected", setup.corrected}, {"critical", setup.critical}}},
        {"ports", setup.ports},
    };
    // Added separately so that a setup without EISA has no such key at all, rather than an empty
    // one.
    if (setup.eisa)
      m["eisa"] = {{"slots", {{{"slot", 0}, {"id", setup.board}, {"functions", {{{"type", "CPU,80486"}}, {{"type", "OTH,CPR"}, {"freeform", "01 02 03 00 34 12"}}}}}}}};
    machine::LoadError error;
    machine_ = machine::ParseMachine(m.dump(), "health.json", &error);
    ASSERT_NE(machine_, nullptr) << error.Describe();
    machine_->PowerOn();
    // The log sits between the device name and the machine, so requests to the device pass through
    // it on their way.
    requests_ = std::make_shared<RequestLog>(std::dynamic_pointer_cast<sim::DeviceHandler>(machine_));
    sim::DeviceRegister(mvx::kHealthDeviceName, requests_);
    mvx::hkey_base = System();
    // Opening comes after registration, since the name has to lead to the request log by then.
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    // Cleared last, so that Events counts what init_health writes and nothing from the loading
    // above.
    sim::EventLogClear();
  }
  void TearDown() override {
    // TearDown also runs when nothing is open: Fresh calls it and then sets up again without a
    // Load, and the framework calls it once more at the end of the test.
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    // Nulling the handle is what keeps that second run from closing it twice.
    mvx::hdev_hlth = nullptr;
    mvx::hkey_base = nullptr;
    // The configuration buffer is kept for the process; a test ends it.
    if (mvx::eisaBufPtr != nullptr) plat::HeapRelease(mvx::eisaBufPtr);
    // As with the handle, a pointer left behind would be released again by the next TearDown.
    mvx::eisaBufPtr = nullptr;
    requests_.reset();
    // The base fixture goes last, after the handle and the key that point into its world have been
    // given up.
    StoreTest::TearDown();
  }
  // Starts the next case of a table within one test. It ends with SetUp, so after the last case
  // the fixture is again in the state that the framework's own TearDown expects.
  void Fresh() {
    TearDown();
    sim::WorldCreate({});
    SetUp();
  }
  // Tells only that the value exists, whatever its type or data.
  static bool Stored(mvx::KeyRow row, const char* name) {
    return sim::RegistryGetValue(RowPath(row), name).has_value();
  }
  static size_t Events(uint32_t id) {
    size_t n = 0;
    for (const sim::LoggedEvent& e : sim::EventLogEntries()) n += e.id == id ? 1 : 0;
    return n;
  }

  std::shared_ptr<machine::Machine> machine_;
  std::shared_ptr<RequestLog> requests_;
};

TEST_F(HealthInit, SupportFlagsHoldTheirMaskedBits) {
  Load({.support = "0xFF"});
  // The return value does not matter here, as the flags alone are checked.
  mvx::init_health();
  // Each flag keeps its bit in place instead of being reduced to 0 or 1. CorrMemSupport is 1
  // merely because its bit is the lowest.
  EXPECT_EQ(mvx::CorrMemSupport.load(), 0x01u);
  EXPECT_EQ(mvx::CritErrSupport.load(), 0x02u);
  EXPECT_EQ(mvx::AsrSupport.load(), 0x08u);
  // The exception: bit 0x10 is stored as 1, not as 0x10.
  EXPECT_EQ(mvx::isEisa.load(), 1u);
  EXPECT_EQ(mvx::CsmSupport.load(), 0x20u);
  EXPECT_EQ(mvx::FtpsSupport.load(), 0x80u);
}

TEST_F(HealthInit, StopRules) {
  struct Case {
    const char* what;
    MachineSetup setup;
    bool infoFails;
    bool succeeds;
    // An exact count. A missing EISA bit logs the event once, while a set bit without
    // configuration data stops the start-up with no such event.
    size_t noEisaEvents;
    bool revisions;     // the software revision record
    bool correctedKey;  // the CorrectedMem key
    bool summary;       // LastCriticalErr
    bool criticalRead;  // the critical error log was asked for
    bool criticalKey;   // the CriticalErr key
    bool later;         // the objects after the critical error log (PostMsg key)
  };
  // A log whose read answers with status 1, used in turn for the corrected and the critical log.
  const nlohmann::json failing = {{"slots", 4}, {"head", 0}, {"status", 1}};
  // From revisions to later, the columns follow the order of the start-up, so the true values in a
  // row form an unbroken run from the left that ends where initialisation stopped. A support value
  // of 0xEF is all bits but 0x10, and 0x10 is that bit alone.
  const Case cases[] = {
      {"no health information", {}, true, false, 0, false, false, false, false, false, false},
      {"no EISA bit, whatever else is set", {.support = "0xEF"}, false, false, 1, false, false, false,
       false, false, false},
      {"EISA only: the revision record and nothing more", {.support = "0x10"}, false, true, 0, true,
       false, false, false, false, false},
      {"no EISA configuration data", {.eisa = false}, false, false, 0, false, false, false, false,
       false, false},
      {"the corrected memory log fails", {.corrected = failing}, false, false, 0, true, true, false,
       false, false, false},
      {"the critical error log fails", {.critical = failing}, false, false, 0, true, true, true, true,
       false, false},
      {"every object comes up", {}, false, true, 0, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    Load(c.setup);
    if (c.infoFails) {
      // Added after Load, so the fault meets init_health and not the preparation. The cases that
      // follow need a working information call, which the new world from Fresh gives them.
      sim::FaultAdd(mvxtest::IoctlFault(mvx::HLTH_GET_INFO));
    }
    const mvx::Status status = mvx::init_health();
    // Only zero or nonzero is compared, and the actual status is printed to help when a case
    // fails.
    EXPECT_EQ(status == 0, c.succeeds) << c.what << ": " << status;
    EXPECT_EQ(Events(mvx::evt::kNoEisaConfiguration), c.noEisaEvents) << c.what;
    EXPECT_EQ(Stored(mvx::kRowSystem, mvx::kValueSoftwareRevisions), c.revisions) << c.what;
    // This key is expected even when reading the corrected log fails, unlike the CriticalErr key
    // below, which is absent when its log fails.
    EXPECT_EQ(sim::RegistryKeyExists(RowPath(mvx::kRowCorrectedMem)), c.correctedKey) << c.what;
    EXPECT_EQ(Stored(mvx::kRowHealthComponent, "LastCriticalErr"), c.summary) << c.what;
    // "log 0" is the critical error log and "log 1" the corrected one. Being asked for is checked
    // apart from the key, because a failing read leaves a request but no key.
    EXPECT_EQ(requests_->First("log 0") >= 0, c.criticalRead) << c.what;
    EXPECT_EQ(sim::RegistryKeyExists(RowPath(mvx::kRowCriticalErr)), c.criticalKey) << c.what;
    EXPECT_EQ(sim::RegistryKeyExists(RowPath(mvx::kRowPostMsg)), c.later) << c.what;
    Fresh();
  }
}

TEST_F(HealthInit, HealthObjectsComeUpInTheirOrder) {
  Load({});
  ASSERT_EQ(mvx::init_health(), 0u);
  const std::vector<std::string> order = {"HLTH_GET_INFO", "log 1", "ev ABEND", "log 0",
                                          "ev ZTHPMS",     "ev ZTHNET", "ev ZTHCSM"};
  // Starting at -1 makes a missing first step fail too: First returns -1, which is not greater
  // than -1.
  int previous = -1;
  for (const std::string& step : order) {
    // Later repeats of a request are ignored, so the order concerns when each step is first
    // reached.
    const int at = requests_->First(step);
    EXPECT_GT(at, previous) << step << " out of order";
    previous = at;
  }
  EXPECT_TRUE(Stored(mvx::kRowHealth, mvx::kValueMibStats)) << "the health condition comes last";
  EXPECT_EQ(requests_->First("in C64"), -1) << "a Topsail machine is not probed";
}

TEST_F(HealthInit, TheCorvinaBankMapIsProbedBeforeTheFirstDecode) {
  // The controller answers with bit 1 set on the second and the sixth read
  // of port 0xC63: bank map 0xFF, so bank code 1 names bank 1 (with an empty
  // map it would stand for bank 2, whose SIMMs are numbered from 5).
  MachineSetup setup;
  setup.board = "MVX1501";
  // Port 0xC64 starts at 0 and accepts writes to all eight bits, while 0xC63 has six prepared
  // answers, one for each read counted below.
  setup.ports = {{"0xC64", {{"latch", "0x00"}, {"writable", "0xFF"}}},
                {"0xC63", {{"stream", {"0x00", "0x02", "0x00", "0x00", "0x00", "0x02"}}}}};
  Load(setup);
  ASSERT_EQ(mvx::init_health(), 0u);
  EXPECT_EQ(mvx::corvinaMemBankMap, 0xFFu);
  EXPECT_EQ(requests_->Count("in C64"), 1u);
  EXPECT_EQ(requests_->Count("in C63"), 6u);
  // Were the log read first, bank code 1 would be decoded with an empty map as bank 2, and the
  // record would name the 7th SIMM (2 + 1 + 4) instead of the 3rd.
  EXPECT_LT(requests_->First("out C64"), requests_->First("log 1"));

  const auto record = sim::RegistryGetValue(RowPath(mvx::kRowCorrectedMem), "CorrectedMem000");
  ASSERT_TRUE(record.has_value());
  mvx::CorrectedMemRecord r{};
  // The size must match before the bytes are copied into the structure, so this check ends the
  // test instead of letting the copy run.
  ASSERT_EQ(record->data.size(), sizeof r);
  std::memcpy(&r, record->data.data(), sizeof r);
  // SIMM position 2 is shown as the 3rd, counting from one, and with bank 1 on the system board
  // nothing more is added.
  EXPECT_STREQ(r.text.data(), "!\t03/15/95 1pm\tSystem board, 3rd SIMM (Count = 3)");
}

}  // namespace
