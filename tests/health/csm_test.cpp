// Thermal state and fans, the thermal mode SET, and the bus utilisation
// figures with their thread on the manual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "health/agent_state.h"
#include "health/csm.h"
#include "health/hutils.h"
#include "health/mibstats.h"
#include "health/mvxhlth.h"
#include "health/records/health.h"
#include "health/subservice.h"
#include "health/support_flags.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/device_control.h"
#include "platform/sim/eventlog_control.h"
#include "tests/support/store_fixture.h"
#include "tests/support/faults.h"

namespace {

using storetest::RowPath;
using Bytes = std::vector<uint8_t>;

template <class T>
Bytes Image(const T& record) {
  Bytes out(sizeof record);
  std::memcpy(out.data(), &record, sizeof record);
  return out;
}

Bytes Stored(mvx::KeyRow row, const std::string& name) {
  auto v = sim::RegistryGetValue(RowPath(row), name);
  return v ? v->data : Bytes{};
}

uint64_t Requests(uint32_t code) {
  const auto counters = sim::Counters();
  const auto it = counters.requestsByCode.find(code);
  return it == counters.requestsByCode.end() ? 0 : it->second;
}

std::vector<sim::LoggedEvent> Events(uint32_t id) {
  std::vector<sim::LoggedEvent> out;
  for (const sim::LoggedEvent& e : sim::EventLogEntries())
    if (e.id == id) out.push_back(e);
  return out;
}

using mvxtest::FailSets;

// The store and the health status maps as a freshly loaded agent has them,
// HKEY_LOCAL_MACHINE\SYSTEM open as the store's parent, and a machine behind
// the health driver.
class HealthObjectTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    mvx::hkey_base = System();
  }
  void TearDown() override {
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    mvx::hdev_hlth = nullptr;
    mvx::hkey_base = nullptr;
    StoreTest::TearDown();
  }
  void Load(const std::string& sections) {
    machine::LoadError error;
    machine_ = machine::ParseMachine(R"({"name": "cooling")" + sections + "}", "cooling.json", &error);
    ASSERT_NE(machine_, nullptr) << error.Describe();
    machine_->PowerOn();
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
  }
  std::shared_ptr<machine::Machine> machine_;
};

// ---- thermal and fans ----------------------------------------------------------

using Info = uint8_t[mvx::kHealthInfoSize];

void FanMasks(Info& info, uint8_t required, uint8_t second, uint8_t cpu) {
  std::memset(info, 0, sizeof(Info));
  info[mvx::kInfoRequiredFans] = required;
  info[mvx::kInfoSecondFans] = second;
  info[mvx::kInfoCpuFans] = cpu;
}

mvx::ThermalRecord Thermal(uint8_t overall, uint8_t mode, uint8_t temp, uint8_t fans, uint8_t cpu,
                           uint8_t latched) {
  mvx::ThermalRecord r;
  std::memset(&r, 0, sizeof r);
  r.thermalCondition = overall;
  r.thermalMode = mode;
  r.temperatureCondition = temp;
  r.fanCondition = fans;
  r.cpuFanCondition = cpu;
  r.latchedFlag = latched;
  return r;
}

Bytes Fan(uint32_t n, uint8_t required, uint8_t second, uint8_t cpu, uint8_t status) {
  Bytes b = {static_cast<uint8_t>(n), 0, 0, 0, required, second, cpu, status};
  return b;
}

class Cooling : public HealthObjectTest {
 protected:
  std::string Csm() const { return machine_->ExportState()["firmware_variables"].value("ZTHCSM", "absent"); }
  static Bytes Status() { return Stored(mvx::kRowThermal, "Status"); }
  static mvx::HealthEventRecord Event(uint16_t fans, uint16_t temp) {
    mvx::HealthEventRecord e{};
    e.fanFailMask = fans;
    e.tempCondition = temp;
    return e;
  }
};

