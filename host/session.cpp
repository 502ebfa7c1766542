/*
 * Runs parsed script commands against an agent library loaded into a simulated machine, and
 * reports each one as text or as a JSON document. Start brings up the world, the machine and then
 * the library; Run takes one command through Execute, lets the agent's threads settle, and hands
 * the reply to Print. An Outcome travels beside the reply: it tells the caller whether to go on,
 * while the reply holds only what is printed. The last agent result, whether the agent was started
 * and whether the world is up persist between commands, and expect, reboot and Shutdown depend on
 * them. Reboot and Shutdown both go through StopForUnload, because library code must not be
 * unloaded under a living thread.
 */
#include "host/session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include "host/agent_result.h"
#include "host/event_view.h"
#include "host/front_end.h"
#include "host/interrupt.h"
#include "host/key_names.h"
#include "host/record_table.h"
#include "host/set_request.h"
#include "host/store_command.h"
#include "host/store_view.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/registry_control.h"

namespace mvxhost {
namespace {

constexpr uint32_t kCommandMask = 0xFFFF;  // the agent compares commands on their low 16 bits

// The separator goes in front of a name once something has been written, so {"a", "b"} gives "a,
// b" and an empty list gives "".
std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// "time 1500" (milliseconds), or a date when the machine says when it starts.
std::string TimeText(const std::string& clockStart) {
  const uint64_t now = sim::ClockNow();
  return "time " + (clockStart.empty() ? std::to_string(now) : VirtualTimeText(now, clockStart));
}

// With the manual clock advance moves in steps of at most this much virtual
// time, then looks for Ctrl-C.
constexpr uint64_t kManualStepMs = 60000;

// The first FIELD=WORD of an expect value that the stored value does not
// match, as a message; empty when all match. A field matches its word
// ("ok"), its text as show prints it, or its number.
std::string ExpectedValueMismatch(const ExpectCheck& e) {
  // Only an ambiguous key is reported here. Any other key that fails to resolve goes on to the
  // lookup below, which reports the missing value.
  std::string path, ambiguous;
  if (!ResolveStoreKey(e.key, &path, &ambiguous) && !ambiguous.empty()) return ambiguous;
  const std::optional<reg::StoredValue> stored = reg::Value(path, e.value);
  if (!stored) return "no value " + e.value + " in " + path;
  const nlohmann::ordered_json value = ValueJson(path, *stored);
  // Tries the word, then the printed text, then the raw value. Integers are compared as numbers,
  // so "0x10" matches a stored 16; a string must be equal character for character, and a value of
  // any other JSON type matches nothing.
  const auto matches = [](const nlohmann::ordered_json& item, const std::string& word) {
    if (item.contains("word") && item["word"] == word) return true;
    if (item.contains("text") && item["text"] == word) return true;
    const nlohmann::ordered_json& v = item["value"];
    if (v.is_string()) return v == word;
    if (v.is_number_integer()) {
      using Limits = std::numeric_limits<int64_t>;
      const std::optional<int64_t> n = ParseSigned(word, Limits::min(), Limits::max());
      return n.has_value() && v.get<int64_t>() == *n;
    }
    return false;
  };
  // Each field as FieldJson gives it: its word, its text, its value.
  const mvx::records::RecordDesc* desc = value.contains("record") ? FindRecordDesc(path, stored->name) : nullptr;
  // Fields are checked in the order written and the first mismatch ends the check. With no fields
  // at all, it is enough that the value exists.
  for (const auto& [field, word] : e.fields) {
    // Declared outside the search loop because item points at it until the end of this pass.
    nlohmann::ordered_json described;
    const nlohmann::ordered_json* item = nullptr;
    if (desc != nullptr) {
      for (uint32_t i = 0; i < desc->fieldCount; ++i) {
        if (field != desc->fields[i].name) continue;
        described = FieldJson(*desc, desc->fields[i], stored->data.data());
        item = &described;
      }
    } else if (field == "value" && value.contains("value")) {
      // The whole value stands in for a field here. The test for "value" matters because matches
      // reads that key through a const reference, which cannot add a missing one.
      item = &value;
    }
    if (item == nullptr) {
      return value.contains("record") ? "the " + value["record"].get<std::string>() + " record has no field " + field
                                      : e.value + " is not a decoded record; its field is value";
    }
    if (!matches(*item, word)) {
      // Without a text the value is dumped as JSON, so a string appears in the message with its
      // quotes.
      const std::string got = item->contains("text") ? (*item)["text"].get<std::string>() : (*item)["value"].dump();
      return e.value + " " + field + " is " + got + ", not " + word;
    }
  }
  return "";
}

// Indents every line of a block of text.
void WriteIndented(const std::string& text, std::ostream& out) {
  // getline drops the line ends, so a final newline in the text adds no extra indented line.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
}

}  // namespace

// Fills a local copy and moves it out last, so *config is untouched when the library path cannot
// be determined.
bool MakeHostConfig(const Options& options, HostConfig* config, std::string* error) {
  HostConfig c;
  c.machinePath = options.machine;
  c.world.clock = options.clock == ClockMode::Real ? sim::ClockMode::Real : sim::ClockMode::Manual;
  c.world.speed = options.speed;
  c.world.settleLimitMs = options.settleLimitMs;
  c.json = options.json;
  c.strict = options.strict;
  c.quiet = options.quiet;
  if (!AgentLibraryPath(options, &c.libraryPath, error)) return false;
  *config = std::move(c);
  return true;
}

// One failed export does not stop the ones after it: each failure is printed to standard error,
// and the result is false if there was at least one.
bool WriteEndExports(Session& session, const Options& options, const char* program) {
  bool ok = true;
  // Holds pointers to the options rather than copies, because the JSON store export is recognised
  // below by its address; its verb is the same as that of the text export.
  const std::pair<const std::optional<std::string>*, Verb> exports[] = {
      {&options.exportStore, Verb::ExportStore},
      {&options.exportStoreJson, Verb::ExportStore},
      {&options.exportEvents, Verb::ExportEvents},
      {&options.exportMachine, Verb::ExportMachine},
  };
  for (const auto& [file, verb] : exports) {
    std::string error;
    const bool json = file == &options.exportStoreJson;
    if (file->has_value() && !session.Export(verb, json, **file, &error)) {
      std::cerr << program << ": " << error << "\n";
      ok = false;
    }
  }
  return ok;
}

// A stream cannot be copied, so out_ refers to the caller's. It must outlive the session, since
// the destructor can still write to it through Shutdown.
Session::Session(std::ostream& out) : out_(out) {}

// Harmless after an explicit Shutdown, which clears worldUp_ and so makes a second call return at
// once.
Session::~Session() { Shutdown(); }

// Returns false with *error set at the first step that fails. The library comes last, so the agent
// is loaded only into a machine that is already powered on; Reboot keeps the same order.
bool Session::Start(const HostConfig& config, const std::vector<Command>& script, const std::string& scriptName,
                    std::string* error) {
  config_ = config;
  bool anyFault = false;
  // The script's fault commands are tried out before the machine is loaded, so that a bad one
  // fails the start instead of surfacing in the middle of the run.
  for (const Command& c : script) anyFault = anyFault || c.verb == Verb::Fault;
  if (anyFault) {
    sim::WorldCreate(config.world);
    for (const Command& c : script) {
      if (c.verb != Verb::Fault) continue;
      machine::LoadError e;
      if (!machine::AddFaultFromJson(c.fault, scriptName + ":" + std::to_string(c.line), &e)) {
        *error = e.Describe();
        // worldUp_ is still false here, so Shutdown would skip this world; it has to be destroyed
        // on the spot.
        sim::WorldDestroy();
        return false;
      }
    }
  }
  sim::WorldCreate(config.world);
  // Set as soon as the world exists: when a later step fails, Shutdown then cleans up whatever was
  // built.
  worldUp_ = true;

  machine::LoadError e;
  machine_ = config.machinePath ? machine::LoadMachineFile(*config.machinePath, &e)
                                : machine::ParseMachine(machine::DefaultMachineText(), "default machine", &e);
  if (!machine_) {
    *error = e.Describe();
    return false;
  }
  if (!PowerOn(error)) return false;
  library_ = AgentLibrary::Load(config.libraryPath, error);
  return library_ != nullptr;
}

// Turns an exception from the machine into false and a message, so that Start and Reboot handle it
// like their other errors. machine_ must be set.
bool Session::PowerOn(std::string* error) {
  // A registry text in the machine file that cannot be imported is found here.
  try {
    machine_->PowerOn();
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}

// False means some agent threads were still runnable when settling gave up; the message names
// them. Callers that deal in outcomes treat this as Fatal.
bool Session::SettleOrReport(std::string* error) {
  const sim::SettleResult r = sim::Settle();
  if (r.settled) return true;
  *error = "agent thread " + Join(r.runnable) + " never blocks";
  return false;
}

// Each command is followed by a settle, so the next one finds the agent at rest. If the settle
// fails, its error replaces the command's own reply, and even a quit becomes Fatal.
Outcome Session::Run(const Command& command, bool echo) {
  if (echo && !config_.json && !config_.quiet) out_ << "> " << command.text << "\n";
  out_.flush();  // the agent's own output follows the echo
  Outcome outcome = Outcome::Done;
  Reply reply = Execute(command, &outcome);
  std::string error;
  // After a Fatal outcome there is no second settle, so the first error is the one printed.
  if (outcome != Outcome::Fatal && !SettleOrReport(&error)) {
    reply = Error(error);
    outcome = Outcome::Fatal;
  }
  Print(command, reply, outcome);
  return outcome;
}

void Session::Print(const Command& command, const Reply& reply, Outcome outcome) {
  if (!config_.json) {
    // Quiet: only what says something beyond success.
    const bool quiet = config_.quiet && outcome == Outcome::Done &&
                       (reply.kind == Reply::Kind::Ok || (reply.kind == Reply::Kind::Result && !reply.failure));
    // A failing agent result is still printed without strict, when the outcome is Done, because
    // reply.failure is tested too. Quiet has no effect on JSON output.
    if (quiet) return;
    switch (reply.kind) {
      case Reply::Kind::Result: out_ << "result " << ResultText(reply.result, reply.word) << "\n"; break;
      case Reply::Kind::Ok: out_ << (reply.text.empty() ? "ok" : "ok " + reply.text) << "\n"; break;
      case Reply::Kind::Error: out_ << "error: " << reply.text << "\n"; break;
    }
    out_.flush();
    return;
  }
  nlohmann::ordered_json doc = {{"schema", kJsonSchema}, {"command", command.text}, {"line", command.line}};
  // An agent failure makes this false only under strict; otherwise the outcome stays Done and the
  // failure shows in "result" and "word" alone.
  doc["ok"] = reply.kind != Reply::Kind::Error && outcome != Outcome::Failed && outcome != Outcome::Fatal;
  if (reply.kind == Reply::Kind::Result) {
    doc["result"] = reply.result;
    if (reply.word != nullptr) doc["word"] = reply.word;
    if (const char* symbol = EventSymbol(static_cast<uint32_t>(reply.result))) {
      doc["code"] = EventCodeText(static_cast<uint32_t>(reply.result));
      doc["name"] = symbol;
    }
  }
  if (reply.kind == Reply::Kind::Error) doc["error"] = reply.text;
  // Merged last, so a key in the reply's data would replace a field of the same name set above.
  for (const auto& [key, value] : reply.data.items()) doc[key] = value;
  out_ << JsonText(doc) << "\n";
  out_.flush();
}

// The one place that records lastResult_, which expect result reads later. Failure turns into a
// Failed outcome only under strict, so by default a script carries on after a refused request.
Session::Reply Session::AgentResult(int32_t result, const char* word, bool failure, Outcome* outcome) {
  lastResult_ = result;
  if (failure && config_.strict) *outcome = Outcome::Failed;
  Reply reply{Reply::Kind::Result, result, {}, nlohmann::ordered_json::object()};
  reply.word = word;
  reply.failure = failure;
  return reply;
}

// Returns what to print and changes *outcome only when it is not Done. Bulk text output goes
// straight to out_ here, ahead of the closing line that Print adds.
Session::Reply Session::Execute(const Command& c, Outcome* outcome) {
  std::string error;
  switch (c.verb) {
    case Verb::Control: {
      const int32_t r = library_->Control(c.control);
      // The agent gets the full number; only this comparison is masked. For example, 0x10001 &
      // 0xFFFF is 1, so it counts as command 1.
      const uint32_t command = c.control & kCommandMask;
      // started_ follows the command sent, whatever the agent answered. StopForUnload uses it to
      // decide whether a stop is still due.
      if (command == mvx::kCmdStart) started_ = true;
      if (command == mvx::kCmdStop) started_ = false;
      // Interrogate answers with the state, never a failure.
      return AgentResult(r, ControlResultWord(r), r != 0 && command != mvx::kCmdInterrogate, outcome);
    }
    case Verb::Set: {
      const SetRequest request(c.set);
      const uint32_t r = library_->SetData(request.type(), request.instance(), request.value());
      return AgentResult(static_cast<int32_t>(r), SetResultWord(r), r != 0, outcome);
    }
    case Verb::Event:
      machine_->QueueHealthEvent(c.event);
      return Ok();
    case Verb::Log: {
      uint8_t entry[mvx::kLogEntrySize];
      std::copy(c.entry.begin(), c.entry.end(), entry);
      if (machine_->SetLogEntry(c.log, c.slot, entry, c.makeHead)) return Ok();
      *outcome = Outcome::Failed;
      return Error("slot " + std::to_string(c.slot) + " is outside the " +
                   (c.log == mvx::kLogCritical ? "critical" : "corrected") + " log");
    }
    case Verb::Ev:
      machine_->SetFirmwareVariable(c.name, c.variable);
      return Ok();
    case Verb::Fault: {
      machine::LoadError e;
      if (machine::AddFaultFromJson(c.fault, "line " + std::to_string(c.line), &e)) return Ok();
      *outcome = Outcome::Failed;
      return Error(e.Describe());
    }
    case Verb::Advance:
      return Advance(c.ms, outcome);
    case Verb::Settle:
      // Does not settle by itself: Run does that after every command that is not Fatal. The time
      // in the reply is read before that settle.
      return TimeReply();
    case Verb::Show:
    case Verb::Dump:
      return ShowStore(c, outcome);
    case Verb::Events: {
      const std::vector<sim::LoggedEvent> events = sim::EventLogEntries();
      Reply reply = Ok(std::to_string(events.size()) + (events.size() == 1 ? " event" : " events"));
      if (config_.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const sim::LoggedEvent& e : events) list.push_back(EventJson(e));
        reply.data["events"] = std::move(list);
      } else {
        WriteEvents(events, machine_->ClockStart(), out_);
      }
      return reply;
    }
    case Verb::Machine: {
      Reply reply = Ok();
      if (config_.json) {
        reply.data["machine"] = machine_->ExportState();
      } else {
        WriteIndented(JsonText(machine_->ExportState(), 2), out_);
      }
      return reply;
    }
    case Verb::Reboot:
      return Reboot(outcome);
    case Verb::ExportStore:
    case Verb::ExportEvents:
    case Verb::ExportMachine:
      if (Export(c.verb, c.json, c.name, &error)) {
        Reply reply = Ok("wrote " + c.name);
        reply.data["wrote"] = c.name;
        return reply;
      }
      *outcome = Outcome::Failed;
      return Error(error);
    case Verb::Expect:
      return Expect(c.expect, outcome);
    case Verb::Help:
      return Help(c.helpSet, c.name);
    case Verb::Quit:
      *outcome = Outcome::Quit;
      return Ok();
  }
  // Every verb returns inside the switch, so this is reached only with a value outside the
  // enumeration.
  return Ok();
}

// The text form may be a date, while time_ms is always the clock's number. Print uses data only
// for JSON.
Session::Reply Session::TimeReply() {
  Reply reply = Ok(TimeText(machine_->ClockStart()));
  reply.data["time_ms"] = sim::ClockNow();
  return reply;
}

// With setTypes the word is ignored. A word that matches no command lists nothing, yet the reply
// is still ok.
Session::Reply Session::Help(bool setTypes, const std::string& word) {
  Reply reply = Ok();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (setTypes) {
    const std::vector<SetTypeLine> types = SetTypeLines();
    size_t width = 0;
    for (const SetTypeLine& t : types) width = std::max(width, t.name.size());
    for (const SetTypeLine& t : types) {
      if (config_.json) {
        list.push_back({{"number", t.number}, {"name", t.name}, {"kind", t.kind}, {"rule", t.rule},
                        {"sample", t.sample}});
      } else {
        // Pads each name to the longest one plus two: with a width of 10, a name of 4 characters
        // gets 8 blanks, so the rules line up.
        out_ << "  " << t.number << "  " << t.name << std::string(width - t.name.size() + 2, ' ') << t.rule
             << " (" << t.sample << ")\n";
      }
    }
    if (config_.json) reply.data["set_types"] = std::move(list);
    return reply;
  }
  for (const auto& [usage, summary] : CommandSummary()) {
    // One command: the lines whose form starts with its word.
    if (!word.empty() && usage.substr(0, usage.find(' ')) != word) continue;
    if (config_.json) {
      list.push_back({{"usage", usage}, {"summary", summary}});
    } else {
      out_ << "  " << usage << "\n      " << summary << "\n";
    }
  }
  if (config_.json) reply.data["commands"] = std::move(list);
  return reply;
}

Session::Reply Session::Advance(uint64_t ms, Outcome* outcome) {
  // With the manual clock in steps, so that Ctrl-C can cancel a long advance
  // between them; the steps land on the same deadlines as one advance. With
  // the real clock the host waits the time out, then settles.
  const uint64_t target = sim::ClockNow() + ms;
  const bool real = config_.world.clock == sim::ClockMode::Real;
  // The clock is read again on each pass, so a wait that ends early simply leads to another. An
  // advance of 0 skips the loop and replies at once.
  while (sim::ClockNow() < target) {
    if (InterruptPending()) {
      *outcome = Outcome::Failed;
      return Error("advance interrupted at " + TimeText(machine_->ClockStart()));
    }
    const uint64_t now = sim::ClockNow();
    if (real) {
      // Asleep until the target's wall time, or Ctrl-C or the end asked for.
      const double wallMs = static_cast<double>(target - now) / config_.world.speed;
      // Virtual time divided by speed gives wall time: 1500 ms at speed 3 waits 500 ms. Rounding
      // up keeps a remainder under one millisecond from becoming a wait of 0 and a busy loop.
      InterruptWait(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double, std::milli>(wallMs)));
      continue;
    }
    // An advance of 150000 ms runs as 60000, 60000 and 30000, with a look for Ctrl-C before each.
    const sim::SettleResult r = sim::Advance(std::min(target - now, kManualStepMs));
    if (!r.settled) {
      *outcome = Outcome::Fatal;
      return Error("agent thread " + Join(r.runnable) + " never blocks");
    }
  }
  return TimeReply();
}

