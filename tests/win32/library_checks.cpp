// mvxhlth.dll as a host loads it: its export table, its message table, and
// the state word that every process loading it shares.
// The library's path comes in the environment variable MVX_LIBRARY.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "health/subservice.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "tests/support/check.h"

namespace {

std::string LibraryPath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("MVX_LIBRARY", path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The library loaded once for the whole run, as a host keeps it.
struct Agent {
  HMODULE module = nullptr;
  mvx::SubServiceControlFn control = nullptr;
  mvx::SubServiceSetDataFn setData = nullptr;
};

const Agent& Library() {
  static const Agent agent = [] {
    Agent a;
    a.module = LoadLibraryA(LibraryPath().c_str());
    if (a.module != nullptr) {
      a.control = Export<mvx::SubServiceControlFn>(a.module, "SubServiceControl");
      a.setData = Export<mvx::SubServiceSetDataFn>(a.module, "SubServiceSetData");
    }
    return a;
  }();
  return agent;
}

// A SET of a type no handler takes: 1 while the agent runs, 3 while stopped.
uint32_t UnknownSet(const Agent& agent) {
  mvx::SetValue value{};
  value.valueType = mvx::kAsnInteger;
  value.intValue = 1;
  const mvx::SetInstance instance{0, nullptr};
  return agent.setData(999, &instance, &value);
}

// The names in the export directory of a loaded image.
std::vector<std::string> ExportedNames(HMODULE module) {
  std::vector<std::string> names;
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.Size == 0) return names;
  const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  if (directory->NumberOfFunctions != directory->NumberOfNames) names.emplace_back("(unnamed export)");
  return names;
}

}  // namespace

CHECK_CASE(Library, ExportsExactlyTheTwoEntryPoints) {
  const Agent& agent = Library();
  CHECK(agent.module != nullptr);
  if (agent.module == nullptr) return;
  const std::vector<std::string> names = ExportedNames(agent.module);
  CHECK_EQ(names.size(), size_t{2});
  CHECK(names.size() == 2 && names[0] == "SubServiceControl" && names[1] == "SubServiceSetData");
}

// Every code of the event code table has its text in the library's message
// table, as the event viewer reads it.
CHECK_CASE(Library, MessageTableHoldsEveryEventText) {
  const Agent& agent = Library();
  if (agent.module == nullptr) return check::Fail(__FILE__, __LINE__, "library not loaded");
  constexpr DWORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  for (const mvx::evt::EventMessage& m : mvx::evt::kEventMessages) {
    char text[1024] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        agent.module, m.code, kEnglish, text, sizeof text, nullptr);
    CHECK_EQ(std::string(text, length), std::string(m.message) + "\r\n");
  }
  char text[64];
  CHECK_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, agent.module,
                          0xC4350603, kEnglish, text, sizeof text, nullptr),
           0ul);
}

CHECK_CHILD(unknown_set) {
  const Agent& agent = Library();
  if (agent.setData == nullptr) return 100;
  return static_cast<int>(UnknownSet(agent));
}

// Runs this program again as the child of `role` and returns its exit code
// (101: it could not start, 102: it did not end within 30 s).
uint32_t RunChild(const char* role) {
  std::string command = "\"" + check::ProgramPath() + "\" --child " + role;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 101;
  DWORD exitCode = 102;
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitCode;
}

// A process that loads the library, starts the agent (the start fails here,
// with no health driver, but the word says started) and ends without a stop.
// Its result: the unknown SET's while it still holds the library.
CHECK_CHILD(start_and_leave) {
  const Agent& agent = Library();
  if (agent.control == nullptr || agent.setData == nullptr) return 100;
  agent.control(mvx::kCmdStart, 0);
  return static_cast<int>(UnknownSet(agent));
}

// Run with no other process holding the library: the word of a process that
// left the agent started is gone with that process, and the next load reads
// as stopped. 0 when so; otherwise 10 + what the first process saw, or 20 +
// what the second did.
CHECK_CHILD(unload_cycle) {
  const uint32_t started = RunChild("start_and_leave");
  if (started != mvx::kSetNoSuchType) return 10 + static_cast<int>(started);
  const uint32_t after = RunChild("unknown_set");
  if (after != mvx::kSetStopped) return 20 + static_cast<int>(after);
  return 0;
}

// Freshly loaded the library reads as stopped; a start (which fails here,
// with no health driver) makes it started for every process that loads
// it, and a stop makes it stopped for all of them again.
CHECK_CASE(Library, StateWordIsSharedByEveryProcess) {
  const Agent& agent = Library();
  if (agent.control == nullptr || agent.setData == nullptr)
    return check::Fail(__FILE__, __LINE__, "library not loaded");
  CHECK_EQ(UnknownSet(agent), mvx::kSetStopped);
  CHECK_EQ(RunChild("unknown_set"), mvx::kSetStopped);

  CHECK_EQ(agent.control(mvx::kCmdStart, 0), -1);
  CHECK_EQ(UnknownSet(agent), mvx::kSetNoSuchType);
  CHECK_EQ(RunChild("unknown_set"), mvx::kSetNoSuchType);

  CHECK_EQ(agent.control(mvx::kCmdStop, 0), 0);
  CHECK_EQ(UnknownSet(agent), mvx::kSetStopped);
  CHECK_EQ(RunChild("unknown_set"), mvx::kSetStopped);
}
