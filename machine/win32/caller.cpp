// Behind the real driver host the caller is another process: the machine
// process writes its memory with WriteProcessMemory, for the request the
// current thread answers, and only where the caller itself may write.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "machine/caller.h"
#include "machine/win32/caller_context.h"

namespace machine {
namespace {

thread_local win32::CallerContext t_caller;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// True when every page of [address, address + length) is committed and
// writable by the caller: WriteProcessMemory itself would lift a read-only
// page's protection for the write.
bool CallerMayWrite(HANDLE process, uintptr_t address, size_t length) {
  const uintptr_t end = address + length;
  if (end < address) return false;
  for (uintptr_t at = address; at < end;) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQueryEx(process, reinterpret_cast<void*>(at), &region, sizeof region) != sizeof region) return false;
    if (region.State != MEM_COMMIT || (region.Protect & kWritable) == 0 || (region.Protect & PAGE_GUARD) != 0)
      return false;
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (regionEnd <= at) return false;
    at = regionEnd;
  }
  return true;
}

}  // namespace

namespace win32 {

ScopedCaller::ScopedCaller(uint32_t processId, uint64_t tag) : previous_(t_caller) {
  t_caller = {processId, tag};
}
ScopedCaller::~ScopedCaller() { t_caller = previous_; }

}  // namespace win32

bool WriteToCaller(void* address, const void* bytes, size_t length) {
  if (length == 0) return true;
  const HANDLE opened =
      OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION, FALSE, t_caller.processId);
  if (opened == nullptr) return false;
  const std::unique_ptr<void, HandleCloser> process(opened);
  if (!CallerMayWrite(process.get(), reinterpret_cast<uintptr_t>(address), length)) return false;
  SIZE_T written = 0;
  return WriteProcessMemory(process.get(), address, bytes, length, &written) && written == length;
}

uint64_t CurrentRequestTag() { return t_caller.tag; }

}  // namespace machine
