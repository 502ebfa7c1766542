// The agent library's system calls, counted where it imports them: its
// import table's entries for the registry, the kernel objects and (through
// the addresses it looks up by name) the native key, file and device calls
// are pointed at counting wrappers. Under Wine each of these calls is a
// request to the Wine server, so the counts are the agent's round trips.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace winebench {

enum class Call : uint8_t {
  RegCreateKey,
  RegOpenKey,
  RegQueryValue,
  RegSetValue,
  RegEnumValue,
  RegQueryInfoKey,
  RegEnumKey,
  RegDeleteKey,
  RegCloseKey,
  NtOpenKey,
  NtOpenFile,
  NtDeviceIoControlFile,
  NtClose,
  WaitForSingleObject,
  WaitForMultipleObjects,
  ReleaseMutex,
  SetEvent,
  ResetEvent,
  CreateMutex,
  CreateEvent,
  CloseHandle,
  Count
};
inline constexpr size_t kCallKinds = static_cast<size_t>(Call::Count);

const char* CallName(Call call);

using CallCounts = std::array<uint64_t, kCallKinds>;

// One value the agent set: its key's path below HKEY_LOCAL_MACHINE and its
// name.
struct ValueSite {
  std::string keyPath;
  std::string name;
};

// Points `agent`'s imports at the wrappers. Must come before the agent's
// first start (it looks its native calls up once). Returns false, with the
// reason in `why`, when an import is missing. The wrappers stay in place;
// while no count runs each costs one atomic load.
bool InstallCounters(HMODULE agent, std::string* why);

// The time the agent's threads spent in driver requests, timed in its
// device call's wrapper whether or not a count runs (two readings of the
// performance counter a call): the requests that are not a wait for a health
// event, summed over threads, and the ticks at which the latest wait was
// called and the latest returned.
struct DriverTime {
  int64_t requestTicks = 0;
  uint64_t requests = 0;
  int64_t waitCalled = 0;
  int64_t waitReturned = 0;
};
DriverTime ReadDriverTime();

// Counts from here on and, with `recordSets`, records the site of every
// value set (naming its key costs a request to the registry each).
void StartCounting(bool recordSets);
// Ends the count: the calls since StartCounting, and the sites in order.
CallCounts StopCounting(std::vector<ValueSite>* sets);

}  // namespace winebench
