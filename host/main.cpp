// mvxhost: the host service. Builds the simulated world and machine, loads
// the agent library by path and drives its two exports from a script or an
// interactive session.
#include <unistd.h>

#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/exit_status.h"
#include "host/front_end.h"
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

}  // namespace

int main(int argc, char** argv) {
  constexpr mvxhost::Program kProgram = mvxhost::Program::Host;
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
    std::cout << mvxhost::VersionText(kProgram, "simulated platform and machine (Linux)");
    return kExitDone;
  }

  std::vector<mvxhost::Command> script;
  std::string scriptName;
  if (!mvxhost::LoadCommands(options, &script, &scriptName, &error)) return BadInput(error);
  mvxhost::HostConfig config;
  if (!mvxhost::MakeHostConfig(options, &config, &error)) return BadInput(error);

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
