// Native key handles by path.
#pragma once

#include <cstdint>

#include "platform/registry.h"
#include "platform/status.h"

namespace mvx {

// Opens the key at native path `path` (converted to UTF-16, at most 250
// characters) for reading and creating subkeys, with case-insensitive lookup.
// Returns the key, or null with the NT status in *status (0 on success).
plat::RegKey get_handle(const char* path, plat::NtStatus* status);
void cls_handle(plat::RegKey handle);

}  // namespace mvx
