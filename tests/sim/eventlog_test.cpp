// The simulated event logs: what a report keeps, which machines can be
// reached, source handles, and the JSON lines export.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "platform/raii.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace {

// These tests send reports through the plat:: event log calls and read the outcome back through
// sim::, either as entries or as exported JSON lines. The simulated world holds the log, the
// clock, the list of reachable machines and the count of open handles, so a world must exist
// before a source is registered. UniqueEventSource locals are declared after their world and so
// close before it goes. Tests that check closing itself hold raw handles and close them by hand.
constexpr char kSource[] = "Lumenar Agents";

// One report to send, with the fields expected back unchanged. The name becomes the suffix of the
// test's name, so googletest needs it unique and free of spaces and punctuation.
struct ReportCase {
  const char* name;
  uint16_t type;
  uint16_t category;
  uint32_t id;
  std::vector<std::string> strings;
  std::vector<uint8_t> data;
};

// The world is a fixture member, so it is built before the test body and outlives the source
// opened there.
class EventLogReport : public ::testing::TestWithParam<ReportCase> {
 protected:
  sim::ScopedWorld world_;
};

TEST_P(EventLogReport, KeepsEveryFieldWithTimeAndMachine) {
  const ReportCase& c = GetParam();
  // The clock starts at 0, so the entry must be stamped exactly 1234; a report that ignored the
  // simulated clock would not match.
  sim::Advance(1234);
  plat::UniqueEventSource source(plat::EventLogRegisterSource(nullptr, kSource));
  ASSERT_TRUE(source);
  // The array only borrows pointers into the parameter's strings, which live longer than the call.
  std::vector<const char*> strings;
  for (const std::string& s : c.strings) strings.push_back(s.c_str());
  // An empty list goes in as a null pointer with a count of 0, so SuccessWithNothing also checks
  // that null is accepted when nothing is to be read.
  ASSERT_TRUE(plat::EventLogReport(source.get(), c.type, c.category, c.id,
                                   strings.empty() ? nullptr : strings.data(),
                                   static_cast<uint16_t>(strings.size()),
                                   c.data.empty() ? nullptr : c.data.data(),
                                   static_cast<uint32_t>(c.data.size())));

  const std::vector<sim::LoggedEvent> events = sim::EventLogEntries();
  ASSERT_EQ(events.size(), 1u);
  const sim::LoggedEvent& e = events[0];
  EXPECT_EQ(e.timeMs, 1234u);
  // Registering with a null server means the local machine, which is recorded as an empty name.
  EXPECT_EQ(e.machine, "");
  EXPECT_EQ(e.source, kSource);
  EXPECT_EQ(e.type, c.type);
  EXPECT_EQ(e.category, c.category);
  EXPECT_EQ(e.id, c.id);
  EXPECT_EQ(e.strings, c.strings);
  EXPECT_EQ(e.data, c.data);
}

// The last case carries an empty second string, which must be kept as an entry of its own and not
// dropped or taken as the end of the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventLogReport,
    ::testing::Values(
        ReportCase{"WarningWithTextAndData", plat::kEventWarning, 1, 0x84350100u,
                   {"Bad command in SubServiceControl"}, {0x06, 0, 0, 0}},
        ReportCase{"SuccessWithNothing", plat::kEventSuccess, 6, 0x0435060Au, {}, {}},
        ReportCase{"ErrorWithStatus", plat::kEventError, 6, 0xC4350602u, {}, {0x01, 0, 0, 0xC0}},
        ReportCase{"InformationWithTwoStrings", plat::kEventInformation, 0xFF, 0x4435FFFFu,
                   {"first", ""}, {0xAB}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventLog, EventsKeepTheirOrderAndTimes) {
  sim::ScopedWorld world;
  // An empty server name is accepted here just as null is elsewhere.
  plat::UniqueEventSource source(plat::EventLogRegisterSource("", kSource));
  ASSERT_TRUE(source);
  for (uint32_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(plat::EventLogReport(source.get(), plat::kEventError, 0, id, nullptr, 0,
                                     nullptr, 0));
    // The clock moves after each report, so ids 1, 2 and 3 are stamped 0, 100 and 200.
    sim::Advance(100);
  }
  const auto events = sim::EventLogEntries();
  ASSERT_EQ(events.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].id, i + 1);
    EXPECT_EQ(events[i].timeMs, 100u * i);
  }
  sim::EventLogClear();
  EXPECT_TRUE(sim::EventLogEntries().empty());
}