TEST_F(Cooling, WithoutThermalSupport) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "01 00 00 00 01 00"}})");
  Info info;
  FanMasks(info, 0x0F, 0, 0x03);
  ASSERT_EQ(mvx::init_csm(info), 0u);
  EXPECT_EQ(Status(), (Bytes{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(sim::RegistryKeyExists(RowPath(mvx::kRowFanTable)));
  EXPECT_TRUE(sim::RegistryValues(RowPath(mvx::kRowFanTable)).empty());
  EXPECT_EQ(Csm(), "010000000100") << "the variable is not touched";

  const mvx::SetValue three{mvx::kAsnInteger, {}, {3}, 0};
  EXPECT_NE(mvx::setTherm(638, &three), 0u);
  EXPECT_EQ(Csm(), "010000000100");
}

TEST_F(Cooling, StartTakesTheModeAndTheLatchedFlag) {
  Load(R"(, "firmware_variables": {}, "health_info": {"support": "0x20"})");
  mvx::CsmSupport.store(0x20);
  const struct {
    const char* what;
    std::optional<Bytes> variable;
    uint8_t mode, latched;
    std::string after;
  } cases[] = {
      {"mode clear", Bytes{0x00, 0x03, 0x0F, 0x5F, 0x00, 0x00}, 2, 0, "00030f5f0000"},
      {"mode set, latched", Bytes{0xF1, 0x03, 0x0F, 0x5F, 0xFF, 0x77}, 3, 1, "f1030f5f0077"},
      {"latched bit only in byte 4", Bytes{0x00, 0, 0, 0, 0xFE, 0}, 2, 0, "000000000000"},
      // Written back as its first six bytes.
      {"ten bytes", Bytes{0x01, 1, 2, 3, 0x01, 5, 6, 7, 8, 9}, 3, 1, "010102030005"},
      // Shorter than the latched byte: nothing to clear, nothing written.
      {"three bytes", Bytes{0x01, 0x02, 0x03}, 3, 0, "010203"},
      {"five bytes", Bytes{0x00, 0, 0, 0, 0x01}, 2, 1, "0000000000"},
      // Unreadable: the mode is not known.
      {"absent", std::nullopt, 1, 0, "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case as at the first start of a freshly loaded agent.
    plat::DeviceClose(mvx::hdev_hlth);
    mvx::LoadState::ResetAll();
    mvx::hkey_base = System();
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    mvx::CsmSupport.store(0x20);
    machine_->SetFirmwareVariable("ZTHCSM", c.variable);
    Info info;
    FanMasks(info, 0, 0, 0);
    ASSERT_EQ(mvx::init_csm(info), 0u);
    EXPECT_EQ(Status(), Image(Thermal(2, c.mode, 2, 2, 2, c.latched)));
    EXPECT_EQ(Csm(), c.after);
  }
}

// A read the driver answers with a reply status that is neither success nor
// one of its failures hands back no bytes: the variable is not known, and
// nothing is written over it.
TEST_F(Cooling, AReadThatHandsBackNoBytesChangesNothing) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "01 03 0f 5f 01 00", "status": "0x42"}})");
  mvx::CsmSupport.store(0x20);
  Info info;
  FanMasks(info, 0x0F, 0, 0x00);
  ASSERT_EQ(mvx::init_csm(info), 0u);
  EXPECT_EQ(Status(), Image(Thermal(2, 1, 2, 2, 2, 0)));
  EXPECT_EQ(Csm(), "01030f5f0100");

  // A SET on a record that shows a mode: refused, the variable untouched.
  Put(mvx::kRowThermal, "Status", Image(Thermal(2, 2, 2, 2, 2, 0)));
  const mvx::SetValue three{mvx::kAsnInteger, {}, {3}, 0};
  EXPECT_NE(mvx::setTherm(638, &three), 0u);
  EXPECT_EQ(Csm(), "01030f5f0100");
  EXPECT_EQ(Status()[1], 2);
}

TEST_F(Cooling, LatchedFlagIsClearedForTheNextStart) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "00 03 0f 5f 01 00"}})");
  mvx::CsmSupport.store(0x20);
  Info info;
  FanMasks(info, 0x0F, 0, 0x03);
  ASSERT_EQ(mvx::init_csm(info), 0u);
  EXPECT_EQ(Status()[16], 1);
  EXPECT_EQ(Csm(), "00030f5f0000");
  ASSERT_EQ(mvx::init_csm(info), 0u);
  EXPECT_EQ(Status()[16], 0);
}

TEST_F(Cooling, FanTableFromTheInformationBlock) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "00 00 00 00 00 00"}})");
  mvx::CsmSupport.store(0x20);
  Info info;
  FanMasks(info, 0x0F, 0x30, 0x81);
  ASSERT_EQ(mvx::init_csm(info), 0u);
  const auto fans = sim::RegistryValues(RowPath(mvx::kRowFanTable));
  ASSERT_EQ(fans.size(), 8u);
  const Bytes expected[8] = {Fan(0, 3, 2, 3, 2), Fan(1, 3, 2, 2, 2), Fan(2, 3, 2, 2, 2),
                             Fan(3, 3, 2, 2, 2), Fan(4, 2, 3, 2, 2), Fan(5, 2, 3, 2, 2),
                             Fan(6, 2, 2, 2, 2), Fan(7, 2, 2, 3, 2)};
  for (uint32_t n = 0; n < 8; ++n) {
    EXPECT_EQ(fans[n].name, "Fan00" + std::to_string(n));
    EXPECT_EQ(fans[n].data, expected[n]) << n;
  }
}

