// Entry points that the C++ run-time libraries import but that Windows NT
// 4.0 does not have: three from kernel32 that the thread library imports,
// and, on 32-bit x86, msvcrt's _fstat64, which the file streams import.
// They are defined here under their import names so that the linker takes
// these and the image does not import them. Each calls the system's own
// function where the system has it, and otherwise does what the library
// needs with the calls NT 4.0 has.
#include "platform/win32/nt4_imports.h"

#include <windows.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

template <class Fn>
Fn SystemFunction(const char* name, const char* library = "kernel32.dll") {
  const HMODULE module = GetModuleHandleA(library);
  const FARPROC address = module != nullptr ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the tick count is shared between threads without a lock");

// The milliseconds since the system started, from GetTickCount, which wraps
// every 49.7 days: the high half counts the wraps. The count last given
// never goes back: a reading older than it (a thread that read the clock
// before another gave a later count) gives it again, and a reading below it
// by more than half the range is the clock's wrap. Holds as long as the
// count is asked at least once in 24 days, as the library's waits do.
std::atomic<uint64_t> gLastTicks{0};

ULONGLONG WINAPI TicksSinceStart() {
  using Fn = ULONGLONG(WINAPI*)();
  static const Fn system = SystemFunction<Fn>("GetTickCount64");
  if (system != nullptr) return system();
  const uint32_t now = GetTickCount();
  uint64_t last = gLastTicks.load();
  for (;;) {
    const auto low = static_cast<uint32_t>(last);
    uint64_t wraps = last >> 32;
    if (now < low) {
      if (low - now < 0x80000000u) return last;
      ++wraps;
    }
    const uint64_t next = (wraps << 32) | now;
    if (gLastTicks.compare_exchange_weak(last, next)) return next;
  }
}

// Vectored exception handlers (used by the library only to name threads for
// a debugger): without them, no handler is added.
PVOID WINAPI AddHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  using Fn = PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER);
  static const Fn system = SystemFunction<Fn>("AddVectoredExceptionHandler");
  return system != nullptr ? system(first, handler) : nullptr;
}

ULONG WINAPI RemoveHandler(PVOID handle) {
  using Fn = ULONG(WINAPI*)(PVOID);
  static const Fn system = SystemFunction<Fn>("RemoveVectoredExceptionHandler");
  return system != nullptr && handle != nullptr ? system(handle) : 0;
}

#if !defined(_WIN64)
// An open file's status with 64-bit times and size, which the file streams
// ask for the bytes a file has left. msvcrt has _fstat64 from Windows XP on.
int __cdecl FileStatus(int descriptor, struct _stat64* out) {
  using Fn = int(__cdecl*)(int, struct _stat64*);
  static const Fn system = SystemFunction<Fn>("_fstat64", "msvcrt.dll");
  return system != nullptr ? system(descriptor, out) : plat::win32::FileStatusFromOlderCall(descriptor, out);
}
#endif

}  // namespace

#if !defined(_WIN64)
int plat::win32::FileStatusFromOlderCall(int descriptor, struct _stat64* out) {
  using Fn = int(__cdecl*)(int, struct _stat32*);
  static const Fn older = SystemFunction<Fn>("_fstat", "msvcrt.dll");
  if (older == nullptr) {
    errno = EBADF;
    return -1;
  }
  struct _stat32 status;
  if (older(descriptor, &status) != 0) return -1;
  *out = {};
  out->st_dev = status.st_dev;
  out->st_ino = status.st_ino;
  out->st_mode = status.st_mode;
  out->st_nlink = status.st_nlink;
  out->st_uid = status.st_uid;
  out->st_gid = status.st_gid;
  out->st_rdev = status.st_rdev;
  out->st_size = status.st_size;
  out->st_atime = status.st_atime;
  out->st_mtime = status.st_mtime;
  out->st_ctime = status.st_ctime;
  return 0;
}
#endif

// The import names: on 32-bit x86 a stdcall name carries its argument bytes.
#if defined(_WIN64)
#define MVX_IMPORT_NAME(name, bytes) "__imp_" name
#else
#define MVX_IMPORT_NAME(name, bytes) "__imp__" name "@" bytes
#endif

extern "C" {
extern void* const gImportGetTickCount64 __asm__(MVX_IMPORT_NAME("GetTickCount64", "0"));
extern void* const gImportAddVectoredExceptionHandler __asm__(MVX_IMPORT_NAME("AddVectoredExceptionHandler", "8"));
extern void* const gImportRemoveVectoredExceptionHandler __asm__(
    MVX_IMPORT_NAME("RemoveVectoredExceptionHandler", "4"));
void* const gImportGetTickCount64 = reinterpret_cast<void*>(&TicksSinceStart);
void* const gImportAddVectoredExceptionHandler = reinterpret_cast<void*>(&AddHandler);
void* const gImportRemoveVectoredExceptionHandler = reinterpret_cast<void*>(&RemoveHandler);
#if !defined(_WIN64)
// A cdecl function's import name: its C name with the leading underscore.
extern void* const gImportFileStatus __asm__("__imp___fstat64");
void* const gImportFileStatus = reinterpret_cast<void*>(&FileStatus);
#endif
}