// r.text serves both ways: it is the error message when r.ok is false, and the text after "ok"
// otherwise.
Session::Reply Session::ShowStore(const Command& c, Outcome* outcome) {
  StoreReply r = RunShowOrDump(c, config_.json, out_);
  if (!r.ok) {
    *outcome = Outcome::Failed;
    return Error(std::move(r.text));
  }
  Reply reply = Ok(std::move(r.text));
  reply.data = std::move(r.data);
  return reply;
}

// Each kind leaves failure empty when its check holds. A failed check gives Failed whether or not
// strict is set. lastResult_ is not changed, so several expects can test the same result.
Session::Reply Session::Expect(const ExpectCheck& e, Outcome* outcome) {
  std::string failure;
  switch (e.kind) {
    case ExpectKind::Result:
      if (!lastResult_) {
        // Compared as unsigned because the result is stored signed: a stored -1 equals an expected
        // 0xFFFFFFFF.
        failure = "no agent result yet";
      } else if (static_cast<uint32_t>(*lastResult_) != e.result) {
        failure = "expected result " + ResultText(static_cast<int32_t>(e.result)) + ", got " +
                  ResultText(*lastResult_);
      }
      break;
    case ExpectKind::Event: {
      // Starts from the number; a symbolic name, when given, replaces it. An unknown name leaves
      // code empty and gets its own message rather than a search.
      std::optional<uint32_t> code = e.result;
      if (!e.symbol.empty()) code = EventCodeOf(e.symbol);
      if (!code) {
        failure = "no event code is named " + e.symbol;
        break;
      }
      bool seen = false;
      // One entry with this code anywhere in the log is enough; its age and the number of matches
      // play no part.
      for (const sim::LoggedEvent& logged : sim::EventLogEntries()) seen = seen || logged.id == *code;
      if (!seen) failure = "no event " + ResultText(static_cast<int32_t>(*code)) + " in the event log";
      break;
    }
    case ExpectKind::Absent:
      if (reg::KeyExists(StoreKeyPath(e.key))) failure = "key " + StoreKeyPath(e.key) + " exists";
      break;
    case ExpectKind::Value:
      failure = ExpectedValueMismatch(e);
      break;
  }
  if (failure.empty()) return Ok();
  *outcome = Outcome::Failed;
  return Error("expect: " + failure);
}

