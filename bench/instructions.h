// Instructions retired by the whole process, from the CPU's counters, where
// the kernel lets the process count them (perf_event_open with the kernel's
// own work left out). Unlike time they are nearly the same from run to run,
// so where they can be had the growth series are judged on them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mvxbench {

// Opens the counter for this thread and every thread created after it: call
// before the first agent thread is started. Returns false, with the reason
// in *why, when the counter cannot be had; Instructions() is then empty.
bool OpenInstructionCounter(std::string* why);

// Instructions retired so far by the process's threads counted (live and
// ended), or nothing when the counter is not open.
std::optional<uint64_t> Instructions();

// Under valgrind's callgrind, which counts every instruction of every
// thread the same way in every run whatever the machine is doing: a stretch
// begins with callgrind's counts zeroed and ends with them dumped under
// `label` ("BENCHMARK|agent" or "BENCHMARK|floor"), which
// scripts/bench.sh --instructions adds up. Outside valgrind both do nothing.
void BeginCountedStretch();
void EndCountedStretch(const std::string& label);

}  // namespace mvxbench
