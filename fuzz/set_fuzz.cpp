// The SET dispatch with arbitrary types, instances and values (set_input.h),
// on the default machine with the agent running: every answer is one of the
// four results, every record stays whole, no heap block or handle is left
// behind, and a request that is not carried out changes no value of the
// store, no firmware variable and no CMOS register. The agent is started once and takes request after request,
// as it does in service; a restart the agent asks for is taken back, so that
// the world runs on and the next restart reaches the shutdown again.
#include "fuzz/fuzz_support.h"
#include "fuzz/set_input.h"
#include "health/subservice.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/system_control.h"
#include "tests/reliability/store_check.h"

namespace {

struct Running {
  mvxfuzz::MachineWorld world;
  mvxfuzz::Footprint afterStart;
};

Running& Agent() {
  static Running* running = [] {
    auto* r = new Running;
    if (SubServiceControl(mvx::kCmdStart, 0) != 0) mvxfuzz::Fail("start failed");
    r->world.Settle();
    r->afterStart = mvxfuzz::FootprintNow();
    return r;
  }();
  return *running;
}

// What a request that is not carried out must leave as it was.
struct Settings {
  mvxtest::StoreContents store;
  nlohmann::ordered_json variables, cmos;
};

Settings SettingsNow(machine::Machine& m) {
  const nlohmann::ordered_json state = m.ExportSettings();
  return {mvxtest::StoreContentsNow(), state.at("firmware_variables"), state.at("cmos")};
}

void CheckUnchanged(const Settings& before, const Settings& after, uint32_t type, uint32_t result) {
  const std::string what = "SET " + std::to_string(type) + " answered " + std::to_string(result) + " but ";
  const std::vector<std::string> changed = mvxtest::StoreDifferences(before.store, after.store, {});
  if (!changed.empty()) mvxfuzz::Fail(what + "changed " + changed.front());
  if (before.variables != after.variables) mvxfuzz::Fail(what + "changed a firmware variable");
  if (before.cmos != after.cmos) mvxfuzz::Fail(what + "changed the CMOS");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Running& agent = Agent();
  mvxfuzz::Input in(data, size);
  mvxfuzz::SetRequest request;
  mvxfuzz::ReadSetRequest(in, &request);
  const Settings before = SettingsNow(agent.world.Machine());
  const uint32_t result = SubServiceSetData(request.type, &request.instance, &request.value);
  if (result > mvx::kSetStopped) mvxfuzz::Fail("an answer outside the four results");
  agent.world.Settle();
  if (result != mvx::kSetDone) CheckUnchanged(before, SettingsNow(agent.world.Machine()), request.type, result);
  sim::ShutdownAbort();
  mvxfuzz::CheckStore();
  mvxfuzz::CheckFootprint(agent.afterStart);
  sim::EventLogClear();
  return 0;
}
