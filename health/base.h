// Inventory collection at start and the writing of its records.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"

namespace mvx {

// Runs every reader in order and writes what they gathered: 0, or the status
// of the first failing step that stops the collection.
Status init_base_info();
// Writes the gathered records under hkey_base, freeing each after its write:
// 0, or the status of the first failed write (nothing after it is written or
// freed).
Status initBaseRegistry();

}  // namespace mvx