TEST_F(Cooling, ConditionsFromTheFanAndTemperatureMasks) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "00 00 00 00 00 00"}})");
  struct Case {
    uint8_t required, cpu;
    uint16_t failed, temp;
    uint8_t overall, tempCond, fanCond, cpuCond;
  };
  const Case cases[] = {
      {0x0F, 0x00, 0x0000, 0, 2, 2, 2, 2},
      {0x0F, 0x00, 0x0010, 0, 3, 2, 3, 2},  // a fan outside the required ones
      {0x0F, 0x00, 0x0001, 0, 4, 2, 4, 2},  // a required fan
      {0x0F, 0x03, 0x0003, 0, 4, 2, 2, 4},  // exactly the processor fans
      {0x0F, 0x03, 0x0001, 0, 4, 2, 4, 4},  // one processor fan
      {0x0F, 0x03, 0x0010, 0, 4, 2, 4, 2},  // outside, and the required part differs from C
      {0xFF, 0x00, 0x0100, 0, 3, 2, 3, 2},  // bits 8-15 are outside the required mask
      {0xFF, 0x00, 0x0080, 0, 4, 2, 4, 2},  // fan 7, the last of the table, required
      {0x0F, 0x00, 0x0080, 0, 3, 2, 3, 2},  // fan 7 outside the required ones
      {0x0F, 0x80, 0x0081, 0, 4, 2, 4, 4},  // fan 7 a processor fan, with fan 0
      {0x0F, 0x00, 0x0000, 1, 3, 3, 2, 2},  // temperature alone
      {0x0F, 0x00, 0x0000, 0x8000, 3, 3, 2, 2},
      {0x0F, 0x00, 0x0010, 1, 3, 3, 3, 2},
      {0x0F, 0x00, 0x0001, 1, 4, 3, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "R=" << int(c.required) << " C=" << int(c.cpu)
                                      << " F=" << c.failed << " T=" << c.temp);
    mvx::CsmSupport.store(0x20);
    Info info;
    FanMasks(info, c.required, 0, c.cpu);
    ASSERT_EQ(mvx::init_csm(info), 0u);
    mvx::mibHealthStatusMapDegraded.store(0x21);
    mvx::mibHealthStatusMapFailed.store(0x04);

    ASSERT_EQ(mvx::update_csm(Event(c.failed, c.temp)), 0u);
    EXPECT_EQ(Status(), Image(Thermal(c.overall, 2, c.tempCond, c.fanCond, c.cpuCond, 0)));
    const auto fans = sim::RegistryValues(RowPath(mvx::kRowFanTable));
    ASSERT_EQ(fans.size(), 8u);
    for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(fans[n].data[7], (c.failed >> n) & 1 ? 4 : 2) << n;
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), c.overall == 3 ? 0x29 : 0x21);
    EXPECT_EQ(mvx::mibHealthStatusMapFailed.load(), c.overall == 4 ? 0x0C : 0x04);
  }
}

TEST_F(Cooling, ThermalBitFollowsThePasses) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "00 00 00 00 00 00"}})");
  mvx::CsmSupport.store(0x20);
  Info info;
  FanMasks(info, 0x0F, 0, 0x00);
  ASSERT_EQ(mvx::init_csm(info), 0u);
  // Degraded, failed, degraded again, ok: a worse or better state keeps the
  // other map's bit until the state is ok.
  const struct {
    uint16_t failed, temp;
    uint8_t degraded, failedMap;
  } passes[] = {
      {0x0000, 1, 0x08, 0x00},
      {0x0001, 0, 0x08, 0x08},
      {0x0000, 1, 0x08, 0x08},
      {0x0000, 0, 0x00, 0x00},
      {0x0001, 0, 0x00, 0x08},
      {0x0010, 0, 0x08, 0x08},
  };
  for (const auto& p : passes) {
    ASSERT_EQ(mvx::update_csm(Event(p.failed, p.temp)), 0u);
    EXPECT_EQ(mvx::mibHealthStatusMapDegraded.load(), p.degraded);
    EXPECT_EQ(mvx::mibHealthStatusMapFailed.load(), p.failedMap);
  }
}

TEST_F(Cooling, FailedWritesEndTheStep) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "00 00 00 00 00 00"}})");
  mvx::CsmSupport.store(0x20);
  Info info;
  FanMasks(info, 0x0F, 0, 0x00);
  ASSERT_EQ(mvx::init_csm(info), 0u);
  const Bytes status = Status();
  FailSets(mvx::kRowFanTable);
  EXPECT_EQ(mvx::update_csm(Event(0x01, 1)), plat::kErrorAccessDenied);
  EXPECT_EQ(Status(), status) << "the Thermal record is not written after a failed fan";
  EXPECT_EQ(mvx::init_csm(info), plat::kErrorAccessDenied);
}

