/*
 * Gives the targets their shared checks and a simulated world tied to the life of one object. A
 * target that runs the agent settles the world before it compares store and footprint, since a
 * thread still running could change both. A failed check ends in Fail, which aborts the process.
 */
#include "fuzz/fuzz_support.h"

#include "health/loadstate.h"
#include "platform/sim/clock_control.h"
#include "tests/reliability/store_check.h"

namespace mvxfuzz {

void CheckStore() {
  const std::vector<std::string> problems = mvxtest::StoreProblems();
  if (!problems.empty()) Fail(problems.front());
}

Footprint FootprintNow() { return {sim::HeapLiveBlocks(), sim::OpenHandles()}; }

void CheckFootprint(const Footprint& afterStart) {
  const Footprint now = FootprintNow();
  if (now.heapBlocks != afterStart.heapBlocks)
    Fail(std::to_string(now.heapBlocks) + " heap blocks live, " + std::to_string(afterStart.heapBlocks) +
         " after start");
  const sim::HandleCounts& a = afterStart.handles;
  const sim::HandleCounts& b = now.handles;
  // Kinds are compared one by one because totals can hide a leak: one event more and one key fewer
  // leave the sum unchanged.
  if (a.events != b.events || a.threads != b.threads || a.processes != b.processes ||
      a.devices != b.devices || a.keys != b.keys || a.files != b.files || a.eventSources != b.eventSources)
    Fail(std::to_string(b.total()) + " handles open, " + std::to_string(a.total()) + " after start");
}

MachineWorld::MachineWorld() {
  mvx::LoadState::ResetAll();
  machine::LoadError error;
  machine_ = machine::ParseMachine(machine::DefaultMachineText(), "default machine", &error);
  if (!machine_) Fail(error.Describe());
  machine_->PowerOn();
}

MachineWorld::~MachineWorld() {
  // The agent's threads must be blocked before the globals they use are put back.
  Settle();
  mvx::LoadState::ResetAll();
}

void MachineWorld::Settle() {
  const sim::SettleResult r = sim::Settle();
  if (!r.settled) Fail("agent thread never blocks: " + r.runnable.front());
}

}  // namespace mvxfuzz
