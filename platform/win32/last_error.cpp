// The calling thread's last error is the system's own, so that what a Win32
// call leaves there is what the agent reads.
#include <windows.h>

#include "platform/status.h"

namespace plat {

Win32Error LastErrorGet() { return GetLastError(); }
void LastErrorSet(Win32Error error) { SetLastError(error); }

}  // namespace plat