TEST_F(Cooling, WriteBackFailureEndsStart) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "00 00 00 00 01 00", "write_status": "0x88"}})");
  mvx::CsmSupport.store(0x20);
  Info info;
  FanMasks(info, 0x0F, 0, 0x00);
  EXPECT_NE(mvx::init_csm(info), 0u);
  EXPECT_FALSE(sim::RegistryGetValue(RowPath(mvx::kRowThermal), "Status").has_value());
}

// Four bytes end just before the latched byte: nothing is written back, so
// a firmware that refuses writes does not end start.
TEST_F(Cooling, AVariableWithoutTheLatchedByteIsNotWrittenBack) {
  Load(R"(, "firmware_variables": {"ZTHCSM": {"hex": "01 00 00 00", "write_status": "0x88"}})");
  mvx::CsmSupport.store(0x20);
  Info info;
  FanMasks(info, 0x0F, 0, 0x00);
  EXPECT_EQ(mvx::init_csm(info), 0u);
  EXPECT_TRUE(sim::RegistryGetValue(RowPath(mvx::kRowThermal), "Status").has_value());
}

// ---- SET 638 ------------------------------------------------------------------------

class ThermalMode : public Cooling {
 protected:
  void Start(const std::string& csm) {
    Load(R"(, "firmware_variables": {"ZTHCSM": )" + csm + "}");
    mvx::CsmSupport.store(0x20);
    Info info;
    FanMasks(info, 0x0F, 0, 0x00);
    ASSERT_EQ(mvx::init_csm(info), 0u);
  }
  static mvx::SetValue Integer(int32_t n) {
    mvx::SetValue v{};
    v.valueType = mvx::kAsnInteger;
    v.intValue = n;
    return v;
  }
};

TEST_F(ThermalMode, SetRules) {
  Start(R"({"hex": "f0 03 0f 5f 00 00"})");
  ASSERT_EQ(Status()[1], 2);
  const uint64_t writes = Requests(mvx::HLTH_SET_EV);

  // Refused: out of range, not an integer. Nothing is written.
  for (const mvx::SetValue& v : {Integer(5), Integer(1), Integer(-3), Integer(0x103)})
    EXPECT_NE(mvx::setTherm(638, &v), 0u) << v.intValue;
  mvx::SetValue text{};
  text.valueType = mvx::kAsnOctetString;
  text.intValue = 3;  // an integer's bytes under a text's tag are not a mode
  EXPECT_NE(mvx::setTherm(638, &text), 0u);
  // The mode it already has: done, the variable untouched.
  const mvx::SetValue two = Integer(2);
  EXPECT_EQ(mvx::setTherm(638, &two), 0u);
  EXPECT_EQ(Requests(mvx::HLTH_SET_EV), writes);
  EXPECT_EQ(Csm(), "f0030f5f0000");

  const mvx::SetValue three = Integer(3);
  ASSERT_EQ(mvx::setTherm(638, &three), 0u);
  EXPECT_EQ(Csm(), "f1030f5f0000") << "only bit 0 of byte 0 changes";
  EXPECT_EQ(Status()[1], 3);
  EXPECT_EQ(Requests(mvx::HLTH_SET_EV), writes + 1);
  // A later poll keeps the new mode.
  ASSERT_EQ(mvx::update_csm(Event(0, 0)), 0u);
  EXPECT_EQ(Status(), Image(Thermal(2, 3, 2, 2, 2, 0)));
  // Again 3: nothing to do.
  EXPECT_EQ(mvx::setTherm(638, &three), 0u);
  EXPECT_EQ(Requests(mvx::HLTH_SET_EV), writes + 1);

  ASSERT_EQ(mvx::setTherm(638, &two), 0u);
  EXPECT_EQ(Csm(), "f0030f5f0000");
  EXPECT_EQ(Status()[1], 2);
}

TEST_F(ThermalMode, FailedRecordWriteRestoresTheVariable) {
  Start(R"({"hex": "00 03 0f 5f 00 00"})");
  machine_->SetFirmwareVariable("ZTHCSM", Bytes{0x00, 0x03, 0x0F, 0x5F, 0x00, 0x00, 0xAA});
  FailSets(mvx::kRowThermal);
  const mvx::SetValue three = Integer(3);
  EXPECT_EQ(mvx::setTherm(638, &three), plat::kErrorAccessDenied);
  EXPECT_EQ(Csm(), "00030f5f0000aa") << "written with the length read, and back";
  EXPECT_EQ(Status()[1], 2);
  sim::FaultClear();
  ASSERT_EQ(mvx::update_csm(Event(0, 0)), 0u);
  EXPECT_EQ(Status()[1], 2) << "the poll keeps the mode that was not set";
}

