// mvxhost.exe: the host service on Windows. Loads mvxhlth.dll by path with
// LoadLibrary, resolves its two exports and drives them from a script of the
// host's command language: the service control commands, SET requests,
// `advance MS` (real time passes) and `export-store FILE`. Where the machine
// process serves the health driver (mvxmachine.exe), the commands that change
// the machine (`event`, `log`, `ev`) go to it, and after every command the host
// waits for the agent to settle (`settle` waits once more). The commands that
// need the simulated world (faults, the event view, the machine's state, the
// other exports, reboot) are refused before anything runs. show, dump and
// export-store read the system's registry through the same store reader as
// the Linux host's.
//
// Its command line, the reading of the script, the library lookup and the
// exit statuses are the front end's it shares with the Linux host
// (host/options.h, host/front_end.h, host/exit_status.h). Every command
// echoes itself and prints one result line.
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "health/subservice.h"
#include "host/agent_result.h"
#include "host/exit_status.h"
#include "host/front_end.h"
#include "host/options.h"
#include "host/script.h"
#include "host/set_request.h"
#include "host/store_command.h"
#include "host/win32/machine_link.h"

namespace {

using mvxhost::kExitBadInput;
using mvxhost::kExitDone;
using mvxhost::kExitFailed;
constexpr mvxhost::Program kProgram = mvxhost::Program::WindowsHost;

std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find(' ')); }

// The commands this host carries out, by their first word; every other
// command needs the simulated world.
constexpr std::string_view kRunWords[] = {"start", "continue", "pause", "stop",   "interrogate",
                                          "control", "set",      "advance", "help",  "quit",
                                          "event",   "log",      "ev",      "settle", "export-store",
                                          "show",    "dump"};

bool Runs(std::string_view commandText) {
  for (const std::string_view word : kRunWords)
    if (FirstWord(commandText) == word) return true;
  return false;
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
  mvxhost::Options options;
  std::string error;
  if (!mvxhost::ParseOptions(kProgram, std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::cerr << "mvxhost: " << error << "\n" << mvxhost::UsageText(kProgram);
    return kExitBadInput;
  }
  if (options.help) {
    std::cout << mvxhost::HelpText(kProgram);
    return kExitDone;
  }
  if (options.version) {
    std::cout << mvxhost::VersionText(kProgram, "the system's registry, event log and health driver (Windows)");
    return kExitDone;
  }

  std::vector<mvxhost::Command> script;
  std::string scriptName;
  if (!mvxhost::LoadCommands(options, &script, &scriptName, &error)) {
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
  std::string library;
  if (!mvxhost::AgentLibraryPath(options, &library, &error) || !LoadAgent(library, &agent, &error)) {
    std::cerr << "mvxhost: " << error << "\n";
    return kExitBadInput;
  }

  // A command that fails ends the run with status 1 after the rest ran.
  bool allDone = true;
  for (const mvxhost::Command& command : script) {
    std::cout << "> " << command.text << "\n";
    switch (command.verb) {
      case mvxhost::Verb::Event:
      case mvxhost::Verb::Log:
      case mvxhost::Verb::Ev:
      case mvxhost::Verb::Settle: {
        const std::string answer = mvxhost::win32::TellMachine(command);
        std::cout << answer << "\n";
        if (answer != "ok") allDone = false;
        break;
      }
      case mvxhost::Verb::ExportStore:
        if (!mvxhost::WriteStoreExport(command.name, command.json, &error)) {
          std::cout << "error: " << error << "\n";
          allDone = false;
        } else {
          std::cout << "ok wrote " << command.name << "\n";
        }
        break;
      case mvxhost::Verb::Show:
      case mvxhost::Verb::Dump: {
        const mvxhost::StoreReply reply = mvxhost::RunShowOrDump(command, false, std::cout);
        std::cout << (reply.ok ? "ok " : "error: ") << reply.text << "\n";
        if (!reply.ok) allDone = false;
        break;
      }
      case mvxhost::Verb::Control: {
        // Called before anything of its line is printed: the agent may print too.
        const int32_t result = agent.control(command.control, 0);
        std::cout << "result " << mvxhost::ResultText(result, mvxhost::ControlResultWord(result)) << "\n";
        break;
      }
      case mvxhost::Verb::Set: {
        const mvxhost::SetRequest request(command.set);
        const uint32_t result = agent.setData(request.type(), request.instance(), request.value());
        std::cout << "result " << mvxhost::ResultText(static_cast<int32_t>(result), mvxhost::SetResultWord(result))
                  << "\n";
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
        return allDone ? kExitDone : kExitFailed;
      default:
        break;
    }
    if (command.verb == mvxhost::Verb::Control || command.verb == mvxhost::Verb::Set ||
        command.verb == mvxhost::Verb::Event || command.verb == mvxhost::Verb::Log ||
        command.verb == mvxhost::Verb::Ev)
      Settle(machineServed);
    std::cout.flush();
  }
  return allDone ? kExitDone : kExitFailed;
}
