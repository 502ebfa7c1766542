// The agent's benchmarks, each through the two exports on a fresh simulated
// world with the manual clock, as the host drives the library:
//
//   StartUp/...   the start command until every agent thread is blocked
//   PollPass/...  one health event reporting a new entry in each log, until
//                 the poll thread waits again
//   QuietPass/... the same for an event that brings no new entry
//   Set/TYPE      one SET request of each type, the poll thread held at the gate
//   Idle/hour     a simulated hour without events
//
// Every figure but the idle one comes with its floor, measured in the same
// iteration: the values the stretch wrote, written again with the registry
// calls alone on the same simulated registry (see harness.h), in the state
// the agent meets them: the same registry, warmed by the same writes, and the
// same heap. Cost is CPU time; the counters are per iteration: platform calls of the agent
// (allocations, registry calls, registry set calls, driver requests) and of
// the floor.
#include "bench/agent_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/instructions.h"
#include "bench/log_feed.h"
#include "health/set_table.h"
#include "health/subservice.h"
#include "hlthif/hlthreq.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "tests/support/agent_scenario.h"

namespace mvxbench {
namespace {

using mvxtest::Scenario;

// A simulated hour, in virtual milliseconds.
constexpr uint64_t kHourMs = 3'600'000;

// Wall and CPU time of one stretch, and the part of the CPU time that went
// to the hand-over between threads.
struct Span {
  double wall = 0;
  double cpu = 0;
  double handover = 0;
  std::optional<uint64_t> instructions;  // where the CPU's counters can be read
};

// The stretch's figures; `whose` ("agent" or "floor") labels its
// instructions under callgrind.
Span Taken(const Stopwatch& watch, const std::string& benchmark, const char* whose) {
  Span span{watch.Seconds(), watch.CpuSeconds(), watch.HandoverSeconds(), watch.Instructions()};
  EndCountedStretch(benchmark + "|" + whose);
  return span;
}

// Sums over the iterations of one benchmark, reported per iteration.
struct Figures {
  Span agent, floor;
  Calls calls;
  uint64_t floorValues = 0;
  uint64_t iterations = 0;
  // Instructions of the agent and of the floor, while every iteration had them.
  bool instructionsCounted = true;
  uint64_t agentInstructions = 0, floorInstructions = 0;

  void Add(const Span& agentTime, const Span& floorTime, const Calls& c, uint64_t values) {
    if (agentTime.instructions && floorTime.instructions) {
      agentInstructions += *agentTime.instructions;
      floorInstructions += *floorTime.instructions;
    } else {
      instructionsCounted = false;
    }
    agent.wall += agentTime.wall;
    agent.cpu += agentTime.cpu;
    agent.handover += agentTime.handover;
    floor.wall += floorTime.wall;
    floor.cpu += floorTime.cpu;
    calls.allocations += c.allocations;
    calls.registry += c.registry;
    calls.registrySets += c.registrySets;
    calls.registryBytes += c.registryBytes;
    calls.deviceRequests += c.deviceRequests;
    calls.deviceOpens += c.deviceOpens;
    floorValues += values;
    ++iterations;
  }

