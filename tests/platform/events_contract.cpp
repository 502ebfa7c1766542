// Event reporting through the system's event log calls: each case reports
// events through the platform or the management service's reporting and
// tells the backend the event log calls they must lead to, in order.
#include <cstdint>
#include <string>
#include <vector>

#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/eventlog.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "tests/platform/backend.h"
#include "tests/support/check.h"

namespace {

using contract::ExpectDeregister;
using contract::ExpectReport;
using Expected = contract::ExpectedReport;

void ExpectRegister(const char* server) { contract::ExpectRegister(server, mvx::kEventSourceName); }

// The Parameters key of the management service, where "Destination" lives.
plat::UniqueKey ParametersKey() {
  const std::string path = std::string(mvx::kKeyServices) + "\\" + mvx::kKeyMgmtService + "\\" +
                           mvx::kKeyParameters;
  plat::UniqueKey key;
  CHECK_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), path.c_str(),
                                   plat::RegVolatility::NonVolatile, plat::RegAccess::All, key.put()),
           plat::kErrorSuccess);
  return key;
}

void SetDestinations(const std::string& multiSz) {
  const plat::UniqueKey key = ParametersKey();
  CHECK_EQ(plat::RegistrySetValue(key.get(), mvx::kValueDestination, plat::kRegMultiSz,
                                  reinterpret_cast<const uint8_t*>(multiSz.data()),
                                  static_cast<uint32_t>(multiSz.size())),
           plat::kErrorSuccess);
}

void ClearDestinations() {
  const plat::UniqueKey key = ParametersKey();
  const std::string empty(2, '\0');
  CHECK_EQ(plat::RegistrySetValue(key.get(), mvx::kValueDestination, plat::kRegMultiSz,
                                  reinterpret_cast<const uint8_t*>(empty.data()), 2),
           plat::kErrorSuccess);
}

}  // namespace

// Identifier, type, category, insertion string and raw data as the event log
// receives them.
CHECK_CASE(Events, EachCodeReachesTheLocalLogAsItsRecord) {
  ClearDestinations();
  struct Case {
    uint32_t code;
    const char* text;
    uint32_t value;
    Expected expected;
  };
  const Case cases[] = {
      {5, nullptr, 0, {mvx::evt::kBadCommand, 2, 1, 0, 4}},
      {0, nullptr, 0, {mvx::evt::kBadCommand, 2, 1, 0, 4}},
      {mvx::evt::kMibStatsFailed, nullptr, 0, {mvx::evt::kMibStatsFailed, 0, 6, 0, 0}},
      {mvx::evt::kWaitRequestFailed, nullptr, 0xC0000001, {mvx::evt::kWaitRequestFailed, 1, 6, 0, 4}},
      {mvx::evt::kBadCommand, "Bad command in SubServiceControl", 6, {mvx::evt::kBadCommand, 2, 1, 1, 4}},
      {mvx::evt::kTableReadFailed, "Morvex\\Health\\Component\\CriticalErr", 1,
       {mvx::evt::kTableReadFailed, 0, 6, 1, 4}},
      {0x44350700, nullptr, 3, {0x44350700, 4, 7, 0, 4}},
  };
  for (const Case& c : cases) {
    ExpectRegister("");
    ExpectReport(c.expected);
    ExpectDeregister();
    CHECK_EQ(mvx::MvxMgmtReportError(c.code, c.text, c.value), 1u);
  }
}

// Every machine of the Destination list up to the first empty name gets the
// same event after the local log.
CHECK_CASE(Events, DestinationMachinesInTheirOrder) {
  struct Case {
    std::string list;
    std::vector<const char*> machines;
  };
  const Case cases[] = {
      {std::string("CONSOLE1\0CONSOLE2\0\0", 19), {"CONSOLE1", "CONSOLE2"}},
      {std::string("\0CONSOLE1\0\0", 11), {}},
      {std::string("CONSOLE3\0\0LATER\0\0", 17), {"CONSOLE3"}},
  };
  const Expected event{mvx::evt::kSetHandlerFailed, 0, 6, 0, 4};
  for (const Case& c : cases) {
    SetDestinations(c.list);
    ExpectRegister("");
    ExpectReport(event);
    ExpectDeregister();
    for (const char* machine : c.machines) {
      ExpectRegister(machine);
      ExpectReport(event);
      ExpectDeregister();
    }
    CHECK_EQ(mvx::MvxMgmtReportError(mvx::evt::kSetHandlerFailed, nullptr, 616), 1u);
  }
  ClearDestinations();
}

// The platform's own calls: a source on the local machine and one on a
// remote machine, each report with its strings and data, each source
// released.
CHECK_CASE(Events, ReportsThroughTheSourcesOfTheirMachines) {
  const char* const strings[] = {"first insertion", "second"};
  const uint8_t data[3] = {1, 2, 3};
  struct Case {
    const char* server;
    uint16_t type;
    uint16_t strings;
    uint32_t dataSize;
  };
  const Case cases[] = {
      {"", plat::kEventError, 2, 3},
      {contract::kRemoteMachines[1], plat::kEventInformation, 0, 0},
      {"", plat::kEventWarning, 1, 0},
  };
  for (const Case& c : cases) {
    const Expected event{0xC4350700u, c.type, 5, c.strings, c.dataSize};
    ExpectRegister(c.server);
    ExpectReport(event);
    ExpectDeregister();
    plat::EventSource source = plat::EventLogRegisterSource(c.server, mvx::kEventSourceName);
    CHECK(source != nullptr);
    if (source == nullptr) continue;
    CHECK(plat::EventLogReport(source, c.type, 5, event.id, c.strings != 0 ? strings : nullptr,
                               c.strings, c.dataSize != 0 ? data : nullptr, c.dataSize));
    CHECK(plat::EventLogDeregisterSource(source));
  }
}