// True means the call was made and the agent settled, not that the agent accepted the request:
// that is in *result, which is set even when the settle fails. lastResult_ stays as it was, so
// expect result does not see this call.
bool Session::SetData(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value,
                      uint32_t* result, std::string* error) {
  if (!library_) {
    *error = "the agent library is not loaded";
    return false;
  }
  *result = library_->SetData(type, instance, value);
  return SettleOrReport(error);
}

// Stop, settle, then look for living threads: the order gives them the chance to end first. A
// thread that never blocks is Fatal; one that is merely still alive is Failed, and the library
// stays loaded.
bool Session::StopForUnload(std::string* error, Outcome* outcome) {
  if (started_) {
    library_->Control(mvx::kCmdStop);
    // Cleared at once, so that Shutdown does not send a second stop after a reboot that was
    // refused here.
    started_ = false;
  }
  if (!SettleOrReport(error)) {
    *outcome = Outcome::Fatal;
    return false;
  }
  // The agent's code goes away with the library: none of its threads may
  // still be alive, even blocked.
  std::vector<std::string> alive;
  for (const sim::ThreadInfo& t : sim::Threads())
    if (t.state != sim::ThreadState::Ended) alive.push_back(t.name);
  if (alive.empty()) return true;
  *error = "cannot unload the agent: thread " + Join(alive) + " is still alive";
  *outcome = Outcome::Failed;
  return false;
}

