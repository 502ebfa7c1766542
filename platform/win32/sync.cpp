// Threads, events, mutexes, waits and sleep over the kernel's own objects. A thread
// ended by ThreadTerminate stops at once, wherever it is, as TerminateThread
// does.
#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "platform/sync.h"

namespace plat {
namespace {

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// What a new thread runs: the platform's thread procedure and its argument,
// handed over in a block that the thread frees as it starts.
struct ThreadStart {
  ThreadProc proc;
  void* argument;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
  const ThreadStart start = *static_cast<const ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  return start.proc(start.argument);
}

// Labels a thread for debuggers where the system can (SetThreadDescription
// is looked up, as older systems lack it).
void LabelThread(HANDLE thread, const char* name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto setDescription = [] {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC address =
        kernel32 != nullptr ? GetProcAddress(kernel32, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(address));
  }();
  if (setDescription == nullptr || name == nullptr) return;
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  setDescription(thread, wide.c_str());
}

}  // namespace

Handle SyncCreateEvent(bool manualReset, bool initiallySignalled) {
  return FromHandle(CreateEventA(nullptr, manualReset, initiallySignalled, nullptr));
}

bool SyncSetEvent(Handle event) { return SetEvent(ToHandle(event)) != FALSE; }

bool SyncResetEvent(Handle event) { return ResetEvent(ToHandle(event)) != FALSE; }

Handle SyncCreateMutex() { return FromHandle(CreateMutexA(nullptr, FALSE, nullptr)); }

bool SyncReleaseMutex(Handle mutex) { return ReleaseMutex(ToHandle(mutex)) != FALSE; }

// Only a mutex is ever abandoned; any other result than these four is a
// failure.
uint32_t SyncWait(Handle object, uint32_t timeoutMs) {
  const DWORD result = WaitForSingleObject(ToHandle(object), timeoutMs);
  switch (result) {
    case WAIT_OBJECT_0:
      return kWaitObject0;
    case WAIT_ABANDONED:
      return kWaitAbandoned;
    case WAIT_TIMEOUT:
      return kWaitTimeout;
    case WAIT_FAILED:
      return kWaitFailed;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return kWaitFailed;
  }
}

void SyncSleep(uint32_t ms) { Sleep(ms); }

Handle ThreadCreate(ThreadProc proc, void* argument, const char* name) {
  if (proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{proc, argument});
  if (start == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const HANDLE thread = CreateThread(nullptr, 0, &ThreadEntry, start.get(), 0, nullptr);
  if (thread == nullptr) return nullptr;
  start.release();  // the thread frees it
  LabelThread(thread, name);
  return FromHandle(thread);
}

bool ThreadTerminate(Handle thread, uint32_t exitCode) {
  return TerminateThread(ToHandle(thread), exitCode) != FALSE;
}

bool HandleClose(Handle handle) { return CloseHandle(ToHandle(handle)) != FALSE; }

}  // namespace plat
