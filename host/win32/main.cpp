// mvxhost.exe: the host service on Windows. Loads mvxhlth.dll by path with
// LoadLibrary, resolves its two exports and drives them from a script of the
// host's command language: the service control commands, SET requests,
// `advance MS` (real time passes) and `export-store FILE`. Where the machine
// process serves the health driver (mvxmachine.exe), the commands that change
// the machine (`event`, `log`, `ev`) go to it, and after every command the host
// waits for the agent to settle (`settle` waits once more). The commands that
// need the simulated world (faults, the store and event views, the machine's
// state, the other exports, reboot) are refused before anything runs.
//
//   mvxhost [--script FILE|-] [--library PATH]
//
// Every command echoes itself and prints one result line. Exit status 0 when
// every command was carried out, 2 for a bad option, a script that cannot be
// read or parsed, or a library that cannot be loaded.
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "health/subservice.h"
#include "host/script.h"
#include "host/set_request.h"
#include "host/win32/machine_link.h"
#include "host/win32/store_export.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitBadInput = 2;
constexpr char kLibraryName[] = "mvxhlth.dll";
constexpr char kUsage[] =
    "usage: mvxhost [--script FILE|-] [--library PATH]\n"
    "  --script FILE  the commands to run; - (the default) reads them from standard input\n"
    "  --library PATH the agent library (default: mvxhlth.dll beside mvxhost.exe, else in the\n"
    "                 build tree's health directory)\n";

std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find(' ')); }

// The commands this host carries out, by their first word; every other
// command needs the simulated world.
constexpr std::string_view kRunWords[] = {"start", "continue", "pause", "stop",   "interrogate",
                                          "control", "set",      "advance", "help",  "quit",
                                          "event",   "log",      "ev",      "settle", "export-store"};

bool Runs(std::string_view commandText) {
  for (const std::string_view word : kRunWords)
    if (FirstWord(commandText) == word) return true;
  return false;
}

struct Options {
  std::string script = "-";
  std::string library;
  bool help = false;
};

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      options->help = true;
    } else if (option == "--script" || option == "--library") {
      if (i + 1 == argc) {
        *error = std::string(option) + " needs a value";
        return false;
      }
      (option == "--script" ? options->script : options->library) = argv[++i];
    } else {
      *error = "unknown option " + std::string(option);
      return false;
    }
  }
  return true;
}

// mvxhlth.dll beside the executable, else in the build tree's health
// directory (the executable is in host\win32 of the same tree).
std::string DefaultLibrary() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return kLibraryName;
  std::string directory(self, length);
  directory.erase(directory.find_last_of("\\/") + 1);
  const std::string beside = directory + kLibraryName;
  const std::string inTree = directory + "..\\..\\health\\" + kLibraryName;
  for (const std::string& candidate : {beside, inTree})
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  return beside;
}

// The agent library with its two exports. It is never unloaded: its worker
// threads may still run when the host ends, and the end of the process
// unloads it after them.
struct Agent {
  mvx::SubServiceControlFn control = nullptr;
  mvx::SubServiceSetDataFn setData = nullptr;
};

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  const FARPROC address = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

bool LoadAgent(const std::string& path, Agent* agent, std::string* error) {
  const HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  agent->control = Export<mvx::SubServiceControlFn>(module, "SubServiceControl");
  agent->setData = Export<mvx::SubServiceSetDataFn>(module, "SubServiceSetData");
  if (agent->control == nullptr || agent->setData == nullptr) {
    *error = path + " lacks SubServiceControl or SubServiceSetData";
    return false;
  }
  return true;
}

void PrintHelp() {
  for (const auto& [usage, summary] : mvxhost::CommandSummary()) {
    if (!Runs(usage)) continue;
    const bool advance = FirstWord(usage) == "advance";
    std::cout << "  " << usage << "\n      " << (advance ? "waits MS milliseconds" : summary)
              << "\n";
  }
}

