#include "tests/support/win32/threads.h"

#include <tlhelp32.h>

namespace mvxtest::win32 {

uint32_t ThreadsOf(DWORD process) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  uint32_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == process) ++count;
  CloseHandle(snapshot);
  return count;
}

}  // namespace mvxtest::win32
