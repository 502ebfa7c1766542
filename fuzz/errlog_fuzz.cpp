// The error-log record builders on arbitrary replies of the firmware's
// error-log service: the agent runs on the default machine, whose driver
// answers every error-log call from the input (reply status, log size, head,
// entry size and the entries copied into the agent's buffer, never beyond
// the size the request gives); each input feeds poll passes and the log SET
// requests, every record the agent stores stays whole, and no heap block or
// handle is left behind.
#include <cstring>
#include <memory>
#include <mutex>

#include "fuzz/fuzz_support.h"
#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "platform/sim/device_control.h"
#include "platform/sim/eventlog_control.h"

namespace {

// The default machine's driver, but every error-log call is answered from
// the current input while it lasts.
class ErrorLogReplies final : public sim::DeviceHandler {
 public:
  explicit ErrorLogReplies(std::shared_ptr<sim::DeviceHandler> machine) : machine_(std::move(machine)) {}

  void Use(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    input_ = mvxfuzz::Input(data, size);
  }

  plat::NtStatus Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                         uint32_t outputLength, uint32_t* returned) override {
    if (code == mvx::HLTH_ROM_CALL && inputLength >= sizeof(mvx::RomCallBlock) &&
        outputLength >= sizeof(mvx::RomCallBlock)) {
      mvx::RomCallBlock request;
      std::memcpy(&request, input, sizeof request);
      std::lock_guard lock(mutex_);
      if ((request.words[0] & 0xFFFF) == mvx::kRomReadErrorLog && !input_.empty())
        return Reply(request, output, returned);
    }
    return machine_->Control(code, input, inputLength, output, outputLength, returned);
  }

 private:
  plat::NtStatus Reply(const mvx::RomCallBlock& request, void* output, uint32_t* returned) {
    mvx::RomCallBlock reply = request;
    const uint8_t status = input_.U8();
    reply.words[0] = (reply.words[0] & ~0xFF00u) | uint32_t{status >= 0xE0 ? status : 0u} << 8;
    reply.words[2] = input_.U32();  // the log's size in bytes, as the firmware claims it
    reply.words[3] = input_.U32();  // head in byte 0, entry size in byte 1
    if (void* buffer = mvx::RomCallBuffer(request); buffer != nullptr) {
      const std::vector<uint8_t> entries = input_.Bytes(request.words[2]);
      if (!entries.empty()) std::memcpy(buffer, entries.data(), entries.size());
    }
    std::memcpy(output, &reply, sizeof reply);
    if (returned != nullptr) *returned = sizeof reply;
    return plat::kStatusSuccess;
  }

  std::shared_ptr<sim::DeviceHandler> machine_;
  std::mutex mutex_;
  mvxfuzz::Input input_{nullptr, 0};
};

uint32_t MarkEntry(uint32_t type, int32_t value, uint32_t index) {
  const uint32_t ids[2] = {2, index};
  mvx::SetInstance instance{2, ids};
  mvx::SetValue v{};
  v.valueType = mvx::kAsnInteger;
  v.intValue = value;
  return SubServiceSetData(type, &instance, &v);
}

struct Running {
  mvxfuzz::MachineWorld world;
  std::shared_ptr<ErrorLogReplies> driver;
  mvxfuzz::Footprint afterStart;
};

// The agent starts once on the default machine and then takes input after
// input, as it runs in service.
Running& Agent() {
  static Running* running = [] {
    auto* r = new Running;
    r->driver = std::make_shared<ErrorLogReplies>(
        std::dynamic_pointer_cast<sim::DeviceHandler>(r->world.Shared()));
    sim::DeviceRegister(mvx::kHealthDeviceName, r->driver);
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
  agent.driver->Use(data, size);
  for (uint16_t pass = 0; pass < 2; ++pass) {
    agent.world.Machine().QueueHealthEvent({1, 0, 0, 0, pass});
    agent.world.Settle();
    mvxfuzz::CheckStore();
  }
  for (uint32_t index : {198u, 199u, 200u, 201u, 255u}) {
    MarkEntry(609, 2, index);
    MarkEntry(614, 0, index);
    agent.world.Settle();
  }
  mvxfuzz::CheckStore();
  mvxfuzz::CheckFootprint(agent.afterStart);
  agent.driver->Use(nullptr, 0);
  sim::EventLogClear();
  return 0;
}
