// Behind the real driver host the caller is another process: the machine
// process writes its memory with WriteProcessMemory, for the request the
// current thread answers.
#include <windows.h>

#include "machine/caller.h"
#include "machine/win32/caller_context.h"

namespace machine {
namespace {

thread_local win32::CallerContext t_caller;

}  // namespace

namespace win32 {

ScopedCaller::ScopedCaller(uint32_t processId, uint64_t tag) : previous_(t_caller) {
  t_caller = {processId, tag};
}
ScopedCaller::~ScopedCaller() { t_caller = previous_; }

}  // namespace win32

bool WriteToCaller(void* address, const void* bytes, size_t length) {
  if (length == 0) return true;
  HANDLE process = OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE, t_caller.processId);
  if (process == nullptr) return false;
  SIZE_T written = 0;
  const bool ok = WriteProcessMemory(process, address, bytes, length, &written) && written == length;
  CloseHandle(process);
  return ok;
}

uint64_t CurrentRequestTag() { return t_caller.tag; }

}  // namespace machine