TEST_F(ThermalMode, FailuresBeforeAnyChange) {
  Start(R"({"hex": "00 03 0f 5f 00 00"})");
  const mvx::SetValue three = Integer(3);

  // The variable cannot be read, then cannot be written.
  machine_->SetFirmwareVariable("ZTHCSM", std::nullopt);
  EXPECT_NE(mvx::setTherm(638, &three), 0u);
  EXPECT_EQ(Status()[1], 2);

  // No stored record.
  ASSERT_EQ(plat::RegistryDeleteTree(System(), mvx::KeyPath(mvx::kRowThermal)), 0u);
  machine_->SetFirmwareVariable("ZTHCSM", Bytes{0, 3, 0x0F, 0x5F, 0, 0});
  const uint64_t reads = Requests(mvx::HLTH_GET_EV);
  EXPECT_NE(mvx::setTherm(638, &three), 0u);
  EXPECT_EQ(Requests(mvx::HLTH_GET_EV), reads);
  EXPECT_EQ(Csm(), "00030f5f0000");
}

TEST_F(ThermalMode, DispatchedAsSetType638) {
  Start(R"({"hex": "00 03 0f 5f 00 00"})");
  mvx::SubServiceState().store(mvx::kStateStarted);
  const mvx::SetValue three = Integer(3), five = Integer(5);
  EXPECT_EQ(SubServiceSetData(638, nullptr, &three), mvx::kSetDone);
  EXPECT_EQ(Csm(), "01030f5f0000");
  EXPECT_EQ(SubServiceSetData(638, nullptr, &five), mvx::kSetRefused);
  const auto refused = Events(mvx::evt::kSetHandlerFailed);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].data, storetest::Le32(638));
}

// ---- bus utilisation ------------------------------------------------------------

// A driver whose samples and counter the test chooses.
class FakeUtilDriver : public sim::DeviceHandler {
 public:
  std::function<mvx::UtilSample(uint64_t n)> sample = [](uint64_t) { return mvx::UtilSample{0, 0, 0}; };
  bool failSamples = false, failCounter = false;
  uint64_t samples = 0;
  uint32_t counter = 0x1000;

  plat::NtStatus Control(uint32_t code, const void*, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) override {
    if (code == mvx::HLTH_GET_EISA_UTIL && outLen == sizeof(mvx::UtilSample)) {
      if (failSamples) return plat::kStatusUnsuccessful;
      const mvx::UtilSample s = sample(samples++);
      std::memcpy(out, &s, sizeof s);
      if (returned != nullptr) *returned = sizeof s;
      return plat::kStatusSuccess;
    }
    if (code == mvx::HLTH_UTIL_COUNTER && inLen == 4 && outLen == 4) {
      if (failCounter) return plat::kStatusUnsuccessful;
      ++counter;
      std::memcpy(out, &counter, 4);
      if (returned != nullptr) *returned = 4;
      return plat::kStatusSuccess;
    }
    return plat::kStatusInvalidDeviceRequest;
  }
};

// The stored SysUtil record as plain values (a packed field is not aligned
// for the references the checks take).
struct Util {
  uint32_t counter = 0;
  int32_t one = 0, five = 0, thirty = 0, sixty = 0;
};
Util StoredUtil() {
  mvx::SysUtilRecord r{};
  const Bytes b = Stored(mvx::kRowSysUtil, "SysUtil");
  EXPECT_EQ(b.size(), sizeof r);
  if (b.size() == sizeof r) std::memcpy(&r, b.data(), sizeof r);
  return {r.driverCounter, r.utilOneMinute, r.utilFiveMinutes, r.utilThirtyMinutes, r.utilSixtyMinutes};
}

// Counts that make the sample exactly u/1024: t = 1e9 x 1e-9 = 1, then 1024,
// then (1024 - u) / 1024.
mvx::UtilSample Exact(uint32_t u) { return {1000000000u, 1024u, 1024u - u}; }

class Utilisation : public HealthObjectTest {
 protected:
  void SetUp() override {
    HealthObjectTest::SetUp();
    driver_ = std::make_shared<FakeUtilDriver>();
    sim::DeviceRegister(mvx::kHealthDeviceName, driver_);
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
  }
  std::shared_ptr<FakeUtilDriver> driver_;
};

