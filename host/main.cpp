// mvxhost: the host service. Builds the simulated world and machine, loads
// the agent library by path and drives its two exports from a script or an
// interactive session.
#include <unistd.h>

#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "health/mibstats.h"
#include "host/agent_library.h"
#include "host/exit_status.h"
#include "host/interactive.h"
#include "host/interrupt.h"
#include "host/options.h"
#include "host/output_check.h"
#include "host/script.h"
#include "host/session.h"

namespace {

using mvxhost::kExitBadInput;
using mvxhost::kExitDone;
using mvxhost::kExitFailed;

int BadInput(const std::string& message) {
  std::cerr << "mvxhost: " << message << "\n";
  return kExitBadInput;
}

// The host's version, the agent's it was built with, the backend, and the
// agent library a run would load without --library.
void PrintVersion() {
  std::cout << "mvxhost " << MVX_VERSION << "\n"
            << "agent " << mvx::kAgentMajor << "." << (mvx::kAgentMinor < 10 ? "0" : "") << mvx::kAgentMinor
            << " (" << mvxhost::kAgentLibraryName << ")\n"
            << "backend simulated platform and machine (Linux)\n";
  std::string path, error;
  std::cout << (mvxhost::FindAgentLibrary(&path, &error) ? "library " + path : "library not found: " + error) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  mvxhost::Options options;
  std::string error;
  if (!mvxhost::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::cerr << "mvxhost: " << error << "\n" << mvxhost::UsageText();
    return kExitBadInput;
  }
  if (options.help) {
    std::cout << mvxhost::HelpText();
    return kExitDone;
  }
  if (options.version) {
    PrintVersion();
    return kExitDone;
  }

  std::vector<mvxhost::Command> script;
  std::string scriptName;
  if (options.commands) {
    scriptName = "-c";
    if (!mvxhost::ParseScript(mvxhost::CommandsAsScript(*options.commands), scriptName, &script, &error))
      return BadInput(error);
  } else if (options.script) {
    std::string text;
    if (*options.script == "-") {
      scriptName = "stdin";
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      scriptName = *options.script;
      if (!mvxhost::ReadFile(scriptName, &text, &error)) return BadInput(error);
    }
    if (!mvxhost::ParseScript(text, scriptName, &script, &error)) return BadInput(error);
  }

  mvxhost::HostConfig config;
  config.machinePath = options.machine;
  config.world.clock = options.clock;
  config.world.speed = options.speed;
  config.world.settleLimitMs = options.settleLimitMs;
  config.json = options.json;
  config.strict = options.strict;
  if (options.library) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*options.library, ec);
    config.libraryPath = ec ? *options.library : absolute.string();
  } else if (!mvxhost::FindAgentLibrary(&config.libraryPath, &error)) {
    return BadInput(error);
  }

  // With --json, standard output carries the JSON documents alone: they go
  // to a copy of it, and whatever else writes to it (the agent, the prompt)
  // goes to standard error.
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> jsonBuffer;
  std::unique_ptr<std::ostream> jsonOut;
  if (options.json) {
    std::cout.flush();
    const int copy = ::dup(STDOUT_FILENO);
    if (copy < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return BadInput("cannot set up --json output");
    jsonBuffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(copy, std::ios::out);
    jsonOut = std::make_unique<std::ostream>(jsonBuffer.get());
  }

  mvxhost::InterruptInstall();
  mvxhost::Session session(jsonOut ? *jsonOut : std::cout);
  if (!session.Start(config, script, scriptName, &error)) {
    session.Shutdown();
    return BadInput(error);
  }

  bool allDone = true;
  bool fatal = false;
  if (options.Scripted()) {
    for (const mvxhost::Command& command : script) {
      const mvxhost::Outcome outcome = session.Run(command, true);
      if (outcome == mvxhost::Outcome::Failed) allDone = false;
      if (outcome == mvxhost::Outcome::Fatal) fatal = true;
      if (outcome == mvxhost::Outcome::Fatal || outcome == mvxhost::Outcome::Quit) break;
      if (mvxhost::InterruptPending()) {
        // Ctrl-C, SIGTERM and SIGHUP end a script after its current command,
        // with the stop and the exports as at its end; the commands after it
        // were not carried out.
        std::cerr << "mvxhost: " << (mvxhost::EndRequested() ? "ended" : "interrupted") << " after " << scriptName
                  << ":" << command.line << "\n";
        allDone = false;
        break;
      }
    }
  } else {
    allDone = mvxhost::RunInteractive(session, &fatal);
  }

  if (!mvxhost::WriteEndExports(session, options, "mvxhost")) allDone = false;
  if (fatal) {
    // A thread that never blocks can be neither ended nor unloaded: leave now.
    mvxhost::OutputWritten("mvxhost", jsonOut.get());
    std::cerr.flush();
    std::_Exit(kExitFailed);
  }
  session.Shutdown();
  if (!mvxhost::OutputWritten("mvxhost", jsonOut.get())) allDone = false;
  return allDone ? kExitDone : kExitFailed;
}
