// The SET dispatch with arbitrary types, instances and values (set_input.h),
// on the default machine with the agent running: every answer is one of the
// four results, every record stays whole, and no heap block or handle is
// left behind. The agent is started once and takes request after request,
// as it does in service; a restart the agent asks for is taken back, so that
// the world runs on and the next restart reaches the shutdown again.
#include "fuzz/fuzz_support.h"
#include "fuzz/set_input.h"
#include "health/subservice.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/system_control.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Running& agent = Agent();
  mvxfuzz::Input in(data, size);
  mvxfuzz::SetRequest request;
  mvxfuzz::ReadSetRequest(in, &request);
  const uint32_t result = SubServiceSetData(request.type, &request.instance, &request.value);
  if (result > mvx::kSetStopped) mvxfuzz::Fail("an answer outside the four results");
  agent.world.Settle();
  sim::ShutdownAbort();
  mvxfuzz::CheckStore();
  mvxfuzz::CheckFootprint(agent.afterStart);
  sim::EventLogClear();
  return 0;
}