// If the stop fails, nothing is unloaded or power cycled, though the agent may already have been
// told to stop. Once past that point the old library is gone, and an error in PowerOn or Load is
// Fatal.
Session::Reply Session::Reboot(Outcome* outcome) {
  std::string error;
  if (!StopForUnload(&error, outcome)) return Error(error);
  const bool unloaded = AgentLibrary::Unload(std::move(library_));
  sim::WorldPowerCycle();
  if (PowerOn(&error)) library_ = AgentLibrary::Load(config_.libraryPath, &error);
  // Covers both failures above: library_ was handed to Unload, and it is set again only when
  // PowerOn succeeds and Load returns a library.
  if (!library_) {
    *outcome = Outcome::Fatal;
    return Error(error);
  }
  // The machine is up and the agent loaded by now, so this is Failed rather than Fatal: later
  // commands can still run, but with the globals of the previous boot.
  if (!unloaded) {
    *outcome = Outcome::Failed;
    return Error("the agent library stayed loaded across the reboot, its globals keep their values");
  }
  return TimeReply();
}

// The whole text is built before any output is opened, so a verb that is not an export fails
// without touching the file. json matters only for the store.
bool Session::Export(Verb verb, bool json, const std::string& file, std::string* error) {
  std::string text;
  switch (verb) {
    case Verb::ExportStore:
      text = StoreExportText(json);
      break;
    case Verb::ExportEvents:
      text = EventsJsonLines(sim::EventLogEntries());
      break;
    case Verb::ExportMachine:
      text = JsonText(machine_->ExportState(), 2) + "\n";
      break;
    default:
      *error = "not an export";
      return false;
  }
  if (file != "-") return WriteTextFile(file, text, error);
  // "-": standard output, where the commands' output goes.
  if (config_.json) {
    *error = "- is standard output, which --json keeps for its documents; give a file";
    return false;
  }
  // standardOutput_ takes precedence when it is set; otherwise the text goes where replies go.
  std::ostream& out = standardOutput_ != nullptr ? *standardOutput_ : out_;
  // Flushed before the check below, so that a write error held back by buffering is seen there.
  out << text << std::flush;
  if (!out) {
    *error = "cannot write to standard output";
    return false;
  }
  return true;
}

