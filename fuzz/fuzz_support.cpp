#include "fuzz/fuzz_support.h"

#include "health/loadstate.h"
#include "platform/sim/clock_control.h"
#include "tests/reliability/store_check.h"

namespace mvxfuzz {

void CheckStore() {
  const std::vector<std::string> problems = mvxtest::StoreProblems();
  if (!problems.empty()) Fail(problems.front());
}

MachineWorld::MachineWorld() {
  mvx::LoadState::ResetAll();
  machine::LoadError error;
  machine_ = machine::ParseMachine(machine::DefaultMachineText(), "default machine", &error);
  if (!machine_) Fail(error.Describe());
  machine_->PowerOn();
}

MachineWorld::~MachineWorld() {
  Settle();
  mvx::LoadState::ResetAll();
}

void MachineWorld::Settle() {
  const sim::SettleResult r = sim::Settle();
  if (!r.settled) Fail("agent thread never blocks: " + r.runnable.front());
}

}  // namespace mvxfuzz
