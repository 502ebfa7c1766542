// mvxsnmp as a service on the real clock, against a real snmpd: the restart
// SET answered within the master's time-out while its command file runs, a
// late answer and an abandoned request survived, a master killed and
// restarted under a stream of events, and the notification queue's bound.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "health/reboot_codes.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "snmp/mib_model.h"
#include "snmp_world.h"

namespace {

using namespace snmptest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Oid = std::vector<uint32_t>;
using nlohmann::json;

#define REQUIRE_NET_SNMP()                                                   \
  if (!NetSnmpToolsPresent()) GTEST_SKIP() << "Net-SNMP's snmpd, snmptrapd or tools are not installed"

Oid Restart() {
  Oid o = Root();
  o.insert(o.end(), {3, 1, 0});
  return o;
}

Oid Column(const char* name, uint32_t row = 0) {
  for (const mvxsnmp::Group& g : mvxsnmp::TheMib().groups)
    for (const mvxsnmp::Column& c : g.columns)
      if (c.name == name) {
        Oid o = Root();
        if (g.table)
          o.insert(o.end(), {1, g.number, 1, c.number, row});
        else
          o.insert(o.end(), {1, g.number, c.number, 0});
        return o;
      }
  ADD_FAILURE() << "no column " << name;
  return Root();
}

bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The event codes of the notifications snmptrapd received, in order.
std::vector<uint32_t> TrapCodes(const std::string& traps) {
  std::vector<uint32_t> codes;
  const std::string code = "32473.2.1.0 = Gauge32: ";
  for (size_t at = traps.find(code); at != std::string::npos; at = traps.find(code, at + 1))
    codes.push_back(static_cast<uint32_t>(std::stoul(traps.substr(at + code.size(), 10))));
  return codes;
}

// Every event's notification arrived, in the order of the events; a master
// killed after passing one on and before its answer reached the subagent
// gets it again from the next master, so each death may add one.
void ExpectEveryInOrder(const std::vector<uint32_t>& traps, const std::vector<uint32_t>& events, uint64_t deaths,
                        const std::string& context) {
  size_t matched = 0;
  for (size_t t = 0; t < traps.size() && matched < events.size(); ++t)
    if (traps[t] == events[matched]) ++matched;
  EXPECT_EQ(matched, events.size()) << "every event's notification, in order\n" << context;
  EXPECT_LE(traps.size(), events.size() + deaths) << "at most one sent again a master's death\n" << context;
}

// The codes of the events the agent reported to its local log, in order.
std::vector<uint32_t> LocalEventCodes(World& w) {
  const std::filesystem::path file = w.dir() / "events.jsonl";
  EXPECT_TRUE(w.Control("export-events " + file.string()).starts_with("ok"));
  std::vector<uint32_t> codes;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const json e = json::parse(line);
    if (e["machine"] == "") codes.push_back(static_cast<uint32_t>(std::stoul(e["id"].get<std::string>(), nullptr, 16)));
  }
  return codes;
}

json MachineState(World& w) {
  const std::filesystem::path file = w.dir() / "machine.json";
  if (!w.Control("export-machine " + file.string()).starts_with("ok")) return json();
  std::ifstream in(file);
  return json::parse(in);
}

// The default machine with its shutdown command file running `ms`.
std::filesystem::path MachineWithCommandFile(const std::filesystem::path& dir, uint64_t ms) {
  std::ifstream in(std::string(MVX_MACHINES_DIR) + "/default.json");
  json machine = json::parse(in);
  machine["files"]["C:\\WINNT\\system32\\prepare.cmd"]["runs_ms"] = ms;
  const std::filesystem::path file = dir / ("machine-" + std::to_string(ms) + ".json");
  std::ofstream(file) << machine.dump();
  return file;
}

// A station that waits one second for an answer and never asks again: it
// sees exactly the one answer the master gives in its own time-out.
constexpr Client::Patience kOneSecondStation{1000ms, 0};

struct RestartCase {
  const char* name;
  int32_t code;
  uint64_t commandFileMs;  // how long the shutdown command file runs
  double speed;            // virtual time to wall time
  uint32_t forcedEnd;      // the event of a command file ended at 30 s, or 0
};

class SnmpRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(SnmpRestart, IsAnsweredAtOnceCarriedOutOnceAndWalksGoOn) {
  REQUIRE_NET_SNMP();
  const RestartCase& c = GetParam();
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("mvxsnmp-restart-" + std::to_string(getpid()) + "-" + c.name);
  std::filesystem::create_directories(scratch);
  const std::filesystem::path machine = MachineWithCommandFile(scratch, c.commandFileMs);
  World w({"--machine", machine.string(), "--speed", std::to_string(c.speed)});
  ASSERT_TRUE(w.ok()) << w.error();
  Client station(w.port(), w.admin(), kOneSecondStation);
  Client reader(w.port(), "public");
  Walk before;
  ASSERT_TRUE(reader.WalkAll(Root(), &before));

  const auto sent = Clock::now();
  EXPECT_EQ(station.Set({{Restart(), ASN_INTEGER, c.code, {}}}), SNMP_ERR_NOERROR)
      << "answered within the master's time-out, the restart under way";
  const auto answered = Clock::now();
  EXPECT_LT(answered - sent, 1s);

  // The command file runs on the agent's thread: reads are served, and a SET
  // that cannot begin is withdrawn, never carried out later.
  const auto fileEnds = sent + std::chrono::milliseconds(static_cast<int64_t>(
                                   static_cast<double>(std::min<uint64_t>(c.commandFileMs, 30000)) / c.speed));
  int walks = 0;
  bool refusedWhileBusy = false;
  while (Clock::now() + 1s < fileEnds) {
    Walk during;
    EXPECT_TRUE(reader.WalkAll(Root(), &during)) << "a walk while the command file runs";
    EXPECT_EQ(during.size(), before.size());
    ++walks;
    if (!refusedWhileBusy) {
      EXPECT_EQ(station.Set({{Column("mvxSystemBoardFormFactor"), ASN_INTEGER, 5, {}}}),
                SNMP_ERR_RESOURCEUNAVAILABLE);
      refusedWhileBusy = true;
    }
  }
  EXPECT_GT(walks, 0);
  EXPECT_TRUE(refusedWhileBusy);

