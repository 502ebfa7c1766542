// Event reporting: identifiers, types, categories and raw data, and the
// Destination list of remote event logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "tests/support/store_fixture.h"

namespace {

using storetest::Bytes;
using storetest::Le32;
using storetest::MultiSz;
using storetest::StoreTest;

// Relative to HKEY_LOCAL_MACHINE, as RegistryCreateKey takes it together with the root handle. The
// full form below is for laying values directly in the simulated registry.
constexpr char kParametersKey[] = "System\\CurrentControlSet\\Services\\MVXMgmt\\Parameters";
const std::string kParameters = std::string("HKEY_LOCAL_MACHINE\\") + kParametersKey;

using ReportError = StoreTest;

TEST_F(ReportError, IdentifierTypeCategoryAndRawData) {
  // A non-zero value becomes four little-endian data bytes, and a value of 0 gives no data at all.
  // When the code is replaced by the bad-command warning, the code takes the value's place: 0x600
  // with value 9 logs {0, 6, 0, 0}, and the 9 is lost.
  const struct {
    uint32_t code;
    const char* text;
    uint32_t value;
    uint32_t id;
    // Both derive from the identifier that is logged. The top two bits give the type, so
    // 0xC4350602 has 3 and is an error; bits 8 to 15 give the category, 6 in the same code.
    uint16_t type, category;
    std::vector<uint8_t> data;
  } cases[] = {
      // Not one of the agent's codes: the bad-command warning with the code as data.
      {5, nullptr, 0, 0x84350100, plat::kEventWarning, 1, {5, 0, 0, 0}},
      {0, nullptr, 7, 0x84350100, plat::kEventWarning, 1, {0, 0, 0, 0}},
      {0x00000600, "text", 9, 0x84350100, plat::kEventWarning, 1, {0, 6, 0, 0}},
      // One bit of the facility is enough to be taken as given.
      {0x00010000, nullptr, 0, 0x00010000, plat::kEventSuccess, 0, {}},
      {0x0435060A, nullptr, 0, 0x0435060A, plat::kEventSuccess, 6, {}},
      {0xC4350602, nullptr, 0xC0000001, 0xC4350602, plat::kEventError, 6, {0x01, 0x00, 0x00, 0xC0}},
      {0x84350609, nullptr, 0, 0x84350609, plat::kEventWarning, 6, {}},
      {0x44350600, nullptr, 0x01020304, 0x44350600, plat::kEventInformation, 6, {4, 3, 2, 1}},
      {0x84350100, "Bad command in SubServiceControl", 6, 0x84350100, plat::kEventWarning, 1,
       {6, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    sim::EventLogClear();
    EXPECT_NE(mvx::MvxMgmtReportError(c.code, c.text, c.value), 0u);
    const auto events = sim::EventLogEntries();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].machine, "");
    EXPECT_EQ(events[0].source, "Lumenar Agents");
    EXPECT_EQ(events[0].id, c.id);
    EXPECT_EQ(events[0].type, c.type);
    EXPECT_EQ(events[0].category, c.category);
    EXPECT_EQ(events[0].data, c.data);
    // Without a text the event carries no strings at all, not a single empty one.
    if (c.text == nullptr)
      EXPECT_TRUE(events[0].strings.empty());
    else
      EXPECT_EQ(events[0].strings, std::vector<std::string>{c.text});
  }
}

// Every code of the agent's table reports as itself, with the type of its
// severity and the category of its high message byte.
TEST_F(ReportError, EveryAgentCodeKeepsItsIdentifier) {
  for (const mvx::evt::EventMessage& m : mvx::evt::kEventMessages) {
    SCOPED_TRACE(m.symbol);
    sim::EventLogClear();
    // The non-zero value makes each event carry data, which can then be compared for every code.
    mvx::MvxMgmtReportError(m.code, nullptr, 3);
    const auto events = sim::EventLogEntries();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, m.code);
    // The expected type is worked out from the code itself: 0x84350100 >> 30 is 2, which makes it
    // a warning.
    const uint16_t expectedType = (m.code >> 30) == 3   ? plat::kEventError
                                  : (m.code >> 30) == 2 ? plat::kEventWarning
                                                        : plat::kEventSuccess;
    EXPECT_EQ(events[0].type, expectedType);
    EXPECT_EQ(events[0].category, (m.code >> 8) & 0xFF);
    EXPECT_EQ(events[0].data, Le32(3));
  }
}

// One configuration and the machines it should reach. The two flags separate a missing key from a
// missing value, and type and data are used only when the value flag is set.
struct DestinationCase {
  const char* what;
  bool parametersKey;
  bool value;
  uint32_t type;
  std::vector<uint8_t> data;
  std::vector<std::string> receivers;  // remote machines, in order
};

