// The agent's benchmarks and the names the summary reads back.
#pragma once

#include <cstdint>

namespace mvxbench {

// Sizes at which growth is measured: configured EISA boards at start-up,
// slots of both error logs in a poll pass.
inline constexpr uint32_t kBoardCounts[] = {1, 2, 4, 8, 16};
inline constexpr uint32_t kLogSlotCounts[] = {16, 32, 64, 128, 255};

inline constexpr uint64_t kSetIterations = 150;
inline constexpr uint64_t kIdleIterations = 3;

// Counters: the agent's and the floor's CPU time per iteration, the figure as
// a multiple of its floor (the agent's own CPU time, without the hand-over
// between threads, which the budgets use; and wall time),
// and the wake-ups of a thread over the idle hour (prefix + name).
inline constexpr char kCounterCpuUs[] = "cpu_us";
inline constexpr char kCounterHandoverUs[] = "handover_us";  // of cpu_us, the hand-over's
inline constexpr char kCounterOwnUs[] = "own_us";            // cpu_us less the hand-over

inline constexpr char kCounterFloorUs[] = "floor_us";
inline constexpr char kCounterRatio[] = "x_floor";         // own_us / floor_us
inline constexpr char kCounterCpuRatio[] = "x_floor_cpu";  // cpu_us / floor_us: with the hand-over
inline constexpr char kCounterWallRatio[] = "x_floor_wall";
inline constexpr char kCounterWakeupsPrefix[] = "wake_";
// Platform calls per iteration: the same in every run, as the simulation is
// deterministic, so growth is judged on them.
inline constexpr char kCounterAllocations[] = "allocs";
inline constexpr char kCounterRegistryCalls[] = "reg_calls";
inline constexpr char kCounterRegistrySets[] = "reg_sets";
inline constexpr char kCounterRegistryBytes[] = "reg_bytes";
// Instructions retired per iteration, where the CPU's counters can be read:
// nearly as steady as the calls, so growth is judged on them too.
inline constexpr char kCounterInstructions[] = "instr";

// The utilisation thread, whose wake-ups are the only ones of an idle agent.
inline constexpr char kUtilisationThread[] = "CsmMain";

void RegisterBenchmarks();

}  // namespace mvxbench
