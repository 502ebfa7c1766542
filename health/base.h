// Inventory collection at start and the writing of its records.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"

namespace mvx {

extern uint8_t isMorvexMachine;
extern char* configFileName;  // heap copy of the names-file setting, or null

Status init_base_info();
Status initBaseRegistry();

}  // namespace mvx
