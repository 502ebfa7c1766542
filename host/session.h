// One run of the host: the simulated world, the machine powered on in it,
// the agent library loaded, and the commands carried out one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/agent_library.h"
#include "host/options.h"
#include "host/script.h"
#include "machine/machine.h"
#include "platform/sim/world.h"

namespace mvxhost {

struct HostConfig {
  std::string libraryPath;
  std::optional<std::string> machinePath;  // none: the built-in default machine
  sim::WorldOptions world;
  bool json = false;    // each command's outcome as one JSON document a line
  bool strict = false;  // an agent's failure result fails the command
  bool quiet = false;   // no echo, no line for a success without an answer
};

// The configuration the options of mvxhost or mvxsnmp give: the machine, the
// world's clock, the output form, the agent library (--library or the one
// found beside the executable). False with *error when no library is found.
bool MakeHostConfig(const Options& options, HostConfig* config, std::string* error);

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
  // printed first ("> start"). Prints the result line, or with json the
  // command's one JSON document.
  Outcome Run(const Command& command, bool echo);

  // Hands one SET request to the agent as `set` does, then settles. False
  // with *error when no library is loaded or an agent thread never blocks.
  bool SetData(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value, uint32_t* result,
               std::string* error);

  // Writes the store (as .reg text, or with `json` decoded), the events or
  // the machine state (verb ExportStore, ExportEvents or ExportMachine) to
  // `file`; "-" is standard output (refused with --json, whose documents
  // it carries).
  bool Export(Verb verb, bool json, const std::string& file, std::string* error);

  // Where an export to "-" goes when the commands' output goes elsewhere
  // (a one-shot command runs its commands unseen).
  void SetStandardOutput(std::ostream* out) { standardOutput_ = out; }

  // The result of the last control command or set, if any.
  std::optional<int32_t> LastResult() const { return lastResult_; }

  // Whether the world and the agent are up (Start succeeded, no Shutdown).
  bool Running() const { return worldUp_ && library_ != nullptr; }

  // Stops the agent if it runs, unloads it and destroys the world. Safe to
  // call twice; the destructor calls it.
  void Shutdown();

 private:
  // What one command gives: the agent's result, ok or an error, and for the
  // JSON form the members it adds ("time_ms", "store", "events", ...).
  struct Reply {
    enum class Kind : uint8_t { Result, Ok, Error } kind = Kind::Ok;
    int32_t result = 0;
    std::string text;  // after "ok " or "error: "
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    const char* word = nullptr;  // Result: what it means ("refused")
    bool failure = false;        // Result: the agent reports a failure
  };
  static Reply Ok(std::string text = {}) {
    return {Reply::Kind::Ok, 0, std::move(text), nlohmann::ordered_json::object()};
  }
  static Reply Error(std::string text) {
    return {Reply::Kind::Error, 0, std::move(text), nlohmann::ordered_json::object()};
  }

  Reply Execute(const Command& command, Outcome* outcome);
  Reply AgentResult(int32_t result, const char* word, bool failure, Outcome* outcome);
  Reply ShowStore(const Command& command, Outcome* outcome);
  Reply Expect(const ExpectCheck& expect, Outcome* outcome);
  Reply Advance(uint64_t ms, Outcome* outcome);
  Reply TimeReply();
  Reply Help(bool setTypes, const std::string& word);
  Reply Reboot(Outcome* outcome);
  void Print(const Command& command, const Reply& reply, Outcome outcome);
  bool PowerOn(std::string* error);
  bool SettleOrReport(std::string* error);
  // Stops a running agent and settles; false with *error when it cannot be
  // unloaded afterwards (a thread still alive, or a thread never blocks).
  bool StopForUnload(std::string* error, Outcome* outcome);

  std::ostream& out_;
  std::ostream* standardOutput_ = nullptr;  // for exports to "-"; null: out_
  HostConfig config_;
  std::shared_ptr<machine::Machine> machine_;
  std::unique_ptr<AgentLibrary> library_;
  bool started_ = false;  // a start was sent and no stop since
  bool worldUp_ = false;
  std::optional<int32_t> lastResult_;  // of the last control or set, for expect result
};

// Writes the --export-* files of `options` when a run ends; a file that
// cannot be written is named on standard error after "PROGRAM: ". False then.
bool WriteEndExports(Session& session, const Options& options, const char* program);


}  // namespace mvxhost
