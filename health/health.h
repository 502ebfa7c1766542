// Health initialisation: the support flags from the driver's health
// information (health/support_flags.h), then every health object in order.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"

namespace mvx {

Status init_health();

}  // namespace mvx
