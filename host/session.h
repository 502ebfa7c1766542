// One run of the host: the simulated world, the machine powered on in it,
// the agent library loaded, and the commands carried out one by one.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/agent_library.h"
#include "host/script.h"
#include "machine/machine.h"
#include "platform/sim/world.h"

namespace mvxhost {

struct HostConfig {
  std::string libraryPath;
  std::optional<std::string> machinePath;  // none: the built-in default machine
  sim::WorldOptions world;
};

enum class Outcome : uint8_t {
  Done,    // carried out
  Failed,  // could not be carried out; the run goes on and ends with status 1
  Fatal,   // an agent thread never blocks: the run cannot go on
  Quit,    // the run ends here
};

class Session {
 public:
  explicit Session(std::ostream& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Builds the world and the machine, powers it on and loads the library.
  // The fault commands of `script` are checked first against a scratch
  // world, so that a malformed one stops the run before anything runs.
  // False with *error ("FILE: FIELD: MESSAGE", "SCRIPT:LINE: ...").
  bool Start(const HostConfig& config, const std::vector<Command>& script, const std::string& scriptName,
             std::string* error);

  // Carries out one command, then settles. With `echo` the command's text is
  // printed first ("> start"). Prints the result line.
  Outcome Run(const Command& command, bool echo);

  // Hands one SET request to the agent as `set` does, then settles. False
  // with *error when no library is loaded or an agent thread never blocks.
  bool SetData(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value, uint32_t* result,
               std::string* error);

  // Writes the store, the events or the machine state (verb ExportStore,
  // ExportEvents or ExportMachine) to `file`.
  bool Export(Verb verb, const std::string& file, std::string* error);

  // Stops the agent if it runs, unloads it and destroys the world. Safe to
  // call twice; the destructor calls it.
  void Shutdown();

 private:
  std::string Execute(const Command& command, Outcome* outcome);
  std::string Reboot(Outcome* outcome);
  bool PowerOn(std::string* error);
  bool SettleOrReport(std::string* error);
  // Stops a running agent and settles; false with *error when it cannot be
  // unloaded afterwards (a thread still alive, or a thread never blocks).
  bool StopForUnload(std::string* error, Outcome* outcome);

  std::ostream& out_;
  HostConfig config_;
  std::shared_ptr<machine::Machine> machine_;
  std::unique_ptr<AgentLibrary> library_;
  bool started_ = false;  // a start was sent and no stop since
  bool worldUp_ = false;
};

// Reads a whole file; false with *error naming it and the reason.
bool ReadFile(const std::string& path, std::string* text, std::string* error);
// Writes a whole file; false with *error naming it and the reason.
bool WriteFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace mvxhost