TEST_F(Utilisation, OneSample) {
  const struct {
    const char* what;
    mvx::UtilSample counts;
    bool fails;
    double sample;
  } cases[] = {
      {"a quarter busy", {100, 1, 2500000}, false, 0.75},
      {"idle counts", {1000000000u, 1024u, 1024u}, false, 0.0},
      {"c is 0", {7, 3, 0}, false, 1.0},
      {"a is 0", {0, 1, 5}, false, 0.0},
      {"b is 0", {100, 0, 2500000}, false, 0.0},
      {"request fails", {100, 1, 2500000}, true, 0.0},
      // 1 - c·a·1e-9 / b with a = b = c: no overflow of the counts.
      {"largest counts", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false, 1 - 4.294967295},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    driver_->sample = [&](uint64_t) { return c.counts; };
    driver_->failSamples = c.fails;
    EXPECT_NEAR(mvx::geteisa_util(mvx::hdev_hlth), c.sample, 1e-12);
  }
  EXPECT_EQ(mvx::UtilPercent(0.75), 75);
  EXPECT_EQ(mvx::UtilPercent(0.999), 99);
  EXPECT_EQ(mvx::UtilPercent(1.0), 100);
  EXPECT_EQ(mvx::UtilPercent(0.0), 0);
  // Counts out of proportion give a negative figure: never a negative
  // percentage (which could read as "unknown") and never an overflow.
  EXPECT_EQ(mvx::UtilPercent(-0.015), 0);
  EXPECT_EQ(mvx::UtilPercent(-1.8e10), 0);
}

TEST_F(Utilisation, WithoutThermalSupportTheRecordStaysUnknown) {
  ASSERT_EQ(mvx::init_sysutil(), 0u);
  EXPECT_EQ(Stored(mvx::kRowSysUtil, "SysUtil"),
            Image(mvx::SysUtilRecord{0, -1, -1, -1, -1}));
  EXPECT_EQ(driver_->samples, 0u);
  EXPECT_EQ(driver_->counter, 0x1000u);
}

TEST_F(Utilisation, UnknownUntilTheSixthSample) {
  mvx::CsmSupport.store(0x20);
  driver_->sample = [](uint64_t) { return mvx::UtilSample{100, 1, 2500000}; };
  ASSERT_EQ(mvx::init_sysutil(), 0u);
  EXPECT_EQ(Stored(mvx::kRowSysUtil, "SysUtil"),
            Image(mvx::SysUtilRecord{0x1001, -1, -1, -1, -1}));
  EXPECT_EQ(driver_->samples, 1u);

  // Steps two to five take samples and write nothing.
  ASSERT_EQ(plat::RegistryDeleteTree(System(), mvx::KeyPath(mvx::kRowSysUtil)), 0u);
  for (int step = 2; step <= 5; ++step) ASSERT_EQ(mvx::update_sysutil(mvx::hdev_hlth), 0u);
  EXPECT_FALSE(sim::RegistryKeyExists(RowPath(mvx::kRowSysUtil)));
  EXPECT_EQ(driver_->samples, 5u);

  ASSERT_EQ(mvx::update_sysutil(mvx::hdev_hlth), 0u);
  EXPECT_EQ(Stored(mvx::kRowSysUtil, "SysUtil"), Image(mvx::SysUtilRecord{0x1002, 75, -1, -1, -1}));

  // A later start goes on from where the figures were.
  ASSERT_EQ(mvx::init_sysutil(), 0u);
  EXPECT_EQ(driver_->samples, 7u);
  EXPECT_EQ(StoredUtil().one, 75);
}

TEST_F(Utilisation, FailedRequestsCountAsZero) {
  mvx::CsmSupport.store(0x20);
  driver_->sample = [](uint64_t n) { return n < 3 ? mvx::UtilSample{7, 3, 0} : mvx::UtilSample{0, 0, 0}; };
  driver_->failCounter = true;
  ASSERT_EQ(mvx::init_sysutil(), 0u);
  for (int step = 2; step <= 3; ++step) ASSERT_EQ(mvx::update_sysutil(mvx::hdev_hlth), 0u);
  driver_->failSamples = true;
  for (int step = 4; step <= 6; ++step) ASSERT_EQ(mvx::update_sysutil(mvx::hdev_hlth), 0u);
  // Three samples of 1.0, three failed: half busy, and no counter.
  EXPECT_EQ(Stored(mvx::kRowSysUtil, "SysUtil"), Image(mvx::SysUtilRecord{0, 50, -1, -1, -1}));
}

TEST_F(Utilisation, EverySampleBusyIsAHundredNeverMore) {
  mvx::CsmSupport.store(0x20);
  driver_->sample = [](uint64_t) { return mvx::UtilSample{7, 3, 0}; };
  ASSERT_EQ(mvx::init_sysutil(), 0u);
  for (int step = 2; step <= 6 * 60; ++step) ASSERT_EQ(mvx::update_sysutil(mvx::hdev_hlth), 0u);
  const Util r = StoredUtil();
  EXPECT_EQ(r.one, 100);
  EXPECT_EQ(r.five, 100);
  EXPECT_EQ(r.thirty, 100);
  EXPECT_EQ(r.sixty, 100);
}

