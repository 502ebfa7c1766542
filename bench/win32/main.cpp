// mvx_wine_bench: the agent's start-up and poll pass on the Windows build,
// measured under Wine. It loads mvxhlth.dll through its two exports and
// drives it as a host does, behind the real health driver and the machine
// process (tests/win32/with_driver.sh starts them; one machine a run), and
// sets each figure against its floor: the same values written through the
// same registry with the registry calls alone, in the same run.
//
//   mvx_wine_bench --library PATH [--machine NAME] [--repetitions N] [--passes N]
//                  [--goal X] [--report-only] [--marks]
//
// Wall time is the measure: the registry and every kernel object are served
// by the Wine server, another process, whose CPU time this process's clock
// does not see. The process's CPU time and the server's are printed beside
// it. Exit status 1 when the median pass misses the goal (--goal, 1.2 times
// its floor), unless --report-only; 2 when the run cannot be made.
// --marks puts a request the Wine server's trace shows (the open of a key
// "MvxBenchMark\WHAT") before and after the counted start, one pass more and
// one floor of each, and prints this process's thread ids, so that the
// server's requests can be told apart in its trace (bench/win32/server_trace.awk).
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/win32/call_count.h"
#include "bench/win32/clock.h"
#include "bench/win32/cpu_time.h"
#include "bench/win32/figures.h"
#include "bench/win32/machine_marks.h"
#include "bench/win32/store_image.h"
#include "health/subservice.h"
#include "host/win32/machine_link.h"

namespace {

using namespace winebench;

struct Options {
  std::string library;
  std::string machine = "default";
  int repetitions = 5;
  int passes = 10;  // passes in one repetition
  double goal = 1.2;
  bool reportOnly = false;
  bool marks = false;
};

bool gMarks = false;

CpuClock& Cpu() {
  static CpuClock clock("mvx_wine_bench.exe");
  return clock;
}

void Mark(const char* what) {
  if (!gMarks) return;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("MvxBenchMark\\") + what).c_str(), 0, KEY_READ, &key) ==
      ERROR_SUCCESS)
    RegCloseKey(key);
}

// This process's threads, as the server's trace names them.
void PrintThreads() {
  if (!gMarks) return;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::printf("threads of this process:");
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) std::printf(" %04lx", entry.th32ThreadID);
  std::printf("\n");
  CloseHandle(snapshot);
}

// ---- the agent and the machine ------------------------------------------------------

// The library's two exports, both looked up as a host does; the benchmarks
// drive the control export.
struct Agent {
  mvx::SubServiceControlFn control = nullptr;
  mvx::SubServiceSetDataFn setData = nullptr;
};

Agent Load(const std::string& path) {
  const HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) throw std::runtime_error("cannot load " + path);
  std::string why;
  if (!InstallCounters(module, &why)) throw std::runtime_error(why);
  Agent a;
  a.control = reinterpret_cast<mvx::SubServiceControlFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "SubServiceControl")));
  a.setData = reinterpret_cast<mvx::SubServiceSetDataFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "SubServiceSetData")));
  if (a.control == nullptr || a.setData == nullptr) throw std::runtime_error(path + " lacks the two exports");
  return a;
}

void Command(const Agent& a, uint32_t command) {
  const int32_t r = a.control(command, 0);
  if (r != 0) throw std::runtime_error("command " + std::to_string(command) + " returned " + std::to_string(r));
}

void Remove() {
  if (!RemoveStore()) throw std::runtime_error("cannot remove the store");
}

// ---- counts ------------------------------------------------------------------------

void PrintCounts(const char* what, const CallCounts& c, uint64_t requests) {
  uint64_t registry = 0, objects = 0, native = 0;
  for (size_t i = 0; i < kCallKinds; ++i) {
    const auto call = static_cast<Call>(i);
    if (call <= Call::RegCloseKey)
      registry += c[i];
    else if (call <= Call::NtClose)
      native += c[i];
    else
      objects += c[i];
  }
  std::printf("calls %s: registry %llu, native %llu, kernel objects %llu, driver requests %llu\n ", what,
              static_cast<unsigned long long>(registry), static_cast<unsigned long long>(native),
              static_cast<unsigned long long>(objects), static_cast<unsigned long long>(requests));
  for (size_t i = 0; i < kCallKinds; ++i)
    if (c[i] != 0) std::printf(" %s %llu", CallName(static_cast<Call>(i)), static_cast<unsigned long long>(c[i]));
  std::printf("\n");
}

