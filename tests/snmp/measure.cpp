// snmp_measure: the figures of docs/snmp.md. Full walks of the default and
// the maximal machine (GETBULK and GETNEXT), each beside snmpd walking a
// subtree of its own of similar size in the same run, with the processor
// time of both processes and the goals' verdicts; then the round trip of one
// SET and the subagent's processor time while idle. Each figure is the
// median of several runs, with the lowest and highest. Exits 1 when a walk
// goal is missed.
//
//   snmp_measure MAXIMAL-MACHINE-FILE [--walks]    (--walks: the walks alone)
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <iostream>
#include <thread>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmp/mib_model.h"
#include "snmp_world.h"

namespace {

using namespace snmptest;
using Clock = std::chrono::steady_clock;
using Oid = std::vector<uint32_t>;

struct Spread {
  // The middle, smallest and largest value of one series, in whatever unit the caller measured.
  double median, low, high;
};

// Works on its own copy, so the sort leaves the caller's series in run order. The series must not
// be empty. With the 7 rates of a walk the median is v[3], the true middle; with the 60 SET times
// it is v[30], the upper of the two middle values.
Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void Print(const std::string& what, const Spread& s, const char* unit) {
  std::printf("%-44s %10.1f %s  (%.1f to %.1f, %s)\n", what.c_str(), s.median, unit, s.low, s.high, "median, range");
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// snmpd's own subtrees; each walk of ours is set beside the one nearest to it
// in size.
struct Subtree {
  const char* name;
  Oid oid;
};
const Subtree kMasterSubtrees[] = {
    {"mib-2", {1, 3, 6, 1, 2, 1}},           {"host", {1, 3, 6, 1, 2, 1, 25}},
    {"interfaces", {1, 3, 6, 1, 2, 1, 2}},   {"ip", {1, 3, 6, 1, 2, 1, 4}},
    {"snmpModules", {1, 3, 6, 1, 6, 3}},     {"ucdavis", {1, 3, 6, 1, 4, 1, 2021}},
    {"system", {1, 3, 6, 1, 2, 1, 1}},
};

double CpuSeconds(pid_t pid);

// Walks of one subtree, repeated until they took at least `least` of wall
// time, with the processor time both processes spent meanwhile.
struct Batch {
  double wall = 0, master = 0, subagent = 0;
  uint64_t values = 0;
  uint32_t walks = 0;
  double UsPerValue() const { return 1e6 * wall / static_cast<double>(values); }
  double MsPerWalk(double cpu) const { return 1e3 * cpu / walks; }
};

Batch Walks(World& w, Client& client, const Oid& root, bool bulk, double least) {
  Batch b;
  const double master = CpuSeconds(w.MasterPid()), subagent = CpuSeconds(w.SubagentPid());
  const auto start = Clock::now();
  do {
    Walk walk;
    if (!client.WalkAll(root, &walk, bulk) || walk.empty()) {
      std::cerr << "a walk failed\n";
      std::exit(1);
    }
    b.values += walk.size();
    ++b.walks;
  } while (Seconds(Clock::now() - start) < least);
  b.wall = Seconds(Clock::now() - start);
  b.master = CpuSeconds(w.MasterPid()) - master;
  b.subagent = CpuSeconds(w.SubagentPid()) - subagent;
  return b;
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// "median (lowest-highest, spread%)".
std::string Figure(const std::vector<double>& v, const char* format) {
  const Spread s = Of(v);
  char median[32], low[32], high[32], out[128];
  std::snprintf(median, sizeof median, format, s.median);
  std::snprintf(low, sizeof low, format, s.low);
  std::snprintf(high, sizeof high, format, s.high);
  std::snprintf(out, sizeof out, "%s (%s-%s, %.0f%%)", median, low, high,
                s.median != 0 ? 100 * (s.high - s.low) / s.median : 0.0);
  return out;
}

constexpr int kWalkRepetitions = 5;
constexpr double kBatchSeconds = 0.3;
// Goals: a value of ours within 2x the time of one of snmpd's own, and the
// subagent's processor time per walk no more than the master's in the same
// walk.
constexpr double kPerValueGoal = 2;
constexpr double kSubagentCpuGoal = 1;

// Walks of the module's subtree and of snmpd's nearest subtree of its own,
// interleaved in one run (GETBULK, then GETNEXT, in each repetition). False
// when a goal is missed.
bool CompareWalks(const std::string& name, const std::vector<std::string>& machine) {
  std::vector<std::string> args = {"--clock", "manual"};
  args.insert(args.end(), machine.begin(), machine.end());
  World w(args);
  if (!w.ok()) {
    std::cerr << w.error() << "\n";
    std::exit(1);
  }
  Client reader(w.port(), "public");
  Walk ours;
  if (!reader.WalkAll(Root(), &ours)) std::exit(1);
  const Subtree* theirs = nullptr;
  size_t theirCount = 0;
  for (const Subtree& t : kMasterSubtrees) {
    Walk walk;
    if (!reader.WalkAll(t.oid, &walk) || walk.empty()) continue;
    const auto distance = [&](size_t n) { return std::abs(std::log(static_cast<double>(n) / ours.size())); };
    if (theirs == nullptr || distance(walk.size()) < distance(theirCount)) {
      theirs = &t;
      theirCount = walk.size();
    }
  }
  if (theirs == nullptr) {
    std::cerr << "snmpd serves none of its own subtrees\n";
    std::exit(1);
  }
  std::printf("\n%s: %zu values; snmpd's %s: %zu values (load %s)\n", name.c_str(), ours.size(), theirs->name,
              theirCount, Load().c_str());
  bool ok = true;
  for (const bool bulk : {true, false}) {
    std::vector<double> ourUs, theirUs, ratio, subagentMs, masterMs, ownMasterMs, cpuRatio;
    std::vector<double> ourCpuUs, theirCpuUs;
    for (int r = 0; r < kWalkRepetitions; ++r) {
      const Batch a = Walks(w, reader, Root(), bulk, kBatchSeconds);
      const Batch b = Walks(w, reader, theirs->oid, bulk, kBatchSeconds);
      ourUs.push_back(a.UsPerValue());
      theirUs.push_back(b.UsPerValue());
      ratio.push_back(a.UsPerValue() / b.UsPerValue());
      subagentMs.push_back(a.MsPerWalk(a.subagent));
      masterMs.push_back(a.MsPerWalk(a.master));
      ownMasterMs.push_back(b.MsPerWalk(b.master));
      cpuRatio.push_back(a.master > 0 ? a.subagent / a.master : a.subagent > 0 ? 1e9 : 0);
      ourCpuUs.push_back(1e6 * (a.master + a.subagent) / static_cast<double>(a.values));
      theirCpuUs.push_back(1e6 * b.master / static_cast<double>(b.values));
    }
    const bool perValue = Of(ratio).median <= kPerValueGoal;
    const bool cpu = Of(cpuRatio).median <= kSubagentCpuGoal;
    ok = ok && perValue && cpu;
    const char* how = bulk ? "GETBULK" : "GETNEXT";
    std::printf("  %s, %d repetitions, each walks for at least %.1f s:\n", how, kWalkRepetitions, kBatchSeconds);
    std::printf("    wall per value: ours %s us, snmpd's own %s us, ratio %s  goal <= %.0fx  %s\n",
                Figure(ourUs, "%.1f").c_str(), Figure(theirUs, "%.1f").c_str(), Figure(ratio, "%.2fx").c_str(),
                kPerValueGoal, perValue ? "met" : "MISSED");
    std::printf("    processor per walk of ours: subagent %s ms, snmpd %s ms, subagent / snmpd %s  goal <= %.0fx  %s\n",
                Figure(subagentMs, "%.1f").c_str(), Figure(masterMs, "%.1f").c_str(), Figure(cpuRatio, "%.2fx").c_str(),
                kSubagentCpuGoal, cpu ? "met" : "MISSED");
    std::printf("    processor per value: ours (both processes) %s us, snmpd's own walk %s us; "
                "snmpd per walk of its own %s ms\n",
                Figure(ourCpuUs, "%.1f").c_str(), Figure(theirCpuUs, "%.1f").c_str(),
                Figure(ownMasterMs, "%.1f").c_str());
  }
  std::printf("  (load at the end %s)\n", Load().c_str());
  return ok;
}

void SetRoundTrip() {
  World w({"--clock", "manual"});
  Client admin(w.port(), w.admin());
  Oid formFactor;
  for (const mvxsnmp::Group& g : mvxsnmp::TheMib().groups)
    for (const mvxsnmp::Column& c : g.columns)
      if (c.name == "mvxSystemBoardFormFactor") {
        formFactor = Root();
        // The trailing 0 is the instance of a scalar, the part that follows the group and column
        // numbers.
        formFactor.insert(formFactor.end(), {1, g.number, c.number, 0});
      }
  std::vector<double> ms;
  for (int i = 0; i < 60; ++i) {
    const auto start = Clock::now();
    // The value alternates between 5 and 6, so each SET after the first differs from the one
    // before it and has a real change to make.
    if (admin.Set({{formFactor, ASN_INTEGER, 5 + i % 2, {}}}) != 0) std::exit(1);
    ms.push_back(1000 * Seconds(Clock::now() - start));
  }
  Print("SET round trip (SNMPv3 authPriv, form factor)", Of(ms), "ms");
}

// Sums user and system time of the whole process, in seconds since it started; callers subtract
// two readings.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in field 2 is in parentheses and may itself hold spaces or a parenthesis.
  // Cutting after the last one, plus the space, makes the next word field 3, which is why the loop
  // counts from 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// With the real clock the agent's threads run their periods; with the manual
// clock only the subagent's own loop runs.
void IdleCpu(const char* clock) {
  World w({"--clock", clock});
  // Keeps the work of starting up out of the first window.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> percent;
  for (int window = 0; window < 5; ++window) {
    const double before = CpuSeconds(w.SubagentPid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    // A share of one processor: 0.03 s used in a 6 s window is 0.5 %.
    percent.push_back(100 * (CpuSeconds(w.SubagentPid()) - before) / Seconds(Clock::now() - start));
  }
  Print(std::string("idle processor time, ") + clock + " clock (6 s windows)", Of(percent), "%");
}

}  // namespace

int main(int argc, char** argv) {
  const bool walksOnly = argc == 3 && std::string(argv[2]) == "--walks";
  if (argc != 2 && !walksOnly) {
    std::cerr << "usage: snmp_measure MAXIMAL-MACHINE-FILE [--walks]\n";
    return 2;
  }
  std::printf("Walks of the module's subtree beside snmpd's own (v2c, 40 repetitions a GETBULK; wall and\n"
              "processor time of both processes, medians of the repetitions, lowest-highest and spread)\n");
  bool ok = CompareWalks("default machine", {});
  ok = CompareWalks("maximal machine", {"--machine", argv[1]}) && ok;
  if (!walksOnly) {
    std::printf("\n");
    SetRoundTrip();
    IdleCpu("real");
    IdleCpu("manual");
  }
  std::printf("\n%s\n", ok ? "every walk goal met" : "a walk goal was missed");
  return ok ? 0 : 1;
}
