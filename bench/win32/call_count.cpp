/*
 * Calls the agent makes through its import table land in wrappers that add to a per-kind atomic
 * counter while a count runs, then forward to the function saved when the entry was patched.
 * InstallCounters sets these up; the native calls are reached indirectly, by answering the agent's
 * GetProcAddress lookups with wrappers. StartCounting and StopCounting open and close the gate the
 * wrappers share. Two wrappers do more: the value set also records its site, and the device call
 * also keeps times, which do not depend on the gate.
 */
#include "bench/win32/call_count.h"

#include <winternl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "bench/win32/clock.h"
#include "hlthif/hlthioctl.h"
#include "tests/support/win32/import_table.h"

namespace winebench {
namespace {

std::atomic<bool> gCounting{false};
std::atomic<bool> gRecordSets{false};
std::array<std::atomic<uint64_t>, kCallKinds> gCounts{};
// Guards gSites, since the agent's threads can set values while the caller starts or ends a count.
std::mutex gSitesMutex;
std::vector<ValueSite> gSites;

void Count(Call call) {
  if (gCounting.load(std::memory_order_relaxed))
    gCounts[static_cast<size_t>(call)].fetch_add(1, std::memory_order_relaxed);
}

// A wrapper for each counted entry point: the same signature, the count,
// then the system's own function.
template <Call K, class Fn>
struct Counted;
// K is part of the type, so each entry point gets its own `original` even where signatures agree:
// SetEvent and ResetEvent are both BOOL(HANDLE) and would otherwise share one slot.
template <Call K, class R, class... A>
struct Counted<K, R(WINAPI*)(A...)> {
  static inline R(WINAPI* original)(A...) = nullptr;
  static R WINAPI Hook(A... a) {
    // Counted before forwarding, so a wait that blocks is in the count from the moment it is
    // called. Nothing runs after the system's function, which leaves its last-error value intact
    // for the agent.
    Count(K);
    return original(a...);
  }
};

// ---- the key a value is set in -------------------------------------------------

using NtQueryKeyFn = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kKeyNameInformation = 3;

NtQueryKeyFn QueryKey() {
  // Looked up once, through this module's own imports, which are not patched: naming a key never
  // adds to the counts.
  static const NtQueryKeyFn fn = reinterpret_cast<NtQueryKeyFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  return fn;
}

// The key's full native name ("\REGISTRY\MACHINE\SYSTEM\...") as a path
// below HKEY_LOCAL_MACHINE; empty when it cannot be named.
std::string KeyPath(HKEY key) {
  if (QueryKey() == nullptr) return {};
  // The answer is a ULONG holding the name's length in bytes, then the name in UTF-16 without a
  // terminator. A name that does not fit fails the query and gives an empty path.
  alignas(ULONG) uint8_t buffer[2048];
  ULONG length = 0;
  if (QueryKey()(key, kKeyNameInformation, buffer, sizeof buffer, &length) != 0) return {};
  ULONG bytes = 0;
  std::memcpy(&bytes, buffer, sizeof bytes);
  bytes = std::min<ULONG>(bytes, sizeof buffer - sizeof(ULONG));
  std::string name;
  // Two bytes make one unit, low byte first: 0x53 0x00 becomes 'S'. The bound i + 1 keeps an odd
  // last byte from being read as half a unit.
  for (ULONG i = 0; i + 1 < bytes; i += 2) {
    const unsigned unit = buffer[sizeof(ULONG) + i] | (buffer[sizeof(ULONG) + i + 1] << 8);
    name += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  static constexpr char kMachineRoot[] = "\\REGISTRY\\MACHINE\\";
  const size_t rootLength = sizeof kMachineRoot - 1;
  // The prefix is 18 characters and is compared without regard to case. The root itself and keys
  // outside it, such as those of a user, give an empty path, which PollPass treats as an error.
  if (name.size() <= rootLength || _strnicmp(name.c_str(), kMachineRoot, rootLength) != 0) return {};
  return name.substr(rootLength);
}

using SetValueFn = decltype(&RegSetValueExA);
SetValueFn gSetValue = nullptr;

// The value set call, counted and, while sets are recorded, named.
LSTATUS WINAPI SetValueHook(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  Count(Call::RegSetValue);
  if (gCounting.load(std::memory_order_relaxed) && gRecordSets.load(std::memory_order_relaxed)) {
    // The key is named before the lock is taken, so other threads do not wait on the registry
    // query. A null name stands for the key's default value and is kept as an empty string.
    ValueSite site{KeyPath(key), name != nullptr ? name : ""};
    std::lock_guard lock(gSitesMutex);
    gSites.push_back(std::move(site));
  }
  return gSetValue(key, name, reserved, type, data, size);
}

// ---- driver requests, timed ------------------------------------------------------

std::atomic<int64_t> gRequestTicks{0};
// These totals are not cleared by StartCounting; a caller subtracts two readings of
// ReadDriverTime.
std::atomic<uint64_t> gRequests{0};
std::atomic<int64_t> gWaitCalled{0};
std::atomic<int64_t> gWaitReturned{0};

using NtDeviceIoControlFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, ULONG,
                                                 PVOID, ULONG, PVOID, ULONG);
NtDeviceIoControlFileFn gDeviceControl = nullptr;

NTSTATUS NTAPI DeviceControlHook(HANDLE file, HANDLE event, PIO_APC_ROUTINE routine, PVOID context,
                                 PIO_STATUS_BLOCK io, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                                 ULONG outputLength) {
  Count(Call::NtDeviceIoControlFile);
  const bool wait = code == mvx::HLTH_WAIT_EVENT;
  const int64_t called = Ticks();
  // Stored before the call because the wait may block: StartUp reads this time while the wait is
  // still pending.
  if (wait) gWaitCalled.store(called);
  const NTSTATUS status = gDeviceControl(file, event, routine, context, io, code, input, inputLength, output,
                                         outputLength);
  const int64_t returned = Ticks();
  // A wait is mostly idle time, so it only leaves its stamps. Another request called at tick 1000
  // and returning at 1250 adds 250 ticks and one request, whatever its status.
  if (wait) {
    gWaitReturned.store(returned);
  } else {
    gRequestTicks.fetch_add(returned - called);
    gRequests.fetch_add(1);
  }
  return status;
}

// ---- the import table ------------------------------------------------------------

struct Import {
  const char* module;
  const char* name;
  void** original;  // where the system's function is kept
  void* hook;
};

// The last argument is unused; it is there so that Fn is deduced from the system's own declaration
// and the wrapper's signature cannot differ from it.
template <Call K, class Fn>
Import Counting(const char* module, const char* name, Fn) {
  using C = Counted<K, Fn>;
  return {module, name, reinterpret_cast<void**>(&C::original), reinterpret_cast<void*>(&C::Hook)};
}

// The ntdll calls the agent looks up by name, handed its wrappers.
struct Native {
  const char* name;
  void** original;
  void* hook;
};
using NtOpenKeyFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using NtOpenFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using NtCloseFn = NTSTATUS(NTAPI*)(HANDLE);

// With no function argument to deduce from, Fn must be spelled out and match the native signature.
template <Call K, class Fn>
Native NativeCounting(const char* name) {
  using C = Counted<K, Fn>;
  return {name, reinterpret_cast<void**>(&C::original), reinterpret_cast<void*>(&C::Hook)};
}

const std::array<Native, 4>& Natives() {
  static const std::array<Native, 4> natives = {
      NativeCounting<Call::NtOpenKey, NtOpenKeyFn>("NtOpenKey"),
      NativeCounting<Call::NtOpenFile, NtOpenFileFn>("NtOpenFile"),
      {"NtDeviceIoControlFile", reinterpret_cast<void**>(&gDeviceControl), reinterpret_cast<void*>(&DeviceControlHook)},
      NativeCounting<Call::NtClose, NtCloseFn>("NtClose"),
  };
  return natives;
}

using GetProcAddressFn = decltype(&GetProcAddress);
GetProcAddressFn gGetProcAddress = nullptr;

FARPROC WINAPI GetProcAddressHook(HMODULE module, LPCSTR name) {
  const FARPROC found = gGetProcAddress(module, name);
  // An ordinal is not a name: below 0x10000 the pointer holds a number.
  if (found == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000 || module != GetModuleHandleW(L"ntdll.dll"))
    return found;
  for (const Native& n : Natives()) {
    if (std::strcmp(n.name, name) != 0) continue;
    *n.original = reinterpret_cast<void*>(found);
    // The system's address is stored before the wrapper's is handed out, so the agent cannot reach
    // a wrapper with a null original.
    return reinterpret_cast<FARPROC>(n.hook);
  }
  return found;
}

// The value set and GetProcAddress have hand-written hooks; lookups through the latter are not
// counted themselves.
std::vector<Import> Imports() {
  return {
      Counting<Call::RegCreateKey>("advapi32.dll", "RegCreateKeyExA", &RegCreateKeyExA),
      Counting<Call::RegOpenKey>("advapi32.dll", "RegOpenKeyExA", &RegOpenKeyExA),
      Counting<Call::RegQueryValue>("advapi32.dll", "RegQueryValueExA", &RegQueryValueExA),
      {"advapi32.dll", "RegSetValueExA", reinterpret_cast<void**>(&gSetValue), reinterpret_cast<void*>(&SetValueHook)},
      Counting<Call::RegEnumValue>("advapi32.dll", "RegEnumValueA", &RegEnumValueA),
      Counting<Call::RegQueryInfoKey>("advapi32.dll", "RegQueryInfoKeyA", &RegQueryInfoKeyA),
      // A subtree is deleted key by key (Windows NT 4.0 has no RegDeleteTree).
      Counting<Call::RegEnumKey>("advapi32.dll", "RegEnumKeyExA", &RegEnumKeyExA),
      Counting<Call::RegDeleteKey>("advapi32.dll", "RegDeleteKeyA", &RegDeleteKeyA),
      Counting<Call::RegCloseKey>("advapi32.dll", "RegCloseKey", &RegCloseKey),
      Counting<Call::WaitForSingleObject>("kernel32.dll", "WaitForSingleObject", &WaitForSingleObject),
      Counting<Call::WaitForMultipleObjects>("kernel32.dll", "WaitForMultipleObjects", &WaitForMultipleObjects),
      Counting<Call::ReleaseMutex>("kernel32.dll", "ReleaseMutex", &ReleaseMutex),
      Counting<Call::SetEvent>("kernel32.dll", "SetEvent", &SetEvent),
      Counting<Call::ResetEvent>("kernel32.dll", "ResetEvent", &ResetEvent),
      Counting<Call::CreateMutex>("kernel32.dll", "CreateMutexA", &CreateMutexA),
      Counting<Call::CreateEvent>("kernel32.dll", "CreateEventA", &CreateEventA),
      Counting<Call::CloseHandle>("kernel32.dll", "CloseHandle", &CloseHandle),
      {"kernel32.dll", "GetProcAddress", reinterpret_cast<void**>(&gGetProcAddress),
       reinterpret_cast<void*>(&GetProcAddressHook)},
  };
}

}  // namespace

const char* CallName(Call call) {
  // In the order of Call. A name left out would still compile and leave a null pointer at the end.
  static constexpr const char* kNames[kCallKinds] = {
      "RegCreateKeyEx", "RegOpenKeyEx",  "RegQueryValueEx",       "RegSetValueEx",          "RegEnumValue",
      "RegQueryInfoKey", "RegEnumKeyEx", "RegDeleteKey", "RegCloseKey",       "NtOpenKey",              "NtOpenFile",
      "NtDeviceIoControlFile", "NtClose", "WaitForSingleObject",  "WaitForMultipleObjects", "ReleaseMutex",
      "SetEvent",       "ResetEvent",    "CreateMutex",           "CreateEvent",            "CloseHandle"};
  const auto i = static_cast<size_t>(call);
  return i < kCallKinds ? kNames[i] : "?";
}

bool InstallCounters(HMODULE agent, std::string* why) {
  for (const Import& import : Imports()) {
    // Stops at the first import that cannot be patched; entries patched before it stay so.
    if (!mvxtest::win32::PatchImport(agent, import.module, import.name, import.hook, import.original)) {
      *why = std::string("the agent does not import ") + import.name + " from " + import.module;
      return false;
    }
  }
  return true;
}

DriverTime ReadDriverTime() {
  return {gRequestTicks.load(), gRequests.load(), gWaitCalled.load(), gWaitReturned.load()};
}

// The gate opens last, after the counters and sites are cleared, so no call of the new count is
// wiped. A running count must be stopped first.
void StartCounting(bool recordSets) {
  gRecordSets.store(recordSets);
  for (auto& c : gCounts) c.store(0);
  {
    std::lock_guard lock(gSitesMutex);
    gSites.clear();
  }
  gCounting.store(true);
}

CallCounts StopCounting(std::vector<ValueSite>* sets) {
  gCounting.store(false);
  CallCounts out{};
  for (size_t i = 0; i < kCallKinds; ++i) out[i] = gCounts[i].load();
  std::lock_guard lock(gSitesMutex);
  // Copied rather than moved: the sites stay until the next StartCounting. Null means the caller
  // does not want them.
  if (sets != nullptr) *sets = gSites;
  return out;
}

}  // namespace winebench
