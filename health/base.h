// Inventory collection at start and the writing of its records.
#pragma once

#include <cstdint>

#include "health/boardrev.h"
#include "health/isainfo.h"
#include "health/morvex_board.h"
#include "health/morvex_cache.h"
#include "health/morvex_memory.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

extern uint8_t isMorvexMachine;
extern char* configFileName;  // heap copy of the names-file setting, or null
extern uint8_t gConditionStdEq;  // the standard equipment condition

// Runs every reader in order and writes what they gathered: 0, or the status
// of the first failing step that stops the collection.
Status init_base_info();
// Writes the gathered records under hkey_base, freeing each after its write:
// 0, or the status of the first failed write (nothing after it is written or
// freed).
Status initBaseRegistry();

}  // namespace mvx