// ---- the benchmarks ------------------------------------------------------------------

// The start command until the agent's threads are idle: the command has
// returned and the poll thread's first wait has reached the machine (the
// utilisation thread has only opened the driver and sleeps). The floor
// writes the store a start leaves into a registry without one, which is then
// removed so that the start finds none.
Figure StartUp(const Agent& a, const Options& o) {
  Remove();
  StartCounting(false);
  WaitMark before = Now();
  Mark("start-begin");
  Command(a, mvx::kCmdStart);
  WaitMark after = Waited(before.count + 1);
  Mark("start-end");
  const CallCounts counts = StopCounting(nullptr);
  PrintThreads();
  const StoreImage image = CaptureStore();
  Command(a, mvx::kCmdStop);
  Remove();
  Mark("start-floor-begin");
  WriteStore(image);
  Mark("start-floor-end");
  Remove();
  const uint64_t requests = after.requests - before.requests;
  PrintCounts("a start", counts, requests);

  Figure f;
  f.name = "StartUp/" + o.machine;
  f.floorValues = ValueCount(image);
  f.floorKeys = WrittenKeyCount(image);
  for (int r = 0; r < o.repetitions; ++r) {
    const CpuWatch floorCpu(Cpu());
    const int64_t floorStart = Ticks();
    WriteStore(image);
    const double floorUs = Us(Ticks() - floorStart);
    const CpuSpan floorSpan = floorCpu.Taken();
    Remove();

    before = Now();
    const DriverTime driverBefore = ReadDriverTime();
    const CpuWatch cpu(Cpu());
    const int64_t start = Ticks();
    Command(a, mvx::kCmdStart);
    const int64_t returned = Ticks();
    after = Waited(before.count + 1);
    const CpuSpan span = cpu.Taken();
    const DriverTime driverAfter = ReadDriverTime();
    // The requests, and the first wait's way to the machine.
    const double driverUs = Us(driverAfter.requestTicks - driverBefore.requestTicks) +
                            UsBetween(driverAfter.waitCalled, after.arrived);
    f.Add(Us(std::max(returned, after.arrived) - start), floorUs, driverUs, span, floorSpan);
    Command(a, mvx::kCmdStop);
    Remove();
  }
  return f;
}