// The sample numerators (in 1/1024) of an hour and a half: varied, and chosen
// so that no figure's exact value is a whole percentage (the figures are then
// the exact ones truncated, whatever the last bit of the arithmetic).
uint32_t Pattern(uint64_t k) { return static_cast<uint32_t>((37 * k * k + 11 * k + 5) % 1021 + 1); }

// The figures after each minute, from the exact sums: one-minute, five,
// thirty and sixty, each -1 until known, the history starting again after
// every hour.
struct Figures {
  int32_t one = -1, five = -1, thirty = -1, sixty = -1;
};
std::vector<Figures> ExpectedFigures(int minutes) {
  std::vector<int64_t> sums;  // per minute, in 1/1024
  for (int m = 0; m < minutes; ++m) {
    int64_t s = 0;
    for (int i = 0; i < 6; ++i) s += Pattern(6 * m + i);
    sums.push_back(s);
  }
  auto percent = [&](int last, int count) {
    int64_t x = 0;
    for (int m = last - count + 1; m <= last; ++m) x += sums[m];
    const int64_t denominator = 6 * 1024 * count;
    EXPECT_NE(100 * x % denominator, 0) << "pattern gives a whole percentage";
    return static_cast<int32_t>(100 * x / denominator);
  };
  std::vector<Figures> out;
  Figures f;
  for (int m = 0; m < minutes; ++m) {
    const int n = m % 60 + 1;  // minutes stored in this hour
    f.one = percent(m, 1);
    if (n >= 5) f.five = percent(m, 5);
    if (n >= 30) f.thirty = percent(m, 30);
    if (n == 60) f.sixty = percent(m, 60);
    out.push_back(f);
  }
  return out;
}

void ExpectFigures(const Util& r, const Figures& f) {
  EXPECT_EQ(r.one, f.one);
  EXPECT_EQ(r.five, f.five);
  EXPECT_EQ(r.thirty, f.thirty);
  EXPECT_EQ(r.sixty, f.sixty);
}

TEST_F(Utilisation, FiguresOverAnHourAndAHalf) {
  mvx::CsmSupport.store(0x20);
  driver_->sample = [](uint64_t n) { return Exact(Pattern(n)); };
  const std::vector<Figures> expected = ExpectedFigures(90);

  ASSERT_EQ(mvx::init_sysutil(), 0u);
  uint64_t step = 1;
  for (int m = 0; m < 90; ++m) {
    SCOPED_TRACE(::testing::Message() << "minute " << m + 1);
    while (step < 6 * static_cast<uint64_t>(m + 1)) {
      ASSERT_EQ(mvx::update_sysutil(mvx::hdev_hlth), 0u);
      ++step;
    }
    const Util r = StoredUtil();
    ExpectFigures(r, expected[m]);
    EXPECT_EQ(r.counter, driver_->counter) << "the counter read at this write";
  }
  // Minutes 61 to 64 keep the five-minute figure of minute 60, up to 89 the
  // thirty-minute one; the hour's figure stays until the next hour is full.
  EXPECT_EQ(expected[63].five, expected[59].five);
  EXPECT_EQ(expected[88].thirty, expected[59].thirty);
  EXPECT_EQ(expected[89].sixty, expected[59].sixty);
}

TEST_F(Utilisation, FailedWriteIsTheResult) {
  mvx::CsmSupport.store(0x20);
  FailSets(mvx::kRowSysUtil);
  EXPECT_EQ(mvx::init_sysutil(), plat::kErrorAccessDenied);
  for (int step = 2; step <= 5; ++step) EXPECT_EQ(mvx::update_sysutil(mvx::hdev_hlth), 0u);
  EXPECT_EQ(mvx::update_sysutil(mvx::hdev_hlth), plat::kErrorAccessDenied);
}

// ---- the utilisation thread on the manual clock -----------------------------------

std::string UtilisationMachine(int minutes) {
  std::string samples;
  for (int k = 0; k < 6 * minutes; ++k) {
    const mvx::UtilSample s = Exact(Pattern(k));
    samples += (k ? "," : "") + ("[" + std::to_string(s.a) + "," + std::to_string(s.b) + "," +
                                 std::to_string(s.c) + "]");
  }
  return R"(, "utilisation": {"counter": 4660, "samples": [)" + samples + "]}";
}

