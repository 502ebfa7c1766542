// Processes, the shutdown privilege and the shutdown request.
#include <windows.h>

#include <string>

#include "platform/process.h"

namespace plat {
namespace {

constexpr char kShutdownPrivilege[] = "SeShutdownPrivilege";

// A kernel handle of this file's own, closed on every path.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE* put() { return &handle_; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

// The title points into the process's own start-up block, which lives as
// long as the process.
void ProcessStartupInfo(StartupInfo* info) {
  if (info == nullptr) return;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  info->title = startup.lpTitle;
  info->flags = startup.dwFlags;
  info->showWindow = startup.wShowWindow;
}

// The command line and the title are copied: CreateProcess takes them as
// writable buffers.
bool ProcessCreate(const char* commandLine, const StartupInfo& startup, ProcessInfo* info) {
  if (commandLine == nullptr || info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string command(commandLine);
  std::string title(startup.title != nullptr ? startup.title : "");
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.lpTitle = startup.title != nullptr ? title.data() : nullptr;
  start.dwFlags = startup.flags;
  start.wShowWindow = startup.showWindow;
  PROCESS_INFORMATION created{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &created))
    return false;
  info->process = reinterpret_cast<Handle>(created.hProcess);
  info->thread = reinterpret_cast<Handle>(created.hThread);
  info->processId = created.dwProcessId;
  info->threadId = created.dwThreadId;
  return true;
}

bool ProcessTerminate(Handle process, uint32_t exitCode) {
  return TerminateProcess(reinterpret_cast<HANDLE>(process), exitCode) != FALSE;
}

// AdjustTokenPrivileges succeeds also when it assigned nothing; it then
// leaves ERROR_NOT_ALL_ASSIGNED as the last error, and that is a failure.
bool PrivilegeEnableShutdown() {
  OwnedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
    return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, kShutdownPrivilege, &privileges.Privileges[0].Luid))
    return false;
  SetLastError(ERROR_SUCCESS);
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) return false;
  return GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

bool SystemShutdown(const char* message, uint32_t timeoutSeconds, bool force, bool reboot) {
  std::string text(message != nullptr ? message : "");
  return InitiateSystemShutdownA(nullptr, message != nullptr ? text.data() : nullptr, timeoutSeconds,
                                 force, reboot) != FALSE;
}

}  // namespace plat
