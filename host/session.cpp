#include "host/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/event_view.h"
#include "host/set_request.h"
#include "host/store_view.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/registry_control.h"

namespace mvxhost {
namespace {

constexpr uint32_t kCommandMask = 0xFFFF;  // the agent compares commands on their low 16 bits

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string TimeNow() { return "time " + std::to_string(sim::ClockNow()); }

// Indents every line of a block of text.
void WriteIndented(const std::string& text, std::ostream& out) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
}

}  // namespace

bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  // A directory opens as a stream that reads as empty; it is no script.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot read " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  *text = content.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  if (out) out.close();
  if (!out) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

Session::Session(std::ostream& out) : out_(out) {}

Session::~Session() { Shutdown(); }

bool Session::Start(const HostConfig& config, const std::vector<Command>& script, const std::string& scriptName,
                    std::string* error) {
  config_ = config;
  bool anyFault = false;
  for (const Command& c : script) anyFault = anyFault || c.verb == Verb::Fault;
  if (anyFault) {
    sim::WorldCreate(config.world);
    for (const Command& c : script) {
      if (c.verb != Verb::Fault) continue;
      machine::LoadError e;
      if (!machine::AddFaultFromJson(c.fault, scriptName + ":" + std::to_string(c.line), &e)) {
        *error = e.Describe();
        sim::WorldDestroy();
        return false;
      }
    }
  }
  sim::WorldCreate(config.world);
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

bool Session::SettleOrReport(std::string* error) {
  const sim::SettleResult r = sim::Settle();
  if (r.settled) return true;
  *error = "agent thread " + Join(r.runnable) + " never blocks";
  return false;
}

Outcome Session::Run(const Command& command, bool echo) {
  if (echo) out_ << "> " << command.text << "\n";
  Outcome outcome = Outcome::Done;
  std::string result = Execute(command, &outcome);
  std::string error;
  if (outcome != Outcome::Fatal && !SettleOrReport(&error)) {
    result = "error: " + error;
    outcome = Outcome::Fatal;
  }
  out_ << result << "\n";
  out_.flush();
  return outcome;
}

std::string Session::Execute(const Command& c, Outcome* outcome) {
  std::string error;
  switch (c.verb) {
    case Verb::Control: {
      const int32_t r = library_->Control(c.control);
      if ((c.control & kCommandMask) == mvx::kCmdStart) started_ = true;
      if ((c.control & kCommandMask) == mvx::kCmdStop) started_ = false;
      return "result " + std::to_string(r);
    }
    case Verb::Set: {
      const SetRequest request(c.set);
      const uint32_t r = library_->SetData(request.type(), request.instance(), request.value());
      return "result " + std::to_string(static_cast<int32_t>(r));
    }
    case Verb::Event:
      machine_->QueueHealthEvent(c.event);
      return "ok";
    case Verb::Log: {
      uint8_t entry[mvx::kLogEntrySize];
      std::copy(c.entry.begin(), c.entry.end(), entry);
      if (machine_->SetLogEntry(c.log, c.slot, entry, c.makeHead)) return "ok";
      *outcome = Outcome::Failed;
      return "error: slot " + std::to_string(c.slot) + " is outside the " +
             (c.log == mvx::kLogCritical ? "critical" : "corrected") + " log";
    }
    case Verb::Ev:
      machine_->SetFirmwareVariable(c.name, c.variable);
      return "ok";
    case Verb::Fault: {
      machine::LoadError e;
      if (machine::AddFaultFromJson(c.fault, "line " + std::to_string(c.line), &e)) return "ok";
      *outcome = Outcome::Failed;
      return "error: " + e.Describe();
    }
    case Verb::Advance: {
      const sim::SettleResult r = sim::Advance(c.ms);
      if (!r.settled) {
        *outcome = Outcome::Fatal;
        return "error: agent thread " + Join(r.runnable) + " never blocks";
      }
      return "ok " + TimeNow();
    }
    case Verb::Settle:
      return "ok " + TimeNow();
    case Verb::Show:
    case Verb::Dump: {
      const std::string path = StoreKeyPath(c.name);
      const StoreForm form = c.verb == Verb::Dump ? StoreForm::Raw : c.json ? StoreForm::Json : StoreForm::Decoded;
      const StoreCounts n = WriteStore(path, form, out_);
      if (n.keys == 0) return "ok no key " + path;
      return "ok " + std::to_string(n.keys) + (n.keys == 1 ? " key, " : " keys, ") + std::to_string(n.values) +
             (n.values == 1 ? " value" : " values");
    }
    case Verb::Events: {
      const std::vector<sim::LoggedEvent> events = sim::EventLogEntries();
      WriteEvents(events, out_);
      return "ok " + std::to_string(events.size()) + (events.size() == 1 ? " event" : " events");
    }
    case Verb::Machine:
      WriteIndented(machine_->ExportState().dump(2), out_);
      return "ok";
    case Verb::Reboot:
      return Reboot(outcome);
    case Verb::ExportStore:
    case Verb::ExportEvents:
    case Verb::ExportMachine:
      if (Export(c.verb, c.name, &error)) return "ok wrote " + c.name;
      *outcome = Outcome::Failed;
      return "error: " + error;
    case Verb::Help:
      for (const auto& [usage, summary] : CommandSummary()) out_ << "  " << usage << "\n      " << summary << "\n";
      return "ok";
    case Verb::Quit:
      *outcome = Outcome::Quit;
      return "ok";
  }
  return "ok";
}

bool Session::SetData(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value,
                      uint32_t* result, std::string* error) {
  if (!library_) {
    *error = "the agent library is not loaded";
    return false;
  }
  *result = library_->SetData(type, instance, value);
  return SettleOrReport(error);
}

bool Session::StopForUnload(std::string* error, Outcome* outcome) {
  if (started_) {
    library_->Control(mvx::kCmdStop);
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

std::string Session::Reboot(Outcome* outcome) {
  std::string error;
  if (!StopForUnload(&error, outcome)) return "error: " + error;
  const bool unloaded = AgentLibrary::Unload(std::move(library_));
  sim::WorldPowerCycle();
  if (PowerOn(&error)) library_ = AgentLibrary::Load(config_.libraryPath, &error);
  if (!library_) {
    *outcome = Outcome::Fatal;
    return "error: " + error;
  }
  if (!unloaded) {
    *outcome = Outcome::Failed;
    return "error: the agent library stayed loaded across the reboot, its globals keep their values";
  }
  return "ok " + TimeNow();
}

bool Session::Export(Verb verb, const std::string& file, std::string* error) {
  switch (verb) {
    case Verb::ExportStore:
      return WriteFile(file, sim::RegistryExport(kStoreRoot), error);
    case Verb::ExportEvents:
      return WriteFile(file, sim::EventLogExportJsonLines(), error);
    case Verb::ExportMachine:
      return WriteFile(file, machine_->ExportState().dump(2) + "\n", error);
    default:
      *error = "not an export";
      return false;
  }
}

void Session::Shutdown() {
  if (!worldUp_) return;
  worldUp_ = false;
  if (library_) {
    std::string error;
    Outcome outcome = Outcome::Done;
    const bool ended = StopForUnload(&error, &outcome);
    if (outcome == Outcome::Fatal) {
      // A thread that never blocks can be neither ended nor unloaded.
      out_ << "error: " << error << "\n";
      out_.flush();
      std::_Exit(1);
    }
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
  machine_.reset();
}

}  // namespace mvxhost