class UtilisationThread : public HealthObjectTest {
 protected:
  void StartThread() {
    mvx::gHlth_Info.csmStopEvent = plat::SyncCreateEvent(true, false);
    ASSERT_NE(mvx::gHlth_Info.csmStopEvent, nullptr);
    mvx::gHlth_Info.csmTimeOut = 10000;
    mvx::StopFlag().store(0);
    mvx::gHlth_Info.csmThread = plat::ThreadCreate(&mvx::CsmMain, &mvx::gHlth_Info, "CsmMain");
    ASSERT_NE(mvx::gHlth_Info.csmThread, nullptr);
    ASSERT_TRUE(sim::Settle().settled);
  }
  // As stop does it: the flag, then the event; the thread makes its last
  // step at once.
  void StopThread() {
    mvx::StopFlag().store(1);
    plat::SyncSetEvent(mvx::gHlth_Info.csmStopEvent);
    ASSERT_TRUE(sim::Settle().settled);
  }
  void TearDown() override {
    for (plat::Handle* h : {&mvx::gHlth_Info.csmThread, &mvx::gHlth_Info.csmStopEvent}) {
      if (*h == nullptr) continue;
      if (h == &mvx::gHlth_Info.csmThread) {
        plat::ThreadTerminate(*h, 0);
        plat::SyncWait(*h, 1000);
      }
      plat::HandleClose(*h);
      *h = nullptr;
    }
    HealthObjectTest::TearDown();
  }
  static sim::ThreadState State() {
    for (const sim::ThreadInfo& t : sim::Threads())
      if (t.name == "CsmMain") return t.state;
    return sim::ThreadState::Ended;
  }
};

TEST_F(UtilisationThread, OneStepEveryPeriodUntilStopped) {
  Load(UtilisationMachine(90));
  mvx::CsmSupport.store(0x20);
  const std::vector<Figures> expected = ExpectedFigures(90);
  ASSERT_EQ(mvx::init_sysutil(), 0u);
  StartThread();
  EXPECT_EQ(Requests(mvx::HLTH_GET_EISA_UTIL), 1u) << "the thread waits a period first";

  // The fifth step of the thread takes the sixth sample.
  ASSERT_TRUE(sim::Advance(40000).settled);
  EXPECT_EQ(StoredUtil().one, -1);
  ASSERT_TRUE(sim::Advance(10000).settled);
  EXPECT_EQ(StoredUtil().one, expected[0].one);
  EXPECT_EQ(StoredUtil().counter, 4660u);

  // An hour and a half of periods.
  for (int m = 1; m < 90; ++m) {
    ASSERT_TRUE(sim::Advance(60000).settled);
    SCOPED_TRACE(::testing::Message() << "minute " << m + 1);
    ExpectFigures(StoredUtil(), expected[m]);
  }
  EXPECT_EQ(Requests(mvx::HLTH_GET_EISA_UTIL), 540u);

  // A stop ends the wait at once: one more step, then the thread returns.
  const uint64_t now = sim::ClockNow();
  StopThread();
  EXPECT_EQ(sim::ClockNow(), now);
  EXPECT_EQ(Requests(mvx::HLTH_GET_EISA_UTIL), 541u);
  EXPECT_EQ(State(), sim::ThreadState::Ended);
  EXPECT_EQ(plat::SyncWait(mvx::gHlth_Info.csmThread, 0), plat::kWaitObject0);
}

TEST_F(UtilisationThread, ReportsFailedWritesAndKeepsRunning) {
  Load(UtilisationMachine(1));
  mvx::CsmSupport.store(0x20);
  ASSERT_EQ(mvx::init_sysutil(), 0u);
  FailSets(mvx::kRowSysUtil);
  StartThread();
  ASSERT_TRUE(sim::Advance(50000).settled);
  EXPECT_EQ(Events(mvx::evt::kUtilisationFailed).size(), 1u);
  EXPECT_EQ(State(), sim::ThreadState::Blocked);
  ASSERT_TRUE(sim::Advance(60000).settled);
  EXPECT_EQ(Events(mvx::evt::kUtilisationFailed).size(), 2u);
  StopThread();
  EXPECT_EQ(State(), sim::ThreadState::Ended);
}

TEST_F(UtilisationThread, EndsWhenTheDriverCannotBeOpened) {
  Load(UtilisationMachine(1));
  sim::Fault f;
  f.kind = sim::Fault::Kind::Open;
  f.name = mvx::kHealthDeviceName;
  f.status = plat::kStatusObjectNameNotFound;
  sim::FaultAdd(f);
  StartThread();
  EXPECT_EQ(State(), sim::ThreadState::Ended);
  const auto events = sim::EventLogEntries();
  ASSERT_EQ(events.size(), 2u);
  // Neither carries data: the open's failure has no status to give.
  EXPECT_EQ(events[0].id, mvx::evt::kDriverOpenFailed);
  EXPECT_TRUE(events[0].data.empty());
  EXPECT_EQ(events[1].id, mvx::evt::kUtilisationThreadEnded);
  EXPECT_TRUE(events[1].data.empty());
  EXPECT_EQ(Requests(mvx::HLTH_GET_EISA_UTIL), 0u);
}

}  // namespace
