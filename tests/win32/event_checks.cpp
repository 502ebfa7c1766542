// Event reporting through the system's event log calls. Each case reports
// one event and writes, on standard error, the event log calls it must lead
// to ("expect-call: ..."); where the system traces its event log calls (Wine
// does), the test's runner matches them against the trace in order.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "tests/win32/check.h"

namespace {

struct Expected {
  uint32_t id;
  uint16_t type;
  uint16_t category;
  uint16_t strings;
  uint32_t dataSize;
};

void ExpectRegister(const char* server) {
  std::fprintf(stderr, "expect-call: RegisterEventSource server=%s source=%s\n", server,
               mvx::kEventSourceName);
}

void ExpectReport(const Expected& e) {
  std::fprintf(stderr,
               "expect-call: ReportEvent type=0x%04x category=0x%04x id=0x%08x strings=0x%04x "
               "data=0x%08x\n",
               e.type, e.category, e.id, e.strings, e.dataSize);
}

void ExpectDeregister() { std::fprintf(stderr, "expect-call: DeregisterEventSource\n"); }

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