// A reader waits for events instead of looking for them: the listener runs
// after each kept report, outside the log's lock (it reads the log itself
// here), and the events after those it has seen are the new ones.
TEST(EventLog, TheListenerHearsEachKeptReportAndTheNewEventsFollow) {
  sim::ScopedWorld world;
  plat::UniqueEventSource source(plat::EventLogRegisterSource("", kSource));
  ASSERT_TRUE(source);
  std::vector<uint32_t> heard;
  // The number of entries already handled, which is also the position from which the next read
  // starts.
  size_t seen = 0;
  // On the second report seen is 1, so only the entry with id 2 is returned, and seen then becomes
  // 2. Moving seen past the read is what keeps an id from being heard twice.
  sim::EventLogOnReport([&] {
    for (const sim::LoggedEvent& e : sim::EventLogEntriesAfter(seen)) heard.push_back(e.id);
    seen = sim::EventLogEntries().size();
  });
  for (uint32_t id = 1; id <= 3; ++id)
    ASSERT_TRUE(plat::EventLogReport(source.get(), plat::kEventError, 0, id, nullptr, 0, nullptr, 0));
  // The null source makes this report fail, so id 9 must neither enter the log nor wake the
  // listener.
  EXPECT_FALSE(plat::EventLogReport(nullptr, plat::kEventError, 0, 9, nullptr, 0, nullptr, 0));
  EXPECT_EQ(heard, (std::vector<uint32_t>{1, 2, 3})) << "one call per kept report, none for a refused one";
  // The log holds three entries; a position at its end or far beyond gives an empty list, not an
  // error.
  EXPECT_TRUE(sim::EventLogEntriesAfter(3).empty());
  EXPECT_TRUE(sim::EventLogEntriesAfter(99).empty());
  ASSERT_EQ(sim::EventLogEntriesAfter(2).size(), 1u);
  EXPECT_EQ(sim::EventLogEntriesAfter(2)[0].id, 3u);

  sim::EventLogOnReport({});
  // Reporting still succeeds with no listener set; only heard stays as it was.
  ASSERT_TRUE(plat::EventLogReport(source.get(), plat::kEventError, 0, 4, nullptr, 0, nullptr, 0));
  EXPECT_EQ(heard.size(), 3u) << "an empty listener removes it";
}

// Four threads register, report and close 50 times each while sharing one log. Each report has its
// own id, so a lost or doubled entry shows in the sorted list.
TEST(EventLog, ConcurrentReportsAreAllKept) {
  sim::ScopedWorld world;
  constexpr uint32_t kThreads = 4, kEach = 50;
  // The lambda captures nothing, so it can be passed as a plain thread function; kEach is a
  // constant and needs no capture.
  auto report = [](void* arg) -> uint32_t {
    // The argument is a number carried in a pointer and is never dereferenced.
    const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    for (uint32_t i = 0; i < kEach; ++i) {
      plat::UniqueEventSource source(plat::EventLogRegisterSource(nullptr, kSource));
      // A refused report ends its thread early, which later shows as fewer than 200 ids.
      if (!plat::EventLogReport(source.get(), plat::kEventError, 0, base + i, nullptr, 0, nullptr,
                                0))
        return 1;
    }
    return 0;
  };
  std::vector<plat::UniqueHandle> threads;
  // The step of 1000 must stay above kEach to keep the id ranges apart: thread 2 reports 2000 to
  // 2049.
  for (uintptr_t t = 0; t < kThreads; ++t)
    threads.emplace_back(plat::ThreadCreate(report, reinterpret_cast<void*>(t * 1000), "reporter"));
  ASSERT_TRUE(sim::Settle().settled);
  // The threads have to be finished once the world has settled, so a wait with no timeout must
  // succeed at once.
  for (const auto& t : threads) EXPECT_EQ(plat::SyncWait(t.get(), 0), plat::kWaitObject0);

  std::vector<uint32_t> ids;
  for (const auto& e : sim::EventLogEntries()) ids.push_back(e.id);
  ASSERT_EQ(ids.size(), kThreads * kEach);
  // The threads may interleave in any order, so only the sorted set of ids can be compared. Index
  // 103 is then thread 2, report 3, with id 2003.
  std::sort(ids.begin(), ids.end());
  for (uint32_t t = 0; t < kThreads; ++t)
    for (uint32_t i = 0; i < kEach; ++i) EXPECT_EQ(ids[t * kEach + i], t * 1000 + i);
  EXPECT_EQ(sim::OpenHandles().eventSources, 0u);
}

