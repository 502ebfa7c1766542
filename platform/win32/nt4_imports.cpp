// Entry points that the C++ run-time's thread library imports from kernel32
// but that Windows NT 4.0 does not have, defined here under their import
// names so that the linker takes these and the image does not import them.
// Each calls the system's own function where the system has it, and
// otherwise does what the library needs with the calls NT 4.0 has.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace {

template <class Fn>
Fn SystemFunction(const char* name) {
  const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  const FARPROC address = kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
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

}  // namespace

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
}
