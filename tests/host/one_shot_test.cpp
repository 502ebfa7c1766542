// mvxhost's one-shot commands on the real agent: the inventory of a gallery
// machine, the health table, and the monitoring plugin against the gallery's
// conditions and scripted faults, with its exit status, its one status line
// and its performance data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_run.h"

namespace {

using host_run::HostRun;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Machine(const std::string& name) { return std::string(MVX_SOURCE_DIR) + "/machines/" + name + ".json"; }

class OneShot : public HostRun {
 protected:
  Result Run(const std::string& machine, std::vector<std::string> args) const {
    std::vector<std::string> all = {"--library", MVX_AGENT_LIBRARY, "--machine", Machine(machine)};
    all.insert(all.end(), args.begin(), args.end());
    return Host(all);
  }
  static std::string FirstLine(const Result& r) { return r.lines.empty() ? "" : r.lines.front(); }
};

// Each case: a gallery machine, the arguments after it, the exit status, the
// start of the status line, and pieces it or the lines after it hold.
struct CheckCase {
  const char* name;
  const char* machine;
  std::vector<std::string> args;
  int status;
  const char* line;
  std::vector<std::string> holds;
};

TEST_F(OneShot, TheCheckGivesTheVerdictInItsStatusAndOneLine) {
  const CheckCase cases[] = {
      {"every object ok", "sit-modules", {"check"}, 0, "MVXHLTH OK: 5 objects ok; 3 not on this machine | ",
       {"'critical_entries'=0;;;0 'corrected_errors'=0;;;0 'fans_failed'=0;;;0;8", "\nfans: ok (0 of 8 fans failed"}},
      {"logs not marked OK", "corvina", {"check"}, 1, "MVXHLTH WARNING: health degraded, critical error log degraded (",
       {"corrected memory log degraded (", "'critical_entries'=", "\nFTPS: ok"}},
      {"the default machine: the logs, POST and ASR", "default", {"check"}, 1, "MVXHLTH WARNING: ",
       {"POST messages degraded (2 messages)", "ASR degraded", "\nthermal: ok"}},
      {"a fan fails", "sit-modules", {"check", "-c", "event fans=1; settle"}, 2, "MVXHLTH CRITICAL: health failed, fans failed (1 of 8 fans failed",
       {"'fans_failed'=1;;;0;8"}},
      {"the temperature", "sit-modules", {"check", "-c", "event temp=1; settle"}, 1, "MVXHLTH WARNING: health degraded, thermal degraded", {}},
      {"the temperature and the fan mended by the next event", "sit-modules",
       {"check", "-c", "event temp=1 fans=1; settle; event; settle; event; settle"}, 0, "MVXHLTH OK: ", {}},
      {"a new critical error entry", "sit-modules", {"check", "-c", "log critical 0 0123456789abcdef head; event crit=1; settle"},
       1, "MVXHLTH WARNING: ", {"critical error log degraded (1 of "}},
      {"only the objects asked for", "corvina", {"check", "--checks", "thermal,fans"}, 0,
       "MVXHLTH OK: 2 objects ok | 'fans_failed'=0;;;0;8", {}},
      {"an object the machine has not, asked for", "no-thermal", {"check", "--checks", "health,thermal"}, 3,
       "MVXHLTH UNKNOWN: thermal asked for, but not supported on this machine", {}},
      {"the same object left to the default", "no-thermal", {"check"}, 0, "MVXHLTH OK: ",
       {"not on this machine", "\nthermal: not checked, not supported"}},
      {"a warning threshold", "corvina", {"check", "--checks", "critical-log", "--warning", "critical_entries=10"}, 1,
       "MVXHLTH WARNING: critical error log degraded (2 of 2 entries", {"'critical_entries'=2;10;;0"}},
      {"a critical threshold past the count", "corvina", {"check", "--checks", "critical-log", "--critical", "critical_entries=1"}, 2,
       "MVXHLTH CRITICAL: critical error log degraded", {"critical_entries 2 outside 1", "'critical_entries'=2;;1;0"}},
      {"a threshold on what is not measured yet", "sit-modules", {"check", "--warning", "utilisation=90"}, 3,
       "MVXHLTH UNKNOWN: utilisation has a threshold but is not measured on this machine now", {}},
      {"a machine the agent does not run on", "isa-only", {"check"}, 3,
       "MVXHLTH UNKNOWN: the agent did not start on this machine (start result -1", {}},
      {"a threshold with a bad label", "corvina", {"check", "--warning", "temperature=50"}, 3,
       "MVXHLTH UNKNOWN: a threshold's label is one of", {}},
      {"a bad range", "corvina", {"check", "--critical", "fans_failed=2:1"}, 3, "MVXHLTH UNKNOWN: the range 2:1 starts after it ends", {}},
      {"an unknown check", "corvina", {"check", "--checks", "disks"}, 3, "MVXHLTH UNKNOWN: --checks: disks is no health object", {}},
      {"a scripted command that fails", "corvina", {"check", "-c", "log critical 99 0123456789abcdef"}, 3,
       "MVXHLTH UNKNOWN: -c:1: log critical 99 0123456789abcdef failed", {}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run(c.machine, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(FirstLine(r), StartsWith(c.line)) << r.out;
    for (const std::string& piece : c.holds) EXPECT_THAT(r.out, HasSubstr(piece)) << r.out;
    // Standard output holds the plugin's lines alone: the agent's own lines
    // go to standard error.
    EXPECT_THAT(r.out, Not(HasSubstr("###"))) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("\nresult "))) << r.out;
  }
}

TEST_F(OneShot, ACheckThatCannotBeginSaysUnknown) {
  // A machine file that cannot be read, a bad option: one UNKNOWN line, status 3.
  Result r = Host({"--library", MVX_AGENT_LIBRARY, "--machine", Path("none.json"), "check"});
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(FirstLine(r), StartsWith("MVXHLTH UNKNOWN: " + Path("none.json") + ": cannot be read")) << r.out;
  r = Host({"check", "--bogus"});
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(FirstLine(r), StartsWith("MVXHLTH UNKNOWN: unknown option --bogus")) << r.out;
  r = Host({"check", "--timeout", "0"});
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(FirstLine(r), StartsWith("MVXHLTH UNKNOWN: --timeout is")) << r.out;
  r = Host({"--machine", "check", "check", "--bogus"});
  EXPECT_EQ(r.status, 3) << "the word after --machine's value";
  // "check" as an option's value asks for no plugin.
  r = Host({"-c", "check", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("mvxhost: unknown option --bogus"));
}

// On the real clock: a run that outlasts --timeout is ended with UNKNOWN at
// its time, not when it would have ended.
TEST_F(OneShot, TheCheckEndsWithUnknownAtItsTimeout) {
  const auto start = std::chrono::steady_clock::now();
  const Result r = Run("sit-modules", {"check", "--timeout", "1", "-c", "advance 2000000000"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(FirstLine(r), "MVXHLTH UNKNOWN: no verdict within the timeout of 1 s") << r.out;
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 20);
}

// The timeout covers the verdict only: the agent's stop after it (its
// one-second grace, four seconds of the wall clock at a quarter speed) runs
// past --timeout, and the answer is still the verdict alone, with its status.
TEST_F(OneShot, TheCheckKeepsItsVerdictWhenTheStopOutlastsTheTimeout) {
  const auto start = std::chrono::steady_clock::now();
  const Result r = Run("sit-modules", {"--clock", "real", "--speed", "0.25", "check", "--timeout", "1"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(FirstLine(r), StartsWith("MVXHLTH OK: ")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("UNKNOWN"))) << r.out;
  EXPECT_GE(seconds, 2) << "the stop ran past the timeout";
  EXPECT_LT(seconds, 30);
}

TEST_F(OneShot, TheInventoryPrintsTheRecordsAndNothingElse) {
  // (The machine whose ROM holds a system information table: the agent
  // prints a line of its own there.)
  const Result all = Run("sit-modules", {"inventory"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\Cpu]"));
  EXPECT_THAT(all.out, HasSubstr("[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\System]"));
  EXPECT_THAT(all.out, Not(HasSubstr("Morvex\\Health")));
  EXPECT_THAT(all.out, Not(HasSubstr("> "))) << "no echo";
  EXPECT_THAT(all.out, Not(HasSubstr("result "))) << "no result lines";
  EXPECT_THAT(all.out, Not(HasSubstr("###"))) << "the agent's own lines go to standard error";
  EXPECT_THAT(all.err, HasSubstr("###"));

  // A group by its short name, in any case.
  const Result cpu = Run("corvina", {"inventory", "cpu", "--quiet"});
  EXPECT_EQ(cpu.status, 0) << cpu.err;
  EXPECT_THAT(cpu.out, StartsWith("  [HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\Cpu]\n"));
  EXPECT_THAT(cpu.out, HasSubstr("      cpuSpeed  50\n"));
  EXPECT_EQ(cpu.err, "") << "--quiet keeps the agent's own lines back";

  // A name several keys end with: each is listed.
  const Result many = Run("corvina", {"inventory", "Component"});
  EXPECT_EQ(many.status, 1);
  EXPECT_THAT(many.err, HasSubstr("Component names "));
  EXPECT_THAT(many.err, HasSubstr(" Std_Equip\\Component"));
  EXPECT_THAT(many.err, HasSubstr(" System\\Component"));
  const Result none = Run("corvina", {"inventory", "Disks"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("no key Disks"));
}

TEST_F(OneShot, TheInventoryAsJsonIsQueriedByFieldName) {
  const Result r = Run("corvina", {"inventory", "Cpu", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 1u) << r.out;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["schema"], 2);
  const nlohmann::json& cpu = doc["keys"][0]["values"][0];
  EXPECT_EQ(cpu["record"], "Cpu");
  EXPECT_EQ(cpu["fields"]["cpuSpeed"], 50);
  EXPECT_EQ(cpu["fields"]["cpuName"], "80486");
  // A coded field: the number, and its word beside it.
  EXPECT_TRUE(cpu["fields"]["cpuStatus"].is_number());
  EXPECT_TRUE(cpu["fields"]["cpuStatus_word"].is_string());
}

// In a script too: show takes a key's last part; --quiet keeps the answers
// and the errors alone.
TEST_F(OneShot, ShowTakesAShortNameAndQuietKeepsTheAnswers) {
  const Result r = Host({"--library", MVX_AGENT_LIBRARY, "--quiet", "-c", "start; show cpu; show component; stop"});
  EXPECT_EQ(r.status, 1) << "a show that names several keys fails";
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front(), "  [HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\Cpu]");
  EXPECT_THAT(r.out, Not(HasSubstr("> "))) << "no echo";
  EXPECT_THAT(r.out, Not(HasSubstr("result 0"))) << "no success lines";
  EXPECT_THAT(r.out, Not(HasSubstr("ok 1 key"))) << "no success lines";
  EXPECT_EQ(r.lines.back(),
            "error: component names 3 keys; give more of the path: Health\\Component Std_Equip\\Component "
            "System\\Component");
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("###"))) << "no lines of the agent's own";
}

TEST_F(OneShot, TheHealthTableAndItsJson) {
  const Result table = Run("default", {"health"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(FirstLine(table), "health of the machine: WARNING");
  EXPECT_THAT(table.out, HasSubstr("\n  ASR                   WARNING   degraded\n"));
  EXPECT_THAT(table.out, HasSubstr("\n  fans                  OK        ok (0 of 8 fans failed; processor fans ok)\n"));
  const Result json = Run("sit-modules", {"health", "--json", "-c", "event fans=1; settle"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["state"], "CRITICAL");
  EXPECT_EQ(doc["status"], 2);
  bool fans = false;
  for (const nlohmann::json& o : doc["objects"])
    if (o["name"] == "fans") fans = o["state"] == "CRITICAL";
  EXPECT_TRUE(fans) << doc.dump();
}

}  // namespace
