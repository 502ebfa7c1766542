// The contract cases over the simulation: a fresh world for every case, with
// the system directory, a long-running program and the remote machines in
// place; after the case, the event log must hold exactly the reports it
// expected, and every handle and heap block it took must be back.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"
#include "tests/platform/backend.h"
#include "tests/support/check.h"

namespace contract {
namespace {

constexpr char kLongRunning[] = "C:\\Contract\\sleeper.exe";
constexpr uint64_t kLongRunningMs = 60000;

struct ExpectedEvent {
  std::string machine;
  std::string source;
  ExpectedReport report;
};

struct CaseState {
  std::string server;  // the machine of the source registered last
  std::string source;
  std::vector<ExpectedEvent> events;
  uint64_t handlesBefore = 0;
};
CaseState gCase;

void BeforeCase() {
  sim::WorldCreate();
  sim::DirectoryAdd(sim::SystemCurrent().systemDirectory);
  sim::FileAdd(kLongRunning, {}, kLongRunningMs);
  sim::EventLogSetReachable({std::begin(kRemoteMachines), std::end(kRemoteMachines)});
  gCase = CaseState{};
  gCase.handlesBefore = sim::OpenHandles().total();
}

void CheckEvents() {
  const std::vector<sim::LoggedEvent> logged = sim::EventLogEntries();
  CHECK_EQ(logged.size(), gCase.events.size());
  for (size_t i = 0; i < logged.size() && i < gCase.events.size(); ++i) {
    const sim::LoggedEvent& got = logged[i];
    const ExpectedEvent& want = gCase.events[i];
    CHECK_EQ(got.machine, want.machine);
    CHECK_EQ(got.source, want.source);
    CHECK_EQ(got.id, want.report.id);
    CHECK_EQ(got.type, want.report.type);
    CHECK_EQ(got.category, want.report.category);
    CHECK_EQ(got.strings.size(), size_t{want.report.strings});
    CHECK_EQ(got.data.size(), size_t{want.report.dataSize});
  }
}

void AfterCase() {
  CheckEvents();
  CHECK_EQ(sim::OpenHandles().total(), gCase.handlesBefore);
  CHECK_EQ(sim::HeapLiveBlocks(), 0u);
  sim::WorldDestroy();
}

const check::CaseHooks kHooks(&BeforeCase, &AfterCase);

}  // namespace

std::string LongRunningCommand() { return std::string("\"") + kLongRunning + "\" --wait"; }

std::string MissingProgramCommand() { return "C:\\NoSuchDirectory\\prepare.exe"; }

std::string PutFile(const char* name, const std::string& content) {
  const std::string path = std::string("C:\\Contract\\") + name;
  sim::FileAdd(path, {content.begin(), content.end()});
  return path;
}

// A world's files go with the world; nothing outlives the case.
void RemoveFile(const std::string&) {}

void ExpectRegister(const char* server, const char* source) {
  gCase.server = server;
  gCase.source = source;
}

void ExpectReport(const ExpectedReport& report) {
  gCase.events.push_back({gCase.server, gCase.source, report});
}

void ExpectDeregister() {}

}  // namespace contract
