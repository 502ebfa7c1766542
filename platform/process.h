// Processes, privileges, shutdown and the machine-wide state word.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace plat {

struct StartupInfo {
  const char* title = nullptr;  // window title; null for none
  uint32_t flags = 0;
  uint16_t showWindow = 0;
};

struct ProcessInfo {
  Handle process = nullptr;
  Handle thread = nullptr;
  uint32_t processId = 0;
  uint32_t threadId = 0;
};

// The start-up information this process was started with.
void ProcessStartupInfo(StartupInfo* info);

// Starts a process from a command line (its first token, quoted where it
// holds blanks, names the program), without handle inheritance or creation
// flags, with this process's environment and current directory. Returns false
// with the last error set on failure.
bool ProcessCreate(const char* commandLine, const StartupInfo& startup, ProcessInfo* info);

bool ProcessTerminate(Handle process, uint32_t exitCode);

// Enables the shutdown privilege for the whole process. Returns false with
// the last error set when it is not granted.
bool PrivilegeEnableShutdown();

// Asks the local machine to shut down: a notice of `message` shown for
// `timeoutSeconds`, applications forced closed when `force`, restart when
// `reboot`. Returns false with the last error set when refused.
bool SystemShutdown(const char* message, uint32_t timeoutSeconds, bool force, bool reboot);

// A 32-bit word shared by every load of the library on this machine. It holds
// `initialValue` until first written. When it returns to that value depends
// on the backend:
// - Windows: the word lives in the library image's shared section, which the
//   system keeps only while some process has the library loaded; once the
//   last one unloads it (or ends), the next load starts from the image again.
// - The simulation: it lasts for the whole world, across every load and
//   unload of the library, and returns to its initial value at a power cycle
//   (and in a new world).
std::atomic<int32_t>& MachineWideWord(int32_t initialValue);

}  // namespace plat