// One world per case: each lays its own configuration.
TEST(ReportErrorDestinations, GoToEveryReachableMachineOfTheList) {
  // An empty name ends the list, so a leading one hides CONSOLE1 behind it. The binary cases hold
  // one byte per character and pass an explicit length, 8 + 1 + 8 = 17, because the text contains
  // a NUL that would otherwise cut it short.
  const DestinationCase cases[] = {
      {"no Parameters key", false, false, 0, {}, {}},
      {"no Destination value", true, false, 0, {}, {}},
      {"an empty value", true, true, plat::kRegMultiSz, {}, {}},
      {"first name empty", true, true, plat::kRegMultiSz, MultiSz({"", "CONSOLE1"}), {}},
      {"three names, the second unreachable", true, true, plat::kRegMultiSz,
       MultiSz({"CONSOLE1", "OFFLINE", "CONSOLE3"}), {"CONSOLE1", "CONSOLE3"}},
      {"names without regard to case", true, true, plat::kRegMultiSz, MultiSz({"console3"}),
       {"CONSOLE3"}},
      // The value type is not examined; malformed lists end inside the value.
      {"last name without its NUL", true, true, plat::kRegBinary, Bytes(std::string("CONSOLE1\0CONSOLE3", 17)),
       {"CONSOLE1", "CONSOLE3"}},
      {"closing empty name missing", true, true, plat::kRegBinary, Bytes(std::string("CONSOLE1\0", 9)),
       {"CONSOLE1"}},
      {"a single byte", true, true, plat::kRegBinary, {'C'}, {}},
      {"a multi-string without any NUL", true, true, plat::kRegMultiSz,
       {'C', 0, 'O', 0, 'N', 0, 'S', 0, 'O', 0, 'L', 0, 'E', 0, '1', 0}, {"CONSOLE1"}},
  };
  for (const DestinationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The world must exist before anything is configured, since the reachable machines and the
    // registry values laid below are meant for this case alone.
    sim::ScopedWorld world;
    mvx::LoadState::ResetAll();
    sim::EventLogSetReachable({"CONSOLE1", "CONSOLE3"});
    if (c.parametersKey) {
      plat::UniqueKey key;
      ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), kParametersKey,
                                        plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                        key.put()),
                plat::kErrorSuccess);
    }
    if (c.value) sim::RegistryPut(kParameters, {"Destination", c.type, c.data});

    EXPECT_NE(mvx::MvxMgmtReportError(mvx::evt::kThermalStepFailed, "x", 2), 0u);
    const auto events = sim::EventLogEntries();
    // The local event comes first, followed by one copy for each reachable machine in list order.
    // An unreachable name in the middle is passed over and does not stop the names after it.
    ASSERT_EQ(events.size(), 1 + c.receivers.size());
    EXPECT_EQ(events[0].machine, "");
    for (size_t i = 0; i < c.receivers.size(); ++i) {
      const sim::LoggedEvent& e = events[i + 1];
      // The machine is compared in its registered spelling, so the list entry console3 must show
      // up as CONSOLE3.
      EXPECT_EQ(e.machine, c.receivers[i]);
      EXPECT_EQ(e.source, "Lumenar Agents");
      EXPECT_EQ(e.id, mvx::evt::kThermalStepFailed);
      EXPECT_EQ(e.type, events[0].type);
      EXPECT_EQ(e.category, events[0].category);
      EXPECT_EQ(e.strings, events[0].strings);
      EXPECT_EQ(e.data, events[0].data);
    }
    // This test does not use the fixture, so it checks for leaks itself. The total includes
    // mutexes, which the fixture leaves out of its count, so reporting may not keep one open
    // either.
    EXPECT_EQ(sim::OpenHandles().total(), 0u);
    EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
  }
}

TEST_F(ReportError, TheDestinationListIsReadForEveryEvent) {
  sim::EventLogSetReachable({"CONSOLE1", "CONSOLE2"});
  sim::RegistryPut(kParameters, {"Destination", plat::kRegMultiSz, MultiSz({"CONSOLE1"})});
  mvx::MvxMgmtReportError(mvx::evt::kFtpsStepFailed, nullptr, 1);
  // Replaces the list between two reports with nothing restarted. The second event must go to
  // CONSOLE2 and no longer to CONSOLE1, which a list remembered from the first report would get
  // wrong.
  sim::RegistryPut(kParameters, {"Destination", plat::kRegMultiSz, MultiSz({"CONSOLE2"})});
  mvx::MvxMgmtReportError(mvx::evt::kFtpsStepFailed, nullptr, 2);
  std::vector<std::string> machines;
  for (const sim::LoggedEvent& e : sim::EventLogEntries()) machines.push_back(e.machine);
  EXPECT_EQ(machines, (std::vector<std::string>{"", "CONSOLE1", "", "CONSOLE2"}));
}

// Reporting needs nothing of the agent's state, and says nothing about its
// own failures: an unreachable list leaves only the local event.
TEST_F(ReportError, WorksBeforeStartAndIsSilentAboutItsOwnFailures) {
  // Neither name has been made reachable, so both remote attempts fail. The call still returns
  // non-zero, and the single entry shows that the failures were not logged as events of their own.
  sim::RegistryPut(kParameters,
                   {"Destination", plat::kRegMultiSz, MultiSz({"NOWHERE1", "NOWHERE2"})});
  EXPECT_NE(mvx::MvxMgmtReportError(mvx::evt::kBadCommand, "Bad command in SubServiceControl", 9),
            0u);
  EXPECT_EQ(sim::EventLogEntries().size(), 1u);
}

}  // namespace
