// event_log_network.dll: the agent library on a network of event-log
// machines that the test makes. Wine's RegisterEventSource reaches any machine
// by name; this library loads the agent (MVX_AGENT_LIBRARY), points the
// agent's import of RegisterEventSourceA at a function that reaches only the
// machines MVX_REACHABLE names (separated by ';'), and hands on the agent's
// two exports. A host loads it in place of the agent (mvxhost --library), so
// that the agent meets machines it cannot reach, as it does in the simulated
// world, where the machine file's reachable event logs are the only ones. A
// name matches as the simulated world matches it: without a leading "\\",
// whatever its case; any other fails with ERROR_BAD_NETPATH.
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "health/subservice.h"
#include "tests/support/win32/import_table.h"

namespace {

using RegisterEventSourceFn = HANDLE(WINAPI*)(LPCSTR, LPCSTR);
RegisterEventSourceFn gRegisterEventSource = nullptr;
std::vector<std::string> gReachable;

std::string Environment(const char* name) {
  char value[4096];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

const char* WithoutNetworkPrefix(const char* name) {
  return name[0] == '\\' && name[1] == '\\' ? name + 2 : name;
}

bool Reachable(const char* server) {
  const char* wanted = WithoutNetworkPrefix(server);
  if (wanted[0] == '\0') return false;
  for (const std::string& machine : gReachable)
    if (_stricmp(WithoutNetworkPrefix(machine.c_str()), wanted) == 0) return true;
  return false;
}

HANDLE WINAPI RegisterOnTheNetwork(LPCSTR server, LPCSTR source) {
  if (server != nullptr && server[0] != '\0' && !Reachable(server)) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  return gRegisterEventSource(server, source);
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "event_log_network: %s\n", why.c_str());
  std::fflush(stderr);
  ExitProcess(2);
}

struct Agent {
  mvx::SubServiceControlFn control;
  mvx::SubServiceSetDataFn setData;
};

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loaded at the first call, never in DllMain (no library loads under the
// loader's lock), and patched before the agent runs a line.
const Agent& TheAgent() {
  static const Agent agent = [] {
    const std::string reachable = Environment("MVX_REACHABLE");
    for (size_t at = 0; at < reachable.size();) {
      const size_t end = std::min(reachable.find(';', at), reachable.size());
      if (end > at) gReachable.push_back(reachable.substr(at, end - at));
      at = end + 1;
    }
    const std::string path = Environment("MVX_AGENT_LIBRARY");
    const HMODULE module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
    if (module == nullptr) Fail("cannot load the agent library MVX_AGENT_LIBRARY names: '" + path + "'");
    if (!mvxtest::win32::PatchImport(module, "advapi32.dll", "RegisterEventSourceA",
                                     reinterpret_cast<void*>(&RegisterOnTheNetwork),
                                     reinterpret_cast<void**>(&gRegisterEventSource)))
      Fail("the agent library does not import RegisterEventSourceA");
    const Agent loaded{Export<mvx::SubServiceControlFn>(module, "SubServiceControl"),
                       Export<mvx::SubServiceSetDataFn>(module, "SubServiceSetData")};
    if (loaded.control == nullptr || loaded.setData == nullptr) Fail("the agent library lacks its exports");
    return loaded;
  }();
  return agent;
}

}  // namespace

MVX_EXPORT int32_t SubServiceControl(uint32_t command, uint32_t parameter) {
  return TheAgent().control(command, parameter);
}

MVX_EXPORT uint32_t SubServiceSetData(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value) {
  return TheAgent().setData(type, instance, value);
}
