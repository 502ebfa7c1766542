// The machine over a real system: the device the machine registered at
// power-on, which the driver's pipes serve.
#pragma once

#include <memory>

#include "platform/sim/device_control.h"

namespace machine::win32 {

std::shared_ptr<sim::DeviceHandler> Device();

}  // namespace machine::win32
