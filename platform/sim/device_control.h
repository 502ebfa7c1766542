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

// While one lives on a thread, the platform calls the thread makes are a
// driver's own work on a host's command (completing a pending request), not
// the agent's: no fault of the call kinds (faults.h) reaches them and no
// counter of those kinds counts them. A driver's calls inside a request are
// its own already.
class DriverWork {
 public:
  DriverWork();
  ~DriverWork();
  DriverWork(const DriverWork&) = delete;
  DriverWork& operator=(const DriverWork&) = delete;
};

// Names compare without regard to case ("\Device\MvxHlth").
void DeviceRegister(const std::string& name, std::shared_ptr<DeviceHandler> handler);
void DeviceUnregister(const std::string& name);

}  // namespace sim
