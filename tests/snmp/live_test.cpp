// mvxsnmp while the agent's threads run on the real clock: health events
// injected during walks, notifications at a trap receiver, and fifty
// concurrent walkers while poll passes rewrite records.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "snmp/mib_model.h"
#include "snmp_world.h"

namespace {

using namespace snmptest;
using namespace std::chrono_literals;
using Oid = std::vector<uint32_t>;

#define REQUIRE_NET_SNMP()                                                   \
  if (!NetSnmpToolsPresent()) GTEST_SKIP() << "Net-SNMP's snmpd, snmptrapd or tools are not installed"

const mvxsnmp::Group& GroupOf(const char* record) {
  for (const mvxsnmp::Group& g : mvxsnmp::TheMib().groups)
    if (std::string(g.record->desc->name) == record) return g;
  throw std::runtime_error(record);
}

Oid Below(std::initializer_list<uint32_t> tail) {
  Oid o = Root();
  o.insert(o.end(), tail);
  return o;
}

size_t Rows(const Walk& walk, const mvxsnmp::Group& g) {
  // One readable column (the second: the condition) counts the rows.
  const Oid column = Below({1, g.number, 1, 2});
  size_t n = 0;
  for (const auto& [o, got] : walk)
    if (o.size() == column.size() + 1 && std::equal(column.begin(), column.end(), o.begin())) ++n;
  return n;
}

bool Eventually(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

TEST(SnmpLive, AHealthEventDuringAWalkShowsInTheNextWalkAndEventsArriveAsNotifications) {
  REQUIRE_NET_SNMP();
  World w;
  ASSERT_TRUE(w.ok()) << w.error();
  const mvxsnmp::Group& critical = GroupOf("CriticalErr");
  Client reader(w.port(), "public");
  Walk first;
  ASSERT_TRUE(reader.WalkAll(Root(), &first));
  const size_t rowsBefore = Rows(first, critical);
  ASSERT_GT(rowsBefore, 0u);

  // A GETNEXT walk, and meanwhile a new critical error entry with its
  // health event, and a command the agent reports as an event.
  Walk during;
  bool walked = false;
  std::thread walker([&] {
    Client c(w.port(), "public");
    walked = c.WalkAll(Root(), &during, false);
  });
  EXPECT_EQ(w.Control("log critical 4 0123456789abcdef head"), "ok");
  EXPECT_EQ(w.Control("event crit=1"), "ok");
  EXPECT_TRUE(w.Control("control 99").starts_with("result ")) << "the agent reports a bad command";
  walker.join();
  EXPECT_TRUE(walked);

  Walk after;
  ASSERT_TRUE(reader.WalkAll(Root(), &after));
  EXPECT_EQ(Rows(after, critical), rowsBefore + 1);

  // The notification carries the event's code, type, category and text.
  const std::string code = std::to_string(0x84350100u);
  EXPECT_TRUE(Eventually(
      [&] { return w.Traps().find("32473.2.1.0 = Gauge32: " + code) != std::string::npos; }, 10s))
      << w.Traps();
  const std::string traps = w.Traps();
  EXPECT_NE(traps.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.0.1"), std::string::npos) << traps;
  EXPECT_NE(traps.find("32473.2.4.0 = STRING: \"Bad command in SubServiceControl\""), std::string::npos) << traps;
  // Type 2 (warning) and category as the event log has them.
  const std::filesystem::path events = w.dir() / "events.jsonl";
  EXPECT_EQ(w.Control("export-events " + events.string()), "ok wrote " + events.string());
  std::ifstream in(events);
  std::optional<nlohmann::json> event;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json e = nlohmann::json::parse(line);
    if (e["id"] == "0x84350100" && e["machine"] == "") event = e;
  }
  ASSERT_TRUE(event.has_value());
  EXPECT_NE(traps.find("32473.2.2.0 = INTEGER: " + std::to_string((*event)["type"].get<int>())), std::string::npos)
      << traps;
  EXPECT_NE(traps.find("32473.2.3.0 = Gauge32: " + std::to_string((*event)["category"].get<int>())),
            std::string::npos)
      << traps;
  // A clean end: no sanitizer report, no failed command.
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

// A control line past the script line limit is refused with the limit named,
// without holding its bytes, and the channel goes on with the next line.
TEST(SnmpLive, AnOverLongControlLineIsRefusedAndTheNextLineRuns) {
  REQUIRE_NET_SNMP();
  World w;
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE(w.WriteControl(std::string(1 << 20, 'x') + "\n"));
  EXPECT_TRUE(Eventually(
      [&] {
        return w.SubagentOutput().find(
                   "error: control:1: the line is longer than the 64 KiB (65536 bytes) a script line may have") !=
               std::string::npos;
      },
      10s))
      << w.SubagentOutput();
  EXPECT_EQ(w.Control("event fans=1"), "ok");
  // Like any line that does not parse, it is reported and the service ends cleanly.
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

// With the real clock a script's `advance` waits while requests are served:
// its event comes at its time, not at once.
TEST(SnmpLive, AScriptPutsItsEventsAtTheirTimes) {
  REQUIRE_NET_SNMP();
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("mvxsnmp-script-" + std::to_string(getpid()) + ".mvx");
  std::ofstream(script) << "start\nadvance 8000\nevent fans=1\n";
  const auto started = std::chrono::steady_clock::now();
  World w({"--script", script.string()});
  ASSERT_TRUE(w.ok()) << w.error();
  const mvxsnmp::Group& fans = GroupOf("FanTable");
  const Oid fanStatus = Below({1, fans.number, 1, 5, 0});
  Client reader(w.port(), "public");
  Got got;
  ASSERT_EQ(reader.Get(fanStatus, &got), 0);
  ASSERT_LT(std::chrono::steady_clock::now() - started, 7s) << "the subagent took too long to answer";
  EXPECT_EQ(got.integer, 2) << "the event came before its time";
  EXPECT_TRUE(Eventually([&] { return reader.Get(fanStatus, &got) == 0 && got.integer == 4; }, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 7s);
  std::filesystem::remove(script);
  // A clean end: no sanitizer report, no failed command.
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

// snmpwalk's lines, a value's continuation lines joined to it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.starts_with(".") && !out.empty())
      out.back() += "\n" + l;
    else
      out.push_back(l);
  }
  return out;
}

TEST(SnmpLive, FiftyConcurrentWalkersWhilePassesRunSeeNoTornValue) {
  REQUIRE_NET_SNMP();
  World w;
  ASSERT_TRUE(w.ok()) << w.error();
  const std::string peer = "127.0.0.1:" + std::to_string(w.port());
  std::string root;
  for (uint32_t x : Root()) root += "." + std::to_string(x);
  // The utilisation record follows the clock; every other record is in one
  // of the two states the passes below switch between.
  std::string sysUtil = root + ".1." + std::to_string(GroupOf("SysUtil").number) + ".";
  auto walk = [&](std::string* out) {
    return RunCommand({"snmpwalk", "-v2c", "-c", "public", "-On", "-t", "10", peer, root}, out);
  };
  std::set<std::string> seen;
  size_t count = 0;
  for (const char* state : {"event fans=1 temp=1", "event"}) {
    ASSERT_EQ(w.Control(state), "ok");
    std::string out;
    ASSERT_EQ(walk(&out), 0) << out;
    const std::vector<std::string> lines = Lines(out);
    count = lines.size();
    seen.insert(lines.begin(), lines.end());
  }
  ASSERT_GT(count, 500u);

  std::vector<Process> walkers;
  for (int i = 0; i < 50; ++i)
    walkers.emplace_back(std::vector<std::string>{i % 2 ? "snmpbulkwalk" : "snmpwalk", "-v2c", "-c", "public",
                                                  "-On", "-t", "20", peer, root},
                         w.dir() / ("walker-" + std::to_string(i) + ".out"));
  int passes = 0;
  const auto end = std::chrono::steady_clock::now() + 180s;
  for (bool any = true; any && std::chrono::steady_clock::now() < end;) {
    ASSERT_EQ(w.Control(passes++ % 2 ? "event" : "event fans=1 temp=1"), "ok");
    any = false;
    for (Process& p : walkers) any = any || p.Running();
  }
  EXPECT_GT(passes, 2);
  for (int i = 0; i < 50; ++i) {
    std::ifstream in(w.dir() / ("walker-" + std::to_string(i) + ".out"));
    std::ostringstream text;
    text << in.rdbuf();
    const std::vector<std::string> lines = Lines(text.str());
    EXPECT_EQ(lines.size(), count) << "walker " << i << ":\n" << text.str().substr(0, 2000);
    for (const std::string& l : lines)
      if (!l.starts_with(sysUtil)) {
        EXPECT_TRUE(seen.count(l)) << "walker " << i << " saw " << l;
      }
  }
  // A clean end: no sanitizer report, no failed command.
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

}  // namespace