// A server name as the caller gives it and the expected result. The machine field is not read for
// unreachable cases.
struct RemoteCase {
  const char* server;
  bool reachable;
  const char* machine;  // the machine recorded when reachable
};

class EventLogRemote : public ::testing::TestWithParam<RemoteCase> {
 protected:
  sim::ScopedWorld world_;
};

TEST_P(EventLogRemote, ReachesOnlyListedMachines) {
  const RemoteCase& c = GetParam();
  // The mixed case matters: the recorded machine takes the spelling of this list, not that of the
  // caller, so CONSOLE2 is logged as Console2.
  sim::EventLogSetReachable({"CONSOLE1", "Console2"});
  // Clearing the error first proves that the code checked below was set by the registration.
  plat::LastErrorSet(plat::kErrorSuccess);
  plat::UniqueEventSource source(plat::EventLogRegisterSource(c.server, kSource));
  // A refused registration must also leave no open handle counted.
  if (!c.reachable) {
    EXPECT_FALSE(source);
    EXPECT_EQ(plat::LastErrorGet(), plat::kErrorBadNetPath);
    EXPECT_EQ(sim::OpenHandles().eventSources, 0u);
    return;
  }
  ASSERT_TRUE(source);
  ASSERT_TRUE(plat::EventLogReport(source.get(), plat::kEventWarning, 1, 7, nullptr, 0, nullptr,
                                   0));
  const auto events = sim::EventLogEntries();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].machine, c.machine);
}

// Names match as a whole and without regard to case. Two leading backslashes are dropped, a single
// one is not; a shorter or longer name fails, and so do two backslashes with no name after them.
INSTANTIATE_TEST_SUITE_P(Servers, EventLogRemote,
                         ::testing::Values(RemoteCase{"CONSOLE1", true, "CONSOLE1"},
                                           RemoteCase{"console1", true, "CONSOLE1"},
                                           RemoteCase{"\\\\Console1", true, "CONSOLE1"},
                                           RemoteCase{"CONSOLE2", true, "Console2"},
                                           RemoteCase{"CONSOLE3", false, ""},
                                           RemoteCase{"CONSOLE", false, ""},
                                           RemoteCase{"CONSOLE12", false, ""},
                                           RemoteCase{"\\CONSOLE1", false, ""},
                                           RemoteCase{"\\\\", false, ""}));

// With no list set, even a well-formed remote name is refused.
TEST(EventLog, NoRemoteMachineIsReachableByDefault) {
  sim::ScopedWorld world;
  EXPECT_EQ(plat::EventLogRegisterSource("CONSOLE1", kSource), nullptr);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorBadNetPath);
}