  // Once the agent is done: one command file, one shutdown request.
  const json state = MachineState(w);
  ASSERT_TRUE(state.is_object()) << w.SubagentOutput();
  ASSERT_EQ(state["processes"].size(), 1u) << state["processes"].dump();
  EXPECT_EQ(state["processes"][0]["ended"], c.forcedEnd != 0 ? "terminated" : "exited");
  ASSERT_TRUE(state["shutdown"].is_object()) << "the restart was requested";
  EXPECT_TRUE(state["shutdown"]["reboot"].get<bool>());
  Got got;
  ASSERT_EQ(reader.Get(Column("mvxSystemBoardFormFactor"), &got), 0);
  EXPECT_NE(got.integer, 5) << "the SET withdrawn while the agent was busy was never carried out";
  if (c.forcedEnd != 0) {
    EXPECT_TRUE(Eventually(
        [&] {
          const std::vector<uint32_t> codes = TrapCodes(w.Traps());
          return std::count(codes.begin(), codes.end(), c.forcedEnd) >= 1;
        },
        10s))
        << "the command file's forced end arrives as its notification:\n" << w.Traps();
  }
  Walk after;
  EXPECT_TRUE(reader.WalkAll(Root(), &after));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
  std::filesystem::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SnmpRestart,
    ::testing::Values(RestartCase{"BootVariableDefaultMachine", mvx::kRebootCodeBootVariable, 5000, 1.0, 0},
                      RestartCase{"CmosDefaultMachine", mvx::kRebootCodeCmos, 5000, 1.0, 0},
                      RestartCase{"BootVariableLongCommandFile", mvx::kRebootCodeBootVariable, 40000, 3.0,
                                  mvx::evt::kCommandFileTimeout},
                      RestartCase{"CmosLongCommandFile", mvx::kRebootCodeCmos, 40000, 3.0,
                                  mvx::evt::kCommandFileTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

// A SET limit past the master's time-out makes every answer late: the
// master gives up, asks again, and is killed in the middle of one. The
// subagent survives all of it, serves the master that comes back, and ends
// cleanly.
TEST(SnmpMaster, ALateAnswerAndAnAbandonedRequestNeverEndTheSubagent) {
  REQUIRE_NET_SNMP();
  World w({"--set-limit", "3000"}, "agentxTimeout 1\nagentxRetries 1\n");
  ASSERT_TRUE(w.ok()) << w.error();
  Client station(w.port(), w.admin(), {5000ms, 0});
  // Late: whatever the station is told, nothing of the subagent breaks.
  station.Set({{Restart(), ASN_INTEGER, mvx::kRebootCodeCmos, {}}});
  EXPECT_TRUE(Eventually([&] { return w.SubtreeAnswers(); }, 60s)) << w.SubagentOutput();
  // Abandoned: the master dies while the subagent holds its request.
  std::thread set([&] { station.Set({{Column("mvxThermalThermalMode"), ASN_INTEGER, 3, {}}}); });
  std::this_thread::sleep_for(300ms);
  w.KillMaster();
  set.join();
  ASSERT_TRUE(w.StartMaster().has_value());
  EXPECT_TRUE(Eventually([&] { return w.SubtreeAnswers(); }, 60s)) << w.SubagentOutput();
  Walk walk;
  Client reader(w.port(), "public");
  EXPECT_TRUE(reader.WalkAll(Root(), &walk));
  EXPECT_GT(walk.size(), 500u);
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

// Events the agent reports, told apart by their codes: a bad control
// command and a SET of a type the agent does not know.
const char* EventCommand(size_t i) {
  // An irregular mix, so that a reordering shows.
  return (i * 7 + i / 3) % 5 < 2 ? "control 99" : "set 999 int:1";
}
uint32_t EventCode(size_t i) {
  return std::string(EventCommand(i)) == "control 99" ? mvx::evt::kBadCommand : mvx::evt::kSetUnknownType;
}

TEST(SnmpMaster, KilledFiveTimesItIsServedWithinTwoSecondsAndGetsEveryNotificationInOrder) {
  REQUIRE_NET_SNMP();
  World w;
  ASSERT_TRUE(w.ok()) << w.error();
  std::vector<uint32_t> raised;
  size_t next = 0;
  auto raise = [&](size_t n) {
    for (size_t i = 0; i < n; ++i, ++next) {
      EXPECT_TRUE(w.Control(EventCommand(next)).starts_with("result")) << EventCommand(next) << "\n" << w.SubagentOutput();
      raised.push_back(EventCode(next));
    }
  };
  raise(2);
  for (int round = 0; round < 5; ++round) {
    w.KillMaster();
    std::this_thread::sleep_for(100ms);
    raise(3);  // while it is away
    const std::optional<Clock::time_point> back = w.StartMaster();
    ASSERT_TRUE(back.has_value()) << "round " << round;
    ASSERT_TRUE(Eventually([&] { return w.SubtreeAnswers(); }, 10s)) << "round " << round;
    EXPECT_LT(Clock::now() - *back, 2s) << "round " << round << ": served again after "
                                          << Seconds(Clock::now() - *back) << " s";
    raise(1);  // while it is there
  }
  EXPECT_EQ(LocalEventCodes(w), raised) << "the agent reported what was raised";
  EXPECT_TRUE(Eventually([&] { return TrapCodes(w.Traps()).size() >= raised.size(); }, 20s));
  ExpectEveryInOrder(TrapCodes(w.Traps()), raised, 5, w.SubagentOutput());
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

TEST(SnmpMaster, AFullQueueDropsTheOldestAndSaysHowMany) {
  REQUIRE_NET_SNMP();
  World w({"--queue", "3"});
  ASSERT_TRUE(w.ok()) << w.error();
  w.KillMaster();
  std::vector<uint32_t> raised;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(w.Control(EventCommand(i)).starts_with("result")) << w.SubagentOutput();
    raised.push_back(EventCode(i));
  }
  ASSERT_TRUE(w.StartMaster().has_value());
  ASSERT_TRUE(Eventually([&] { return w.SubtreeAnswers(); }, 10s));
  const std::vector<uint32_t> latest(raised.end() - 3, raised.end());
  EXPECT_TRUE(Eventually([&] { return TrapCodes(w.Traps()).size() >= 3; }, 20s));
  std::this_thread::sleep_for(500ms);  // nothing more comes
  EXPECT_EQ(TrapCodes(w.Traps()), latest);
  EXPECT_NE(w.SubagentOutput().find("2 notification(s) dropped, the oldest first"), std::string::npos)
      << w.SubagentOutput();
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

// The processor time of every thread of `pid` so far, from /proc: the
// scheduler's own count where it keeps one, else the clock ticks of stat.
std::chrono::nanoseconds ProcessCpu(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  uint64_t ns = 0;
  bool counted = false;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t run = 0;
    if (in >> run) {
      ns += run;
      counted = true;
    }
  }
  if (counted) return std::chrono::nanoseconds(ns);
  std::ifstream in(proc / "stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  uint64_t user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return std::chrono::nanoseconds((user + system) * 1'000'000'000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

// An idle subagent and an idle host on the real clock wake only for the
// agent's own timers (CsmMain every 10 s: 6 a minute; HlthMain waits in the
// driver for a health event) and, in mvxsnmp, the library's AgentX ping of
// the master (one a second). The budget: half a millisecond of processor
// time a wake-up, a minute's worth: 3 ms for mvxhost, 33 ms for mvxsnmp. A
// clock that ticks, or a loop that looks for work, costs far more.
TEST(SnmpIdle, ASubagentAndAHostOnTheRealClockUseNoCpuBetweenTheAgentsWakeUps) {
  REQUIRE_NET_SNMP();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the budget is the plain build's: a sanitizer's run-time costs processor time of its own";
#endif
  World w;
  ASSERT_TRUE(w.ok()) << w.error();
  const std::filesystem::path hostOut = w.dir() / "host.out";
  Process host({MVXHOST_EXE, "--clock", "real", "-c", "start; advance 100000"}, hostOut);
  ASSERT_TRUE(Eventually(
      [&] {
        std::ifstream in(hostOut);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("> advance 100000") != std::string::npos;
      },
      20s));
  std::this_thread::sleep_for(2s);  // past the start and its first passes
  constexpr auto kWindow = 60s;
  constexpr double kPerWakeUpMs = 0.5;
  constexpr int kAgentWakeUps = 6, kPings = 60;
  const auto subagentBefore = ProcessCpu(w.SubagentPid()), hostBefore = ProcessCpu(host.pid());
  std::this_thread::sleep_for(kWindow);
  const double subagentMs = std::chrono::duration<double, std::milli>(ProcessCpu(w.SubagentPid()) - subagentBefore).count();
  const double hostMs = std::chrono::duration<double, std::milli>(ProcessCpu(host.pid()) - hostBefore).count();
  EXPECT_LT(hostMs, kPerWakeUpMs * kAgentWakeUps) << "mvxhost used " << hostMs << " ms in a minute";
  EXPECT_LT(subagentMs, kPerWakeUpMs * (kAgentWakeUps + kPings)) << "mvxsnmp used " << subagentMs << " ms in a minute";
  std::cout << "processor time in a minute: mvxsnmp " << subagentMs << " ms, mvxhost " << hostMs << " ms\n";
  EXPECT_TRUE(w.SubtreeAnswers());
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

// Resident memory of `pid`, in KiB.
uint64_t ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

// Everything at once for a while, on the real clock sped up: walkers, a
// station setting three columns and reading each back, the agent's events,
// health events switching the thermal records, and the master killed and
// started again. Nothing is lost (every answered SET shows in the next read,
// every event reaches the trap receiver, in order), nothing crashes, and the
// subagent's resident memory stays flat. MVX_SNMP_SOAK_SECONDS sets the
// length (scripts/snmp-soak.sh runs it for hours).
TEST(SnmpSoak, WalkersSetsEventsAndMasterRestartsTogether) {
  REQUIRE_NET_SNMP();
  const char* length = std::getenv("MVX_SNMP_SOAK_SECONDS");
  const auto duration = std::chrono::seconds(length != nullptr ? std::stoll(length) : 90);
  const auto restartEvery = std::chrono::seconds(15);
  World w({"--speed", "30"});
  ASSERT_TRUE(w.ok()) << w.error();
  const auto start = Clock::now(), end = start + duration;
  std::atomic<bool> running{true};

  // Walkers: every walk that completes holds every value.
  Walk first;
  {
    Client c(w.port(), "public");
    ASSERT_TRUE(c.WalkAll(Root(), &first));
  }
  std::atomic<uint64_t> walks{0}, failedWalks{0}, shortWalks{0};
  std::vector<std::thread> walkers;
  for (int i = 0; i < 3; ++i)
    walkers.emplace_back([&, i] {
      Client c(w.port(), "public", {2000ms, 1});
      while (running) {
        Walk walk;
        if (!c.WalkAll(Root(), &walk, i % 2 == 0)) {
          ++failedWalks;
          std::this_thread::sleep_for(200ms);
          continue;
        }
        ++walks;
        if (walk.size() != first.size()) ++shortWalks;
      }
    });

  // A station: each SET it gets noError for shows in its next read.
  std::atomic<uint64_t> sets{0}, unanswered{0}, lostSets{0};
  std::string lostWhat;
  std::thread station([&] {
    // A station that gets no answer starts a session afresh: a restarted
    // master is a new SNMPv3 engine boot, which the old session's time
    // window does not know.
    std::optional<Client> c;
    c.emplace(w.port(), w.admin(), Client::Patience{2000ms, 0});
    for (uint64_t n = 0; running; ++n) {
      Client::Var var;
      if (n % 2 == 0) {
        var = {Column("mvxSystemBoardFormFactor"), ASN_INTEGER, static_cast<int64_t>(2 + n / 2 % 6), {}};
      } else {
        const std::string digits = std::to_string(5550000 + n);
        var = {Column("mvxCprPnmText"), ASN_OCTET_STR, 0, {digits.begin(), digits.end()}};
      }
      const int error = c->Set({var});
      if (error != SNMP_ERR_NOERROR) {
        ++unanswered;  // the master away, or the agent busy: never an effect claimed
        if (error < 0) c.emplace(w.port(), w.admin(), Client::Patience{2000ms, 0});
        std::this_thread::sleep_for(100ms);
        continue;
      }
      ++sets;
      Got got;
      while (running && c->Get(var.oid, &got) != 0) {
        c.emplace(w.port(), w.admin(), Client::Patience{2000ms, 0});
        std::this_thread::sleep_for(100ms);
      }
      const bool shows = var.type == ASN_INTEGER ? got.integer == var.integer : got.octets == var.octets;
      if (!shows && running) {
        ++lostSets;
        lostWhat = "SET " + std::to_string(n) + " does not show";
      }
    }
  });

  // The agent's events and health events, and the master's deaths.
  std::vector<uint32_t> raised;
  uint64_t restarts = 0, rssThird = 0, eventsAtThird = 0;
  auto nextRestart = start + restartEvery;
  for (size_t i = 0; Clock::now() < end; ++i) {
    EXPECT_TRUE(w.Control(EventCommand(i)).starts_with("result")) << w.SubagentOutput();
    raised.push_back(EventCode(i));
    EXPECT_EQ(w.Control(i % 2 ? "event" : "event fans=1 temp=1"), "ok");
    if (Clock::now() >= nextRestart) {
      w.KillMaster();
      std::this_thread::sleep_for(500ms);
      EXPECT_TRUE(w.StartMaster().has_value());
      ++restarts;
      nextRestart = Clock::now() + restartEvery;
    }
    if (rssThird == 0 && Clock::now() >= start + duration / 3) {
      rssThird = ResidentKiB(w.SubagentPid());
      eventsAtThird = raised.size();
    }
    std::this_thread::sleep_for(200ms);
  }
  running = false;
  for (std::thread& t : walkers) t.join();
  station.join();
  ASSERT_TRUE(Eventually([&] { return w.SubtreeAnswers(); }, 10s));
  const uint64_t rssEnd = ResidentKiB(w.SubagentPid());

  // Every local event's notification arrived, in order; a kill between the
  // master's forwarding and its answer may have sent one twice.
  const std::vector<uint32_t> events = LocalEventCodes(w);
  EXPECT_GE(events.size(), raised.size());
  EXPECT_TRUE(Eventually([&] { return TrapCodes(w.Traps()).size() >= events.size(); }, 30s));
  const std::vector<uint32_t> traps = TrapCodes(w.Traps());
  ExpectEveryInOrder(traps, events, restarts, "");

  EXPECT_GT(walks.load(), 0u);
  EXPECT_EQ(shortWalks.load(), 0u) << "every walk that completes holds every value";
  EXPECT_GT(sets.load(), 0u);
  EXPECT_EQ(lostSets.load(), 0u) << lostWhat;
  // The simulation keeps every event the agent reports (the events export
  // needs them all): a kilobyte each is allowed besides a megabyte. Under
  // AddressSanitizer, whose allocator holds freed blocks back for a while,
  // its leak check at the subagent's exit takes this one's place.
  const uint64_t allowedKiB = 1024 + (raised.size() - eventsAtThird);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(rssEnd, rssThird + allowedKiB) << "resident memory " << rssThird << " KiB at a third, " << rssEnd
                                           << " KiB at the end";
#else
  (void)allowedKiB;
#endif
  std::cout << "soak of " << duration.count() << " s: " << walks << " walks (" << failedWalks
            << " cut by the master's absence), " << sets << " SETs shown (" << unanswered
            << " unanswered), " << events.size() << " events and " << traps.size() << " notifications, "
            << restarts << " master restarts, resident memory " << rssThird << " KiB at a third, " << rssEnd
            << " KiB at the end\n";
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

}  // namespace
