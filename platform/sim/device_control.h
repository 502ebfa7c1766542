// The device namespace: a simulated driver registers itself under a native
// name and answers the control requests sent to its handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace sim {

// A driver. Control runs on the requesting thread, outside any world lock; a
// request that must wait blocks with the platform's own waits (plat::SyncWait),
// so that the scheduler sees the thread as blocked and a terminated thread
// unwinds out of it.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  virtual plat::NtStatus Control(uint32_t controlCode, const void* input, uint32_t inputLength,
                                 void* output, uint32_t outputLength, uint32_t* returned) = 0;
};

// Names compare without regard to case ("\Device\MvxHlth").
void DeviceRegister(const std::string& name, std::shared_ptr<DeviceHandler> handler);
void DeviceUnregister(const std::string& name);

}  // namespace sim
