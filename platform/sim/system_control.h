// The simulated file system, process table and system settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Path names compare without regard to case.
void FileAdd(const std::string& path, const std::vector<uint8_t>& content, uint64_t runsMs = 0,
             uint32_t exitCode = 0);
void DirectoryAdd(const std::string& path);

struct SystemSettings {
  std::string computerName = "SERVER1";
  std::string systemDirectory = "C:\\WINNT\\system32";
  bool shutdownPrivilege = true;
  uint32_t shutdownError = 0;  // 0 accepts a shutdown request
};
void SystemConfigure(const SystemSettings& settings);
SystemSettings SystemCurrent();

struct ProcessRecord {
  std::string commandLine;
  uint64_t startedMs = 0;
  std::string ended;  // "" while running, "exited" or "terminated"
  uint32_t exitCode = 0;
};
std::vector<ProcessRecord> Processes();

struct ShutdownRecord {
  std::string message;
  uint32_t timeoutSeconds = 0;
  bool force = false;
  bool reboot = false;
};
std::optional<ShutdownRecord> ShutdownRequested();
bool ShutdownPrivilegeEnabled();
// Takes back an accepted shutdown request, as an operator aborting it does:
// the world runs on and the next request is accepted again.
void ShutdownAbort();

}  // namespace sim
