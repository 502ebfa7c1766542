// The store (HKEY_LOCAL_MACHINE\SYSTEM\Morvex) read from the system's
// registry and written as .reg text by the exports' rules: keys depth-first,
// subkeys sorted without regard to case, values in the registry's
// enumeration order.
#pragma once

#include <string>

namespace mvxhost::win32 {

std::string ExportStore();

}  // namespace mvxhost::win32
