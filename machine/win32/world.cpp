// The machine's power-on over a real system (Wine's prefix): what the
// simulation's world takes from a machine at power-on is laid into the
// system's registry and drive instead, through the same calls the machine
// makes on the simulation.
//
// - the registry text is imported with the system's `reg import`, from a
//   file in UTF-16LE with a byte-order mark, so that every value type
//   arrives as written (the system reads multi-string data of an ANSI file
//   as ANSI text and converts it);
// - registry values (the EISA configuration) are written with the registry
//   calls, their bytes as stored;
// - files and directories are made at their paths on the system's drives;
// - the device is served over the driver's pipes (machine/win32/server.cpp).
//
// What only the simulation can do is refused, not pretended: faults, the
// computer name, reachable event-log machines and the simulated processes
// and shutdown record.
#include <windows.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/win32/world.h"
#include "platform/sim/device_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/system_control.h"

namespace machine::win32 {
namespace {

std::shared_ptr<sim::DeviceHandler> g_device;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Runs `commandLine` and waits for it; its exit code, or -1 when it did not run.
long RunAndWait(const std::string& commandLine) {
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<long>(code);
}

std::string TempFileName() {
  char directory[MAX_PATH];
  char name[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, directory);
  if (length == 0 || length >= MAX_PATH || GetTempFileNameA(directory, "mvx", 0, name) == 0)
    throw std::runtime_error("no temporary file for the registry text");
  return name;
}

constexpr char kMachineRoot[] = "HKEY_LOCAL_MACHINE\\";

// The registry text as a Unicode .reg file: the byte-order mark, then each
// byte of the text as one UTF-16LE unit (the text's bytes are Latin-1, as
// the simulation's reader takes them).
std::string UnicodeFileText(const std::string& text) {
  std::string out("\xFF\xFE", 2);
  out.reserve(2 + 2 * text.size());
  for (const char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

std::shared_ptr<sim::DeviceHandler> Device() { return g_device; }

}  // namespace machine::win32

namespace sim {

using namespace machine::win32;

void DeviceRegister(const std::string&, std::shared_ptr<DeviceHandler> handler) {
  g_device = std::move(handler);
}

void DeviceUnregister(const std::string&) { g_device.reset(); }

bool RegistryImport(const std::string& text, bool volatileKeys, std::string* error) {
  if (volatileKeys) {
    if (error != nullptr) *error = "volatile keys cannot be imported here";
    return false;
  }
  const std::string file = TempFileName();
  {
    std::ofstream out(file, std::ios::binary);
    out << UnicodeFileText(text);
    if (!out) {
      if (error != nullptr) *error = "cannot write " + file;
      return false;
    }
  }
  const long code = RunAndWait("reg import \"" + file + "\"");
  DeleteFileA(file.c_str());
  if (code != 0) {
    if (error != nullptr) *error = "reg import failed with " + std::to_string(code);
    return false;
  }
  return true;
}

void RegistryPut(const std::string& path, const RegistryValue& value) {
  if (path.compare(0, sizeof kMachineRoot - 1, kMachineRoot) != 0)
    throw std::runtime_error("not below HKEY_LOCAL_MACHINE: " + path);
  const std::wstring subkey = Widen(path.substr(sizeof kMachineRoot - 1));
  // The hardware tree is volatile (the system builds it at every start):
  // keys below it are made volatile too.
  HKEY raw = nullptr;
  LONG made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (made == ERROR_CHILD_MUST_BE_VOLATILE)
    made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE,
                           nullptr, &raw, nullptr);
  if (made != ERROR_SUCCESS) throw std::runtime_error("cannot create " + path + " (error " + std::to_string(made) + ")");
  const UniqueKey key(raw);
  const std::wstring name = Widen(value.name);
  if (RegSetValueExW(key.get(), name.c_str(), 0, value.type, value.data.data(),
                     static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
    throw std::runtime_error("cannot set " + path + "\\" + value.name);
}

void FileAdd(const std::string& path, const std::vector<uint8_t>& content, uint64_t, uint32_t) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void DirectoryAdd(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error("cannot make " + path);
}

// The system keeps its own computer name, system directory and privileges:
// a machine file's settings are not laid.
void SystemConfigure(const SystemSettings&) {}

// Every event-log machine is reachable on the system as it is.
void EventLogSetReachable(const std::vector<std::string>&) {}

void FaultAdd(const Fault&) { throw std::runtime_error("faults need the simulated world"); }

// No fault reaches the system's calls: the driver's own work needs no mark.
DriverWork::DriverWork() = default;
DriverWork::~DriverWork() = default;

std::vector<ProcessRecord> Processes() { throw std::logic_error("processes are the system's own"); }
std::optional<ShutdownRecord> ShutdownRequested() { throw std::logic_error("no shutdown record here"); }
CallCounters Counters() { throw std::logic_error("no call counters here"); }

}  // namespace sim