// Does nothing unless Start got as far as creating the world. library_ may be null here, after a
// failed Start or a failed reboot; then only the world and the machine are left to release.
void Session::Shutdown() {
  if (!worldUp_) return;
  worldUp_ = false;
  if (library_) {
    std::string error;
    Outcome outcome = Outcome::Done;
    const bool ended = StopForUnload(&error, &outcome);
    if (outcome == Outcome::Fatal) {
      // A thread that never blocks can be neither ended nor unloaded. The
      // JSON stream carries documents of commands alone.
      std::ostream& report = config_.json ? std::cerr : out_;
      report << (config_.json ? "mvxhost: error: " : "error: ") << error << "\n";
      report.flush();
      out_.flush();
      // Ends the process without running destructors, which would unload code that a thread is
      // still executing. _Exit need not flush streams, hence the explicit flushes above.
      std::_Exit(1);
    }
    // With all threads ended the library can go first. Otherwise the world must go first, because
    // destroying it is what ends the remaining threads.
    if (ended) {
      library_.reset();
      sim::WorldDestroy();
    } else {
      sim::WorldDestroy();  // ends the threads still alive, then their code may go
      library_.reset();
    }
  } else {
    sim::WorldDestroy();
  }
  // Released last, once the world and the agent's threads are gone.
  machine_.reset();
}

}  // namespace mvxhost