// One health event until the poll thread's next wait reaches the machine:
// from the machine's answer to the wait to the next wait's arrival (the
// pass's last write, the health MibStats record, comes just before it). The
// floor rewrites, after each pass, the values that pass set, with the data
// they now hold.
Figure PollPass(const Agent& a, const Options& o) {
  Remove();
  WaitMark mark = Now();
  Command(a, mvx::kCmdStart);
  mark = Waited(mark.count + 1);

  StartCounting(true);
  Event();
  const WaitMark counted = Waited(mark.count + 1);
  std::vector<ValueSite> sites;
  const CallCounts counts = StopCounting(&sites);
  const uint64_t requests = counted.requests - mark.requests;
  PrintCounts("a pass", counts, requests);
  for (const ValueSite& s : sites)
    if (s.keyPath.empty()) throw std::runtime_error("a value was set in a key that cannot be named");
  const StoreImage shape = ReadValues(sites);
  mark = counted;
  if (gMarks) {
    // One pass more for the server's trace, without the naming of keys.
    Mark("pass-begin");
    Event();
    mark = Waited(mark.count + 1);
    Mark("pass-end");
    PrintThreads();
    const StoreImage traced = ReadValues(sites);
    Mark("pass-floor-begin");
    WriteStore(traced);
    Mark("pass-floor-end");
  }
  std::printf("a pass sets %zu values (%llu distinct) and makes %llu driver requests, its wait included\n",
              sites.size(), static_cast<unsigned long long>(ValueCount(shape)),
              static_cast<unsigned long long>(requests));

  Figure f;
  f.name = "PollPass/" + o.machine;
  f.floorValues = ValueCount(shape);
  f.floorKeys = WrittenKeyCount(shape);
  for (int r = 0; r < o.repetitions; ++r) {
    double agentUs = 0, floorUs = 0, driverUs = 0;
    CpuSpan agentCpu{0, 0}, floorCpu{0, 0};
    for (int p = 0; p < o.passes; ++p) {
      const DriverTime driverBefore = ReadDriverTime();
      const CpuWatch cpu(Cpu());
      Event();
      const WaitMark next = Waited(mark.count + 1);
      const CpuSpan span = cpu.Taken();
      const DriverTime driverAfter = ReadDriverTime();
      agentUs += Us(next.arrived - next.answered);
      // The requests, the event's way from the machine to the poll thread
      // and the next wait's way to the machine.
      driverUs += Us(driverAfter.requestTicks - driverBefore.requestTicks) +
                  UsBetween(next.answered, driverAfter.waitReturned) + UsBetween(driverAfter.waitCalled, next.arrived);
      mark = next;

      const StoreImage now = ReadValues(sites);
      const CpuWatch floorWatch(Cpu());
      const int64_t floorStart = Ticks();
      WriteStore(now);
      floorUs += Us(Ticks() - floorStart);
      const CpuSpan floorSpan = floorWatch.Taken();
      Accumulate(&agentCpu, span);
      Accumulate(&floorCpu, floorSpan);
    }
    const double n = o.passes;
    f.Add(agentUs / n, floorUs / n, driverUs / n, Divided(agentCpu, n), Divided(floorCpu, n));
  }
  Command(a, mvx::kCmdStop);
  Remove();
  return f;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--library" && more)
      o->library = argv[++i];
    else if (arg == "--machine" && more)
      o->machine = argv[++i];
    else if (arg == "--repetitions" && more)
      o->repetitions = std::atoi(argv[++i]);
    else if (arg == "--passes" && more)
      o->passes = std::atoi(argv[++i]);
    else if (arg == "--goal" && more)
      o->goal = std::atof(argv[++i]);
    else if (arg == "--report-only")
      o->reportOnly = true;
    else if (arg == "--marks")
      o->marks = true;
    else
      return false;
  }
  return !o->library.empty() && o->repetitions >= 1 && o->passes >= 1 && o->goal > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: mvx_wine_bench --library PATH [--machine NAME] [--repetitions N] [--passes N] "
                 "[--goal X] [--report-only] [--marks]\n");
    return 2;
  }
  gMarks = o.marks;
  try {
    const Agent agent = Load(o.library);
    if (!mvxhost::win32::MachineServed()) throw std::runtime_error("no machine process serves the driver");
    std::printf("machine %s: %d repetitions, %d passes each; wall time (the performance counter) is the measure, "
                "as the Wine server, another process, serves every registry call; CPU time of this process %s "
                "and of the Wine server %s\n",
                o.machine.c_str(), o.repetitions, o.passes, Cpu().KnowsProcess() ? "known" : "not known",
                Cpu().KnowsServer() ? "known" : "not known");
    const Relay relay = MeasureRelay();
    std::printf("a driver request through the driver and the machine process: %.1f us (median of 200): "
                "%.1f us to the machine, %.1f us in it, %.1f us back; the machine's control pipe: %.1f us\n",
                relay.requestUs, relay.inboundUs, relay.machineUs, relay.outboundUs, relay.controlUs);
    const Figure start = StartUp(agent, o);
    const Figure pass = PollPass(agent, o);
    start.Print();
    pass.Print();
    const bool met = pass.ratio.Median() <= o.goal;
    std::printf("pass goal %.2fx of its floor: %s (median %.2fx)\n", o.goal, met ? "met" : "missed",
                pass.ratio.Median());
    std::fflush(stdout);
    return met || o.reportOnly ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mvx_wine_bench: %s\n", e.what());
    return 2;
  }
}