bool WriteText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The agent's work after a command is done when the machine has seen no
// request for a while; without a machine process there is nothing to wait for.
void Settle(bool machineServed) {
  if (!machineServed) return;
  mvxhost::Command settle;
  settle.verb = mvxhost::Verb::Settle;
  const std::string answer = mvxhost::win32::TellMachine(settle);
  if (answer != "ok") std::cout << "settle: " << answer << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::cerr << "mvxhost: " << error << "\n" << kUsage;
    return kExitBadInput;
  }
  if (options.help) {
    std::cout << kUsage;
    return kExitDone;
  }

  std::string text;
  if (!mvxhost::ReadScriptFile(options.script, &text, &error)) {
    std::cerr << "mvxhost: " << error << "\n";
    return kExitBadInput;
  }
  const std::string scriptName = options.script == "-" ? "stdin" : options.script;
  std::vector<mvxhost::Command> script;
  if (!mvxhost::ParseScript(text, scriptName, &script, &error)) {
    std::cerr << "mvxhost: " << error << "\n";
    return kExitBadInput;
  }
  for (const mvxhost::Command& command : script) {
    if (!Runs(command.text)) {
      std::cerr << "mvxhost: " << scriptName << ":" << command.line << ": "
                << FirstWord(command.text) << " needs the simulated world; this host drives "
                << "the agent on this machine\n";
      return kExitBadInput;
    }
  }

  // The commands that change the machine need the machine process; without
  // it they are refused before anything runs, as the simulated world's are.
  const bool machineServed = mvxhost::win32::MachineServed();
  for (const mvxhost::Command& command : script) {
    const bool forMachine = command.verb == mvxhost::Verb::Event || command.verb == mvxhost::Verb::Log ||
                            command.verb == mvxhost::Verb::Ev || command.verb == mvxhost::Verb::Settle;
    if (forMachine && !machineServed) {
      std::cerr << "mvxhost: " << scriptName << ":" << command.line << ": " << FirstWord(command.text)
                << " needs the machine process behind the health driver, and none is running\n";
      return kExitBadInput;
    }
  }

  Agent agent;
  const std::string library = options.library.empty() ? DefaultLibrary() : options.library;
  if (!LoadAgent(library, &agent, &error)) {
    std::cerr << "mvxhost: " << error << "\n";
    return kExitBadInput;
  }

  for (const mvxhost::Command& command : script) {
    std::cout << "> " << command.text << "\n";
    switch (command.verb) {
      case mvxhost::Verb::Event:
      case mvxhost::Verb::Log:
      case mvxhost::Verb::Ev:
      case mvxhost::Verb::Settle: {
        const std::string answer = mvxhost::win32::TellMachine(command);
        std::cout << answer << "\n";
        if (answer != "ok") {
          std::cout.flush();
          return kExitBadInput;
        }
        break;
      }
      case mvxhost::Verb::ExportStore:
        if (!WriteText(command.name, mvxhost::win32::ExportStore())) {
          std::cout << "error cannot write " << command.name << "\n";
          return kExitBadInput;
        }
        std::cout << "ok wrote " << command.name << "\n";
        break;
      case mvxhost::Verb::Control: {
        // Called before anything of its line is printed: the agent may print too.
        const int32_t result = agent.control(command.control, 0);
        std::cout << "result " << result << "\n";
        break;
      }
      case mvxhost::Verb::Set: {
        const mvxhost::SetRequest request(command.set);
        const uint32_t result = agent.setData(request.type(), request.instance(), request.value());
        std::cout << "result " << static_cast<int32_t>(result) << "\n";
        break;
      }
      case mvxhost::Verb::Advance:
        for (uint64_t left = command.ms; left != 0;) {
          const uint64_t step = left < INFINITE - 1 ? left : INFINITE - 1;
          Sleep(static_cast<DWORD>(step));
          left -= step;
        }
        std::cout << "ok\n";
        break;
      case mvxhost::Verb::Help:
        PrintHelp();
        std::cout << "ok\n";
        break;
      case mvxhost::Verb::Quit:
        std::cout << "ok\n";
        std::cout.flush();
        return kExitDone;
      default:
        break;
    }
    if (command.verb == mvxhost::Verb::Control || command.verb == mvxhost::Verb::Set ||
        command.verb == mvxhost::Verb::Event || command.verb == mvxhost::Verb::Log ||
        command.verb == mvxhost::Verb::Ev)
      Settle(machineServed);
    std::cout.flush();
  }
  return kExitDone;
}
