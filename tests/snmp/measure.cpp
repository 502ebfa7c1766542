// snmp_measure: the figures of docs/snmp.md. A full walk of the default and
// the maximal machine (values per second, GETBULK and GETNEXT), the round
// trip of one SET, and the subagent's processor time while idle; each the
// median of several runs, with the lowest and highest.
//
//   snmp_measure MAXIMAL-MACHINE-FILE
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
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

void Walks(const std::string& name, const std::vector<std::string>& machine) {
  // With the manual clock the agent's periodic threads stay out of the timing. The machine
  // arguments follow, and an empty list leaves the subagent on its default machine.
  std::vector<std::string> args = {"--clock", "manual"};
  args.insert(args.end(), machine.begin(), machine.end());
  World w(args);
  if (!w.ok()) {
    std::cerr << w.error() << "\n";
    std::exit(1);
  }
  Client reader(w.port(), "public");
  for (const bool bulk : {true, false}) {
    std::vector<double> rates;
    size_t values = 0;
    for (int run = 0; run < 7; ++run) {
      Walk walk;
      const auto start = Clock::now();
      if (!reader.WalkAll(Root(), &walk, bulk)) std::exit(1);
      // Values divided by elapsed seconds: 1000 values in 0.5 s count as 2000 values/s.
      rates.push_back(static_cast<double>(walk.size()) / Seconds(Clock::now() - start));
      values = walk.size();
    }
    Print(name + ": full walk, " + std::to_string(values) + " values, " + (bulk ? "GETBULK" : "GETNEXT"),
          Of(rates), "values/s");
  }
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
  if (argc != 2) {
    std::cerr << "usage: snmp_measure MAXIMAL-MACHINE-FILE\n";
    return 2;
  }
  Walks("default machine", {});
  Walks("maximal machine", {"--machine", argv[1]});
  SetRoundTrip();
  IdleCpu("real");
  IdleCpu("manual");
  return 0;
}
