/*
 * Keeps a separate last-error code for each thread, starting as success.
 */
#include "platform/status.h"

namespace plat {
namespace {
thread_local Win32Error tLastError = kErrorSuccess;
}

Win32Error LastErrorGet() { return tLastError; }
void LastErrorSet(Win32Error error) { tLastError = error; }

}  // namespace plat