TEST(EventLog, SourceHandlesAreCountedAndRefusedOnceClosed) {
  sim::ScopedWorld world;
  sim::EventLogSetReachable({"CONSOLE1"});
  plat::EventSource local = plat::EventLogRegisterSource(nullptr, kSource);
  plat::EventSource remote = plat::EventLogRegisterSource("CONSOLE1", kSource);
  ASSERT_NE(local, nullptr);
  ASSERT_NE(remote, nullptr);
  // Local and remote sources share one count.
  EXPECT_EQ(sim::OpenHandles().eventSources, 2u);

  EXPECT_TRUE(plat::EventLogDeregisterSource(local));
  EXPECT_EQ(sim::OpenHandles().eventSources, 1u);
  // The first close ended the handle, so a second one fails and must not lower the count, which
  // still covers the remote source.
  EXPECT_FALSE(plat::EventLogDeregisterSource(local));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
  EXPECT_FALSE(plat::EventLogReport(local, plat::kEventError, 0, 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
  EXPECT_TRUE(sim::EventLogEntries().empty());

  EXPECT_TRUE(plat::EventLogDeregisterSource(remote));
  EXPECT_EQ(sim::OpenHandles().eventSources, 0u);
}

// Worlds are created by hand because the second must replace the first while a handle from it is
// still open.
TEST(EventLog, StaleSourceFromAnEarlierWorldIsRefused) {
  sim::WorldCreate();
  plat::EventSource old = plat::EventLogRegisterSource(nullptr, kSource);
  ASSERT_NE(old, nullptr);
  sim::WorldCreate();
  // The new world has an open source of its own, so the old handle must be told apart from a live
  // one, not merely fail for lack of sources.
  plat::UniqueEventSource fresh(plat::EventLogRegisterSource(nullptr, kSource));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(plat::EventLogReport(old, plat::kEventError, 0, 1, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(plat::EventLogDeregisterSource(old));
  EXPECT_TRUE(sim::EventLogEntries().empty());
  // Closed explicitly because the destructor would run only after WorldDestroy.
  fresh.reset();
  sim::WorldDestroy();
}

TEST(EventLog, MalformedReportsAreRefusedWithoutReading) {
  sim::ScopedWorld world;
  plat::UniqueEventSource source(plat::EventLogRegisterSource(nullptr, kSource));
  ASSERT_TRUE(source);
  const char* withNull[] = {"a", nullptr};
  // In each of these calls a pointer disagrees with its count: a null array said to hold two
  // strings, an array whose second string is null, and null data said to be four bytes long.
  EXPECT_FALSE(plat::EventLogReport(source.get(), 1, 0, 1, nullptr, 2, nullptr, 0));
  EXPECT_FALSE(plat::EventLogReport(source.get(), 1, 0, 1, withNull, 2, nullptr, 0));
  EXPECT_FALSE(plat::EventLogReport(source.get(), 1, 0, 1, nullptr, 0, nullptr, 4));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidParameter);
  EXPECT_TRUE(sim::EventLogEntries().empty());
}

TEST(EventLogExport, WritesOneJsonObjectPerLineInOrder) {
  sim::ScopedWorld world;
  sim::EventLogSetReachable({"CONSOLE1"});
  {
    plat::UniqueEventSource local(plat::EventLogRegisterSource(nullptr, kSource));
    const char* text[] = {"Bad command in SubServiceControl"};
    const uint8_t data[] = {0x06, 0x00, 0x00, 0x00};
    ASSERT_TRUE(plat::EventLogReport(local.get(), plat::kEventWarning, 1, 0x84350100u, text, 1,
                                     data, sizeof data));
  }
  sim::Advance(2500);
  {
    plat::UniqueEventSource remote(plat::EventLogRegisterSource("console1", kSource));
    // The first text needs its backslashes and quotes escaped. The second ends in the single byte
    // 0xE9, which must be exported as the two UTF-8 bytes C3 A9.
    const char* texts[] = {"C:\\dir\\\"q\".cmd", "caf\xe9"};
    const uint8_t data[] = {0xAB, 0x0F};
    ASSERT_TRUE(plat::EventLogReport(remote.get(), plat::kEventSuccess, 6, 0x0435060Au, texts, 2,
                                     data, sizeof data));
    // With no strings and no data the line still has both keys, as an empty array and an empty
    // string.
    ASSERT_TRUE(plat::EventLogReport(remote.get(), plat::kEventError, 6, 0xC4350600u, nullptr, 0,
                                     nullptr, 0));
  }

  // The comparison is exact, so key order and spacing are part of the format. Ids are eight
  // upper-case hex digits with leading zeros kept; data bytes are lower-case hex run together, so
  // AB 0F becomes ab0f.
  const std::string expected =
      "{\"time_ms\": 0, \"machine\": \"\", \"source\": \"Lumenar Agents\", \"type\": 2, "
      "\"category\": 1, \"id\": \"0x84350100\", \"strings\": [\"Bad command in "
      "SubServiceControl\"], \"data\": \"06000000\"}\n"
      "{\"time_ms\": 2500, \"machine\": \"CONSOLE1\", \"source\": \"Lumenar Agents\", \"type\": "
      "0, \"category\": 6, \"id\": \"0x0435060A\", \"strings\": [\"C:\\\\dir\\\\\\\"q\\\".cmd\", "
      "\"caf\xc3\xa9\"], \"data\": \"ab0f\"}\n"
      "{\"time_ms\": 2500, \"machine\": \"CONSOLE1\", \"source\": \"Lumenar Agents\", \"type\": "
      "1, \"category\": 6, \"id\": \"0xC4350600\", \"strings\": [], \"data\": \"\"}\n";
  const std::string exported = sim::EventLogExportJsonLines();
  EXPECT_EQ(exported, expected);

  // Every line is JSON on its own, and the escaped texts read back as reported.
  std::istringstream lines(exported);
  std::string line;
  std::vector<nlohmann::json> parsed;
  while (std::getline(lines, line)) parsed.push_back(nlohmann::json::parse(line));
  // The last line also ends in a newline, yet getline yields no empty fourth line, which the
  // parser would reject with an exception.
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[1]["strings"][0], "C:\\dir\\\"q\".cmd");
}

// An empty log gives an empty string, without even a newline.
TEST(EventLogExport, EmptyLogExportsNothing) {
  sim::ScopedWorld world;
  EXPECT_EQ(sim::EventLogExportJsonLines(), "");
}

}  // namespace