  void Report(benchmark::State& state) const {
    if (iterations == 0) return;
    const double n = static_cast<double>(iterations);
    // The agent's own work: its CPU time less the hand-over's.
    const double own = std::max(agent.cpu - agent.handover, 0.0);
    state.counters[kCounterCpuUs] = agent.cpu / n * 1e6;
    state.counters[kCounterHandoverUs] = agent.handover / n * 1e6;
    state.counters[kCounterOwnUs] = own / n * 1e6;
    state.counters[kCounterFloorUs] = floor.cpu / n * 1e6;
    // A stretch that writes no record has no floor to compare with.
    if (floorValues > 0 && floor.cpu > 0) {
      state.counters[kCounterRatio] = own / floor.cpu;
      state.counters[kCounterCpuRatio] = agent.cpu / floor.cpu;
    }
    if (floorValues > 0 && floor.wall > 0) state.counters[kCounterWallRatio] = agent.wall / floor.wall;
    if (instructionsCounted) {
      state.counters[kCounterInstructions] = static_cast<double>(agentInstructions) / n;
      state.counters["floor_instr"] = static_cast<double>(floorInstructions) / n;
      if (floorValues > 0 && floorInstructions > 0)
        state.counters["x_floor_instr"] =
            static_cast<double>(agentInstructions) / static_cast<double>(floorInstructions);
    }
    state.counters[kCounterAllocations] = static_cast<double>(calls.allocations) / n;
    state.counters[kCounterRegistryCalls] = static_cast<double>(calls.registry) / n;
    state.counters[kCounterRegistrySets] = static_cast<double>(calls.registrySets) / n;
    state.counters[kCounterRegistryBytes] = static_cast<double>(calls.registryBytes) / n;
    state.counters["drv_requests"] = static_cast<double>(calls.deviceRequests) / n;
    state.counters["drv_opens"] = static_cast<double>(calls.deviceOpens) / n;
    // The floor makes one set call per value, one create and one close per key.
    state.counters["floor_sets"] = static_cast<double>(floorValues) / n;
  }
};

// Runs `body` and turns an exception into a benchmark error.
void Guarded(benchmark::State& state, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

bool ThreadRunning(const char* name) {
  for (const sim::ThreadInfo& t : sim::Threads())
    if (t.name == name && t.state != sim::ThreadState::Ended) return true;
  return false;
}

void Start(Scenario& s) {
  const int32_t r = s.Control(mvx::kCmdStart);
  if (r != 0) throw std::runtime_error("start failed: result " + std::to_string(r));
  if (!ThreadRunning("HlthMain")) throw std::runtime_error("start left no poll thread");
}

// ---- start-up ------------------------------------------------------------------

// Removes the store the floor wrote, so that the start finds none, as at
// power-on.
void RemoveStore() {
  if (plat::RegistryDeleteTree(plat::RegistryLocalMachine(), kStoreRoot) != plat::kErrorSuccess)
    throw std::runtime_error("cannot remove the floor's store");
}

// Start-up from a fresh world. The floor writes the store a start leaves
// into the same world before the agent starts, and is timed the second time:
// the first write warms the registry and the heap as the floor's own writes
// warm them for the start, so that floor and start meet the same state.
void BM_StartUp(benchmark::State& state, const std::string& name, const std::string& machineText) {
  Guarded(state, [&] {
    StoreImage image;
    {
      Scenario s(machineText);
      Start(s);
      image = CaptureStore();
      s.Control(mvx::kCmdStop);
    }
    Figures figures;
    for (auto _ : state) {
      Scenario s(machineText);
      WriteStore(image);
      RemoveStore();
      const Stopwatch floorWatch;
      WriteStore(image);
      const Span floor = Taken(floorWatch, name, "floor");
      RemoveStore();

      const sim::CallCounters before = sim::Counters();
      const Stopwatch watch;
      Start(s);
      const Span agent = Taken(watch, name, "agent");
      const sim::CallCounters after = sim::Counters();
      state.SetIterationTime(agent.wall);
      figures.Add(agent, floor, CallsBetween(before, after), ValueCount(image));
      s.Control(mvx::kCmdStop);
    }
    state.counters["records"] = static_cast<double>(ValueCount(image));
    figures.Report(state);
  });
}

// ---- poll pass -------------------------------------------------------------------

// What arrives before each pass's health event.
enum class Arrival : uint8_t {
  NewEntries,  // a new entry in each log, reported by the event's counts
  Nothing,     // an event with no new entry: every record is written as it was
};

// One pass after another in one started agent. The floor rewrites, after
// each pass, the values that pass wrote, with the data they now hold.
void BM_PollPass(benchmark::State& state, const std::string& name, const std::string& machineText,
                 Arrival arrival) {
  Guarded(state, [&] {
    Scenario s(machineText);
    Start(s);
    LogFeed feed(s.Machine());
    const auto nextEvent = [&] {
      return arrival == Arrival::NewEntries ? feed.Arrive(s.Machine()) : mvx::HealthEventRecord{};
    };
    // The first pass brings the logs to the size every later pass meets.
    s.Event(nextEvent());
    const StoreImage storeBefore = CaptureStore();
    const sim::CallCounters warmBefore = sim::Counters();
    s.Event(nextEvent());
    const StoreImage shape =
        WrittenValues(storeBefore, CaptureStore(), warmBefore, sim::Counters());
    if (ValueCount(shape) == 0) throw std::runtime_error("the pass wrote nothing");

    Figures figures;
    for (auto _ : state) {
      const mvx::HealthEventRecord event = nextEvent();
      const sim::CallCounters before = sim::Counters();
      const Stopwatch watch;
      s.Event(event);
      const Span agent = Taken(watch, name, "agent");
      const sim::CallCounters after = sim::Counters();
      state.SetIterationTime(agent.wall);

      const StoreImage now = Refreshed(shape);
      const Stopwatch floorWatch;
      WriteStore(now);
      const Span floor = Taken(floorWatch, name, "floor");
      figures.Add(agent, floor, CallsBetween(before, after), ValueCount(now));
    }
    state.counters["records"] = static_cast<double>(ValueCount(shape));
    figures.Report(state);
    s.Control(mvx::kCmdStop);
  });
}

// ---- SET requests --------------------------------------------------------------------

// Each request on a fresh started agent, paused after one pass so that the
// poll thread waits at the gate and the request runs alone (the pass it
// asks for waits for continue). The floor writes, right after, the values
// the request wrote.
void BM_Set(benchmark::State& state, const std::string& name, const mvx::SetType& type) {
  Guarded(state, [&] {
    Figures figures;
    for (auto _ : state) {
      Scenario s(DefaultMachine());
      s.PrepareSetSample(type);
      Start(s);
      s.Control(mvx::kCmdPause);
      s.Event({});

      const StoreImage storeBefore = CaptureStore();
      const sim::CallCounters before = sim::Counters();
      const Stopwatch watch;
      const uint32_t r = s.SendSetSample(type);
      const Span agent = Taken(watch, name, "agent");
      const sim::CallCounters after = sim::Counters();
      state.SetIterationTime(agent.wall);
      if (r != mvx::kSetDone)
        throw std::runtime_error("the request was not carried out: result " + std::to_string(r));

      const StoreImage written = WrittenValues(storeBefore, CaptureStore(), before, after);
      const Stopwatch floorWatch;
      WriteStore(written);
      const Span floor = Taken(floorWatch, name, "floor");
      figures.Add(agent, floor, CallsBetween(before, after), ValueCount(written));
      // Released from the gate first, so that the stop ends the poll thread
      // where it waits rather than abruptly at the gate: an abruptly ended
      // thread stays parked for the rest of the process, and every parked
      // thread makes each later reading of the process's CPU clock dearer.
      s.Control(mvx::kCmdContinue);
      s.Control(mvx::kCmdStop);
    }
    figures.Report(state);
  });
}

// ---- idle --------------------------------------------------------------------------------

// A simulated hour with no event: the wake-ups of each agent thread, and the
// platform calls of the hour.
void BM_IdleHour(benchmark::State& state, const std::string& name) {
  Guarded(state, [&] {
    std::vector<ThreadWakeups> total;
    Calls calls;
    double cpu = 0;
    uint64_t iterations = 0;
    for (auto _ : state) {
      Scenario s(DefaultMachine());
      Start(s);
      const std::vector<sim::ThreadInfo> threadsBefore = sim::Threads();
      const sim::CallCounters before = sim::Counters();
      const Stopwatch watch;
      s.Advance(kHourMs);
      const Span hour = Taken(watch, name, "agent");
      state.SetIterationTime(hour.wall);
      cpu += hour.cpu;
      const sim::CallCounters after = sim::Counters();
      for (const ThreadWakeups& w : WakeupsBetween(threadsBefore, sim::Threads())) {
        auto it = std::find_if(total.begin(), total.end(),
                               [&](const ThreadWakeups& t) { return t.name == w.name; });
        if (it == total.end())
          total.push_back(w);
        else
          it->wakeups += w.wakeups;
      }
      const Calls made = CallsBetween(before, after);
      calls.allocations += made.allocations;
      calls.registry += made.registry;
      calls.deviceRequests += made.deviceRequests;
      ++iterations;
      s.Control(mvx::kCmdStop);
    }
    if (iterations == 0) return;
    const double n = static_cast<double>(iterations);
    for (const ThreadWakeups& w : total)
      state.counters[std::string(kCounterWakeupsPrefix) + w.name] = static_cast<double>(w.wakeups) / n;
    state.counters[kCounterCpuUs] = cpu / n * 1e6;
    state.counters["allocs"] = static_cast<double>(calls.allocations) / n;
    state.counters["reg_calls"] = static_cast<double>(calls.registry) / n;
    state.counters["drv_requests"] = static_cast<double>(calls.deviceRequests) / n;
  });
}

// Registers benchmark `name`, which `body` receives after its state, with
// manual timing in microseconds.
template <class Body, class... Args>
benchmark::internal::Benchmark* Register(const std::string& name, Body body, Args... args) {
  return benchmark::RegisterBenchmark(name.c_str(),
                                      [=](benchmark::State& state) { body(state, name, args...); })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

void RegisterBenchmarks() {
  Register("StartUp/default", BM_StartUp, DefaultMachine());
  Register("StartUp/maximal", BM_StartUp, MaximalMachine());
  for (uint32_t boards : kBoardCounts)
    Register("StartUp/boards:" + std::to_string(boards), BM_StartUp, MaximalWithBoards(boards));

  for (const auto& [kind, arrival] :
       {std::pair{"PollPass/", Arrival::NewEntries}, std::pair{"QuietPass/", Arrival::Nothing}}) {
    Register(std::string(kind) + "default", BM_PollPass, DefaultMachine(), arrival);
    Register(std::string(kind) + "maximal", BM_PollPass, MaximalMachine(), arrival);
  }
  for (uint32_t slots : kLogSlotCounts)
    Register("PollPass/logs:" + std::to_string(slots), BM_PollPass, MaximalWithLogSlots(slots),
             Arrival::NewEntries);

  // A SET request costs little next to the fresh start each one needs: a
  // fixed count keeps the run short.
  for (const mvx::SetType& type : mvx::kSetTypes)
    Register("Set/" + std::to_string(type.number), BM_Set, type)->Iterations(kSetIterations);

  Register("Idle/hour", BM_IdleHour)->Iterations(kIdleIterations)->Unit(benchmark::kMillisecond);
}

}  // namespace mvxbench
