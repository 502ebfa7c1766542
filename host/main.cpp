// mvxhost: the host service. Builds the simulated world and machine, loads
// the agent library by path and drives its two exports from a script or an
// interactive session.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "host/agent_library.h"
#include "host/interactive.h"
#include "host/options.h"
#include "host/script.h"
#include "host/session.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

int BadInput(const std::string& message) {
  std::cerr << "mvxhost: " << message << "\n";
  return kExitBadInput;
}

// The --export-* files, when the run ends. False when one cannot be written.
bool WriteEndExports(mvxhost::Session& session, const mvxhost::Options& options) {
  bool ok = true;
  const std::pair<const std::optional<std::string>*, mvxhost::Verb> exports[] = {
      {&options.exportStore, mvxhost::Verb::ExportStore},
      {&options.exportEvents, mvxhost::Verb::ExportEvents},
      {&options.exportMachine, mvxhost::Verb::ExportMachine},
  };
  for (const auto& [file, verb] : exports) {
    std::string error;
    if (file->has_value() && !session.Export(verb, **file, &error)) {
      std::cerr << "mvxhost: " << error << "\n";
      ok = false;
    }
  }
  return ok;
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
    std::cout << mvxhost::UsageText();
    return kExitDone;
  }

  std::vector<mvxhost::Command> script;
  std::string scriptName;
  if (options.script) {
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
  if (options.library) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*options.library, ec);
    config.libraryPath = ec ? *options.library : absolute.string();
  } else if (!mvxhost::FindAgentLibrary(&config.libraryPath, &error)) {
    return BadInput(error);
  }

  mvxhost::Session session(std::cout);
  if (!session.Start(config, script, scriptName, &error)) {
    session.Shutdown();
    return BadInput(error);
  }

  bool allDone = true;
  bool fatal = false;
  if (options.script) {
    for (const mvxhost::Command& command : script) {
      const mvxhost::Outcome outcome = session.Run(command, true);
      if (outcome == mvxhost::Outcome::Failed) allDone = false;
      if (outcome == mvxhost::Outcome::Fatal) fatal = true;
      if (outcome == mvxhost::Outcome::Fatal || outcome == mvxhost::Outcome::Quit) break;
    }
  } else {
    allDone = mvxhost::RunInteractive(session, &fatal);
  }

  if (!WriteEndExports(session, options)) allDone = false;
  if (fatal) {
    // A thread that never blocks can be neither ended nor unloaded: leave now.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(kExitFailed);
  }
  session.Shutdown();
  return allDone ? kExitDone : kExitFailed;
}
