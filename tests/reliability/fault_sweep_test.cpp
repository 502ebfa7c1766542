// The fault sweep: each stretch of the agent's work (start-up, stop, a poll
// pass, a minute of the utilisation thread, every SET type) is run once to
// count the platform calls it makes, then once more for every one of those
// calls with that one call failing (and, for a call that returns data, once
// succeeding with short and once with wrong data), then again with a second
// failure in what follows the first. Every run must end without a leak of
// heap blocks or handles, with only whole records in the store, with the
// failure reported where the agent has an event for it, and with the store
// as the clean run leaves it, field by field, once the agent has recovered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "health/agent_state.h"
#include "health/set_table.h"
#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "machine/machine.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/text.h"
#include "tests/reliability/store_check.h"
#include "tests/reliability/sweep.h"
#include "tests/support/agent_scenario.h"

namespace {

using mvxtest::CallSite;
using mvxtest::Scenario;

// What one run of a stretch produced.
struct StretchRun {
  int32_t startResult = 0;
  uint32_t setResult = 0;
  bool setSent = false;
  bool startedThreads = false;
  bool workerLeftRunning = false;  // the utilisation thread running without the poll thread
  sim::CallCounters before, after;      // around the stretch
  uint64_t injected = 0;                // failures injected during the stretch
  std::vector<std::string> injectedCalls;  // what each of them failed
  std::vector<sim::LoggedEvent> events;  // reported during the stretch and after it
  uint64_t liveBlocks = 0;               // after stop
  uint64_t liveAfterRestart = 0;         // after a fault-free start and stop
  sim::HandleCounts handles;             // after stop
  std::vector<std::string> storeProblems;
  bool sendSet = true;                   // false: a SET stretch's reference without its request
  mvxtest::StoreContents storeBefore;    // the store as the stretch begins
  mvxtest::StoreContents afterSet;       // after the request's answer, before the pass it asks for
  mvxtest::StoreContents afterRecovery;  // after a fault-free pass
  mvxtest::StoreContents afterStop;      // after the stop that ends the run
  mvxtest::StoreContents afterRestart;   // after a fault-free start and pass once stopped
  nlohmann::ordered_json variablesBefore, variablesAfter;  // firmware variables around the stretch
  nlohmann::ordered_json variablesAfterSet;
};

// A stretch of work: `prepare` runs without faults, then the fault is added
// and `act` runs; the harness stops the agent afterwards.
struct Stretch {
  std::string kind;  // "start-up", "stop", "poll pass" or "SET n"
  std::function<void(Scenario&, StretchRun&)> prepare;
  std::function<void(Scenario&, StretchRun&)> act;
  uint32_t setType = 0;  // nonzero for a SET stretch
  std::string machine = {};  // a machine of machines/; empty: the built-in default
  // The agent thread whose calls the hang pass holds in turn; empty: none.
  std::string hangThread = "HlthMain";
  bool faultSwept = true;  // false: in the hang pass only
  std::string name() const { return machine.empty() ? kind : machine + " " + kind; }
};

// A minute of the utilisation thread: six samples and the record's rewrite.
constexpr uint64_t kUtilisationMinuteMs = 6 * mvx::kDefaultTimeOutMs;

bool HasThread(const char* name) {
  for (const sim::ThreadInfo& t : sim::Threads())
    if (t.name == name && t.state != sim::ThreadState::Ended) return true;
  return false;
}

void Start(Scenario& s, StretchRun& run) {
  run.startResult = s.Control(mvx::kCmdStart);
  run.startedThreads = HasThread("HlthMain");
  run.workerLeftRunning = !run.startedThreads && HasThread("CsmMain");
}

// A new critical entry and a new corrected entry, each the newest of its log,
// so that a pass rewrites both logs' records.
void NewLogEntries(Scenario& s) {
  const uint8_t critical[8] = {0x01, 0x10, 0xCE, 0x17, 0x01, 0x00, 0x00, 0x04};
  const uint8_t corrected[8] = {0x01, 0xED, 0xCD, 0x17, 0x10, 0x00, 0x00, 0x0E};
  s.Machine().SetLogEntry(mvx::kLogCritical, 4, critical, true);
  s.Machine().SetLogEntry(mvx::kLogCorrected, 2, corrected, true);
}

mvx::HealthEventRecord EventOfEverything() {
  mvx::HealthEventRecord e{};
  e.corrErrCount = 1;
  e.fanFailMask = 0x01;
  e.tempCondition = 1;
  e.ftpsCondition = 1;
  e.critErrCount = 1;
  return e;
}

std::vector<Stretch> Stretches() {
  std::vector<Stretch> out;
  out.push_back({"start-up", nullptr, [](Scenario& s, StretchRun& r) { Start(s, r); }});
  out.back().hangThread.clear();
  // The hang pass holds the poll thread in the last pass the stop's wake
  // makes it run, on its way out.
  out.push_back({"stop", [](Scenario& s, StretchRun& r) { Start(s, r); },
                 [](Scenario& s, StretchRun&) { s.Control(mvx::kCmdStop); }});
  out.push_back({"utilisation", [](Scenario& s, StretchRun& r) { Start(s, r); },
                 [](Scenario& s, StretchRun&) { s.Advance(kUtilisationMinuteMs); }});
  out.back().hangThread = "CsmMain";
  out.push_back({"poll pass",
                 [](Scenario& s, StretchRun& r) {
                   Start(s, r);
                   NewLogEntries(s);
                 },
                 [](Scenario& s, StretchRun&) { s.Event(EventOfEverything()); }});
  for (const mvx::SetType& type : mvx::kSetTypes) {
    // Paused after one pass, the poll thread waits at the gate: the request
    // runs alone, and the pass it asks for runs after continue.
    const mvx::SetType* t = &type;
    out.push_back({"SET " + std::to_string(t->number),
                   [t](Scenario& s, StretchRun& r) {
                     s.PrepareSetSample(*t);
                     Start(s, r);
                     s.Control(mvx::kCmdPause);
                     s.Event({});
                   },
                   [t](Scenario& s, StretchRun& r) {
                     if (r.sendSet) {
                       r.setSent = true;
                       r.setResult = s.SendSetSample(*t);
                     }
                     r.afterSet = mvxtest::StoreContentsNow();
                     r.variablesAfterSet = s.Machine().ExportState()["firmware_variables"];
                     s.Control(mvx::kCmdContinue);
                   },
                   t->number});
  }
  // The machine whose error logs are full (255 slots each, indices that
  // wrap): start-up and a pass with every record rewritten, and each SET
  // (in the hang pass) with the pass it asks for.
  for (const Stretch& st : std::vector<Stretch>(out)) {
    if (st.kind != "start-up" && st.kind != "poll pass" && st.setType == 0) continue;
    Stretch full = st;
    full.machine = "full-logs";
    full.faultSwept = st.setType == 0;
    out.push_back(full);
  }
  return out;
}

std::string MachineText(const Stretch& stretch) {
  if (stretch.machine.empty()) return machine::DefaultMachineText();
  std::ifstream file(std::string(MVX_MACHINES_DIR) + "/" + stretch.machine + ".json");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs a stretch on its machine with `faults` added before its work, then
// takes the measures: a fault-free pass (whatever failed is tried again), the
// stop, and a fault-free start with a pass after it (what a failed stretch
// left behind is given back or written over by the next start).
StretchRun RunStretch(const Stretch& stretch, const std::vector<sim::Fault>& faults,
                      bool sendSet = true) {
  StretchRun run;
  run.sendSet = sendSet;
  Scenario s(MachineText(stretch));
  if (stretch.prepare) stretch.prepare(s, run);
  const size_t eventsBefore = sim::EventLogEntries().size();
  const size_t injectedBefore = sim::InjectedFailures().size();
  run.before = sim::Counters();
  run.storeBefore = mvxtest::StoreContentsNow();
  run.variablesBefore = s.Machine().ExportState()["firmware_variables"];
  for (const sim::Fault& fault : faults) sim::FaultAdd(fault);
  stretch.act(s, run);
  run.after = sim::Counters();
  run.variablesAfter = s.Machine().ExportState()["firmware_variables"];
  const std::vector<sim::InjectedFailure> injected = sim::InjectedFailures();
  run.injected = injected.size() - injectedBefore;
  for (size_t i = injectedBefore; i < injected.size(); ++i) run.injectedCalls.push_back(injected[i].what);
  sim::FaultClear();

  // The clock first moves past the pause that follows a failed wait
  // request, in every run alike.
  // Two passes: the wait request pending when the stretch ended was sent
  // under its fault, and the first pass takes that reply.
  if (run.startedThreads && HasThread("HlthMain")) {
    s.Advance(mvx::kDefaultTimeOutMs + 1);
    s.Event({});
    s.Event({});
    run.afterRecovery = mvxtest::StoreContentsNow();
  }
  s.Control(mvx::kCmdStop);
  const std::vector<sim::LoggedEvent> all = sim::EventLogEntries();
  run.events.assign(all.begin() + static_cast<std::ptrdiff_t>(eventsBefore), all.end());
  run.liveBlocks = sim::HeapLiveBlocks();
  run.handles = sim::OpenHandles();
  run.storeProblems = mvxtest::StoreProblems();
  run.afterStop = mvxtest::StoreContentsNow();
  // What a failed start-up keeps is given back by the next one.
  s.Control(mvx::kCmdStart);
  s.Event({});
  run.afterRestart = mvxtest::StoreContentsNow();
  s.Control(mvx::kCmdStop);
  run.liveAfterRestart = sim::HeapLiveBlocks();
  return run;
}

StretchRun RunStretch(const Stretch& stretch, const sim::Fault* fault) {
  std::vector<sim::Fault> faults;
  if (fault != nullptr) faults.push_back(*fault);
  return RunStretch(stretch, faults);
}

size_t CountEvents(const StretchRun& run, uint32_t id) {
  return static_cast<size_t>(std::count_if(run.events.begin(), run.events.end(),
                                           [&](const sim::LoggedEvent& e) {
                                             return e.id == id && e.machine.empty();
                                           }));
}

uint32_t DataWord(const sim::LoggedEvent& e) {
  uint32_t v = 0;
  if (e.data.size() == 4) std::memcpy(&v, e.data.data(), 4);
  return v;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The key a registry call site names, relative to the store's root
// ("HEALTH\\COMPONENT\\CPR"); empty outside the store.
std::string StoreKey(const CallSite& site) {
  const std::string root = "SYSTEM\\MORVEX";
  if (site.kind != sim::Fault::Kind::Registry || site.name.compare(0, root.size(), root) != 0) return {};
  return site.name.size() == root.size() ? std::string("\\") : site.name.substr(root.size() + 1);
}

bool Writes(const CallSite& site) {
  return site.kind == sim::Fault::Kind::Registry &&
         (site.operation == sim::RegistryOperation::Set ||
          site.operation == sim::RegistryOperation::Create ||
          site.operation == sim::RegistryOperation::Delete);
}

// The event the agent owes for failing call `n` of `site` in a stretch, where
// it has one; 0 where the failure is one the agent passes over or where
// several outcomes are sound.
uint32_t ExpectedEvent(const std::string& stretch, const CallSite& site, uint64_t n) {
  namespace evt = mvx::evt;
  const std::string key = StoreKey(site);
  if (stretch == "start-up") {
    if (site.kind == sim::Fault::Kind::Open && n == 0) return evt::kDriverOpenFailed;
    // The second open is the utilisation thread's own: it ends.
    if (site.kind == sim::Fault::Kind::Open && n == 1) return evt::kUtilisationThreadEnded;
    if (site.kind == sim::Fault::Kind::Registry && site.operation == sim::RegistryOperation::Open &&
        site.name == "SYSTEM" && n == 0)
      return evt::kRegistryRootFailed;
    if (site.kind == sim::Fault::Kind::Ioctl && site.controlCode == mvx::HLTH_GET_INFO && n == 0)
      return evt::kHealthInitFailed;
    if (Writes(site) && key.rfind("HEALTH\\", 0) == 0) return evt::kHealthInitFailed;
    // Inventory records, apart from the EISA ones, whose writer ends
    // quietly, and the summary keys written after the records.
    if (Writes(site) && (key.rfind("STD_EQUIP\\COMPONENT\\", 0) == 0 ||
                         key.rfind("SYSTEM\\COMPONENT\\", 0) == 0) &&
        key.find("\\EISA\\") == std::string::npos)
      return evt::kInventoryFailed;
    return 0;
  }
  if (stretch == "utilisation") return Writes(site) ? evt::kUtilisationFailed : 0;
  if (stretch == "poll pass") {
    if (site.kind == sim::Fault::Kind::Ioctl && site.controlCode == mvx::HLTH_WAIT_EVENT && n == 0)
      return evt::kWaitRequestFailed;
    if (!Writes(site)) return 0;
    if (EndsWith(key, "CRITICALERR")) return evt::kCritErrStepFailed;
    if (EndsWith(key, "CORRECTEDMEM")) return evt::kCorrMemStepFailed;
    if (EndsWith(key, "THERMAL") || EndsWith(key, "FANTABLE")) return evt::kThermalStepFailed;
    if (EndsWith(key, "FTPS")) return evt::kFtpsStepFailed;
    if (key == "HEALTH" && site.operation == sim::RegistryOperation::Set) return evt::kMibStatsFailed;
    // LastCriticalErr, rewritten once with both logs' fields: each step
    // whose fields it held reports it, the critical one among them.
    if (key == "HEALTH\\COMPONENT" && site.operation == sim::RegistryOperation::Set)
      return evt::kCritErrStepFailed;
    return 0;
  }
  return 0;
}

// Whether failing call `n` of `site` must make SET `type` fail (result 2):
// the request's own record write, the firmware variable it writes, the
// driver request it sends. The request runs alone, before the pass it asks
// for, so the first such call of the stretch is the request's own.
bool SetMustFail(uint32_t type, const CallSite& site, uint64_t n) {
  using mvx::SetHandler;
  if (n != 0) return false;
  const SetHandler handler = mvx::FindSetType(type)->handler;
  const std::string key = StoreKey(site);
  if (site.kind == sim::Fault::Kind::Registry && site.operation == sim::RegistryOperation::Set) {
    switch (handler) {
      case SetHandler::Asr: return key == "HEALTH\\COMPONENT\\CPR";
      case SetHandler::Thermal: return key == "HEALTH\\COMPONENT\\THERMAL";
      case SetHandler::FormFactor: return key == "SYSTEM\\COMPONENT\\SYSTEMBOARD";
      case SetHandler::PostClear: return key == "HEALTH\\COMPONENT";
      default: return false;
    }
  }
  if (site.kind != sim::Fault::Kind::Ioctl) return false;
  switch (site.controlCode) {
    case mvx::HLTH_SET_EV:
      return (handler == SetHandler::Asr && type != mvx::kSetAsrStatus) ||
             handler == SetHandler::Thermal || handler == SetHandler::FormFactor ||
             handler == SetHandler::PostClear;
    case mvx::HLTH_ASR_DISABLE: case mvx::HLTH_ASR_ENABLE: return type == mvx::kSetAsrStatus;
    case mvx::HLTH_SET_LOG_CONDITION:
      return handler == SetHandler::CritCondition || handler == SetHandler::CorrCondition;
    default: return false;
  }
}

std::string HandleText(const sim::HandleCounts& h) {
  return std::to_string(h.total()) + " handles (" + std::to_string(h.events) + " events, " +
         std::to_string(h.mutexes) + " mutexes, " + std::to_string(h.threads) + " threads, " +
         std::to_string(h.devices) + " devices, " + std::to_string(h.keys) + " keys, " +
         std::to_string(h.files) + " files, " + std::to_string(h.eventSources) + " event sources)";
}

bool SameKinds(const sim::HandleCounts& a, const sim::HandleCounts& b) {
  return a.events <= b.events && a.mutexes <= b.mutexes && a.threads <= b.threads &&
         a.processes <= b.processes && a.devices <= b.devices && a.keys <= b.keys &&
         a.files <= b.files && a.eventSources <= b.eventSources;
}

// The wait request's reply is the health event: its counts of new entries
// are counted in memory (the corrected errors' total, the critical log's
// numbering), so a reply of other counts moves them for the life of the
// process, as the driver's word.
bool WrongHealthEvent(const CallSite& site) {
  return site.kind == sim::Fault::Kind::Ioctl && site.controlCode == mvx::HLTH_WAIT_EVENT &&
         site.effect != sim::Fault::Effect::Fail;
}

const std::vector<mvxtest::AllowedDifference> kCountedInMemory = {
    {"\\Health\\Component\\LastCriticalErr", "corrErrTotal", "the corrected errors the events counted"},
    {"\\Health\\Component\\CriticalErr\\", "index", "the critical entries the events counted"}};

// The utilisation figures follow every sample the thread took, failed or
// lost (a failed one counts as 0, and the driver's samples run on without
// it), and go on across starts from where they were: the first step is
// taken once in the process.
const mvxtest::AllowedDifference kUtilisationGoesOn = {
    "\\Health\\Component\\SysUtil\\", "", "the figures of the samples the utilisation thread took"};

// Fields the store may hold otherwise after a faulted stretch and the
// fault-free passes after it than after the clean run, each with its reason.
std::vector<mvxtest::AllowedDifference> AllowedAfterRecovery(const Stretch& stretch, const CallSite& site) {
  std::vector<mvxtest::AllowedDifference> allowed;
  if (WrongHealthEvent(site)) allowed = kCountedInMemory;
  if (stretch.kind == "utilisation") allowed.push_back(kUtilisationGoesOn);
  if (site.kind == sim::Fault::Kind::Registry && site.effect == sim::Fault::Effect::Short &&
      StoreKey(site) == "HEALTH\\COMPONENT") {
    // A summary read short is no record: it is taken as not written yet and
    // written whole again, without the POST messages, which only a start
    // reads from the firmware.
    const char* why = "a summary read short, written again without what only a start reads";
    allowed.push_back({"\\Health\\Component\\LastCriticalErr", "postStatus", why});
    allowed.push_back({"\\Health\\Component\\LastCriticalErr", "postBytes", why});
  }
  if (stretch.setType == mvx::kSetPostClear) {
    // The clear deletes the key of the POST messages and makes it again: a
    // clear refused because the new key could not be made leaves none until
    // the next start makes it.
    allowed.push_back({"\\PostMsg\\", "", "a POST message key the refused clear could not make again"});
  }
  if (stretch.setType == mvx::kSetAsrStatus) {
    // ASR off turns the three call-out switches off too, each on its own
    // and without making the request fail: a switch whose write failed
    // keeps its setting, in the firmware and in the record alike.
    const char* why = "a call-out switch the ASR status request could not turn off";
    for (const char* field : {"pgnState", "disState", "dosState"})
      allowed.push_back({"\\CPR\\Cpr", field, why});
  }
  return allowed;
}

// The store `got` holds what `expected` does, field by field, but for the
// fields `allowed` names.
void ExpectSameStore(const mvxtest::StoreContents& expected, const mvxtest::StoreContents& got,
                     const std::vector<mvxtest::AllowedDifference>& allowed, const std::string& what) {
  const std::vector<std::string> differences = mvxtest::StoreDifferences(expected, got, allowed);
  EXPECT_TRUE(differences.empty()) << what << ": " << differences.size() << " differences, the first "
                                   << differences.front();
}

// Every field of `got` holds what it holds in `without` or in `with`: a
// request refused at a step after others were done leaves those done (the
// firmware variable written before the record write failed, the POST
// messages cleared before the wake failed), so each record is as without
// the request or as with it, field by field, and never a third thing.
void ExpectAsWithoutOrWith(const mvxtest::StoreContents& without, const mvxtest::StoreContents& with,
                           const mvxtest::StoreContents& got,
                           const std::vector<mvxtest::AllowedDifference>& allowed,
                           const std::string& what) {
  const std::vector<std::string> fromWithout = mvxtest::StoreDifferences(without, got, allowed);
  const std::vector<std::string> fromWith = mvxtest::StoreDifferences(with, got, allowed);
  std::vector<std::string> both;
  for (const std::string& d : fromWithout)
    if (std::find(fromWith.begin(), fromWith.end(), d) != fromWith.end()) both.push_back(d);
  EXPECT_TRUE(both.empty()) << what << ": " << both.size()
                            << " differences from the runs without and with the request, the first "
                            << both.front();
}

// The same for the firmware variables, each whole.
void ExpectVariablesAsWithoutOrWith(const nlohmann::ordered_json& without,
                                    const nlohmann::ordered_json& with,
                                    const nlohmann::ordered_json& got, const std::string& what) {
  for (const auto& [name, value] : got.items()) {
    const bool asWithout = without.contains(name) && without[name] == value;
    const bool asWith = with.contains(name) && with[name] == value;
    EXPECT_TRUE(asWithout || asWith) << what << ": variable " << name << " is " << value.dump();
  }
  for (const auto& [name, value] : without.items()) {
    EXPECT_TRUE(got.contains(name) || !with.contains(name)) << what << ": variable " << name << " gone";
  }
}

void ExpectRecovered(const Stretch& stretch, const CallSite& site, const StretchRun& clean,
                     const StretchRun& r, const std::string& what) {
  ExpectSameStore(clean.afterRecovery, r.afterRecovery, AllowedAfterRecovery(stretch, site),
                  what + ", after the next passes");
}

// Fields the next start may publish otherwise after a faulted stretch than
// after a clean one, each with its reason.
std::vector<mvxtest::AllowedDifference> AllowedAfterRestart(const Stretch& stretch, const CallSite& site) {
  std::vector<mvxtest::AllowedDifference> allowed = AllowedAfterRecovery(stretch, site);
  if (stretch.kind != "start-up") return allowed;
  // A start-up that ended early took fewer bytes from the machine's
  // streams than the clean one: the next start reads them as an earlier
  // start would have.
  for (const mvxtest::AllowedDifference& d : mvxtest::AnotherStartsDifferences()) allowed.push_back(d);
  // The first utilisation step is taken once in the process: a start after
  // one whose first write of the record failed (or whose counter request
  // did) goes on from there, and the record is next written after the
  // minute's sixth sample.
  const char* why = "the utilisation record is next written at the end of the first minute";
  allowed.push_back({"\\SysUtil\\", "", why});
  return allowed;
}

constexpr uint32_t kStartFailures[] = {mvx::evt::kInventoryFailed, mvx::evt::kHealthInitFailed,
                                       mvx::evt::kRegistryRootFailed, mvx::evt::kEventCreateFailed,
                                       mvx::evt::kThreadCreateFailed, mvx::evt::kDriverOpenFailed};

// The stretch a parameterised sweep runs, by its name; null when none has it.
const Stretch* StretchNamed(const std::vector<Stretch>& stretches, const std::string& name) {
  const auto found = std::find_if(stretches.begin(), stretches.end(),
                                  [&](const Stretch& st) { return st.name() == name; });
  return found == stretches.end() ? nullptr : &*found;
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

// The clean runs a stretch's faulted runs are held to.
struct References {
  StretchRun clean;
  StretchRun unsent;  // a SET stretch's steps without its request
};

// The clean run of a stretch and, for a SET, the same steps without the
// request.
void RunReferences(const Stretch& stretch, References* refs) {
  refs->clean = RunStretch(stretch, nullptr);
  const StretchRun& clean = refs->clean;
  ASSERT_TRUE(clean.storeProblems.empty()) << clean.storeProblems.front();
  ASSERT_EQ(clean.startResult, 0);
  ASSERT_TRUE(clean.startedThreads);
  if (stretch.setType != 0) {
    ASSERT_EQ(clean.setResult, mvx::kSetDone) << "the request is carried out";
    refs->unsent = RunStretch(stretch, {}, false);
  }
  ASSERT_EQ(clean.liveAfterRestart, clean.liveBlocks) << "a second start keeps what the first kept";
}

// Every check of a faulted run `r` of `stretch` whose first fault was call
// `n` of `site`; with `second`, a second fault came after it, and the checks
// that name the first failure's own event or refusal are left out (the
// second may have been that report's own call, or the request's).
void CheckRun(const Stretch& stretch, const References& refs, const CallSite& site, uint64_t n,
              const StretchRun& r, const std::string& what, bool second) {
  const StretchRun& clean = refs.clean;
  const StretchRun& unsent = refs.unsent;
  EXPECT_TRUE(r.storeProblems.empty()) << what << ": " << r.storeProblems.front();
  EXPECT_EQ(r.liveAfterRestart, clean.liveAfterRestart) << what << ": heap blocks lost";
  if (stretch.kind != "start-up") {
    EXPECT_EQ(r.liveBlocks, clean.liveBlocks) << what << ": heap blocks kept after stop";
  }
  EXPECT_TRUE(SameKinds(r.handles, clean.handles))
      << what << ": " << HandleText(r.handles) << " open after stop, " << HandleText(clean.handles)
      << " in the clean run";

  // A call that succeeds with short or wrong data fails nothing the
  // agent can tell: it owes no event and no refusal for it.
  const bool fails = site.effect == sim::Fault::Effect::Fail;
  const bool owed = fails && !second;
  if (const uint32_t expected = ExpectedEvent(stretch.kind, site, n); expected != 0 && owed) {
    EXPECT_GE(CountEvents(r, expected), 1u) << what << std::hex << ": event 0x" << expected;
  }
  // Whatever failed, the next start publishes what it does after a
  // clean run (or, after a refused request, what it does after a run
  // without it or with it, field by field). The EISA configuration is
  // read once for the life of the process: a start that read it short
  // keeps what it read.
  const bool configurationReadOnce = site.kind == sim::Fault::Kind::Registry &&
                                     site.effect == sim::Fault::Effect::Short &&
                                     site.name.find("EISAADAPTER") != std::string::npos;
  if (r.setSent && r.setResult == mvx::kSetRefused) {
    ExpectAsWithoutOrWith(unsent.afterRestart, clean.afterRestart, r.afterRestart,
                          AllowedAfterRestart(stretch, site), what + ", after the next start");
  } else if (!configurationReadOnce) {
    ExpectSameStore(clean.afterRestart, r.afterRestart, AllowedAfterRestart(stretch, site),
                    what + ", after the next start");
  }

  if (stretch.kind == "start-up" && !second) {
    // A start-up that ends early says why, once; one that goes on
    // starts its threads.
    size_t reasons = 0;
    for (uint32_t id : kStartFailures) reasons += CountEvents(r, id);
    // The utilisation thread reports its own failed open, then ends.
    reasons -= std::min(reasons, CountEvents(r, mvx::evt::kUtilisationThreadEnded));
    EXPECT_EQ(reasons, r.startedThreads ? 0u : 1u) << what;
    EXPECT_FALSE(r.workerLeftRunning) << what << ": a failed start-up ends the worker it started";
    // The agent's own events and threads; an event the driver makes
    // for the wait request fails that request instead.
    if (!r.startedThreads && site.kind == sim::Fault::Kind::EventCreate) {
      EXPECT_EQ(CountEvents(r, mvx::evt::kEventCreateFailed), 1u) << what;
    }
    // The record locks are made first: a start-up without them ends
    // there, before any record is written, and says so.
    if (site.kind == sim::Fault::Kind::MutexCreate) {
      EXPECT_FALSE(r.startedThreads) << what;
      EXPECT_EQ(CountEvents(r, mvx::evt::kEventCreateFailed), 1u) << what;
    }
    if (!r.startedThreads && site.kind == sim::Fault::Kind::ThreadCreate) {
      EXPECT_EQ(CountEvents(r, mvx::evt::kThreadCreateFailed), 1u) << what;
    }
    if (site.kind == sim::Fault::Kind::Alloc) {
      EXPECT_GT(r.events.size(), clean.events.size()) << what << ": a failed allocation is reported";
    }
  } else if (stretch.kind == "start-up") {
    EXPECT_FALSE(r.workerLeftRunning) << what << ": a failed start-up ends the worker it started";
  } else if (stretch.kind == "stop") {
    // The stop's last pass rewrites the records as they were: whatever
    // failed in the stop, the store is the clean stop's (a reply of
    // other data is written as the driver gave it, until a start).
    if (fails) ExpectSameStore(clean.afterStop, r.afterStop, {}, what + ", after the stop");
  } else if (stretch.kind == "poll pass") {
    // The next passes mend whatever the failing one left behind.
    ExpectRecovered(stretch, site, clean, r, what);
  } else if (stretch.setType != 0) {
    // A refused request is reported once with its type; a request
    // carried out is not.
    if (owed && SetMustFail(stretch.setType, site, n)) {
      EXPECT_EQ(r.setResult, mvx::kSetRefused) << what << ": the request cannot be done";
    }
    // A thermal mode that could not be stored is taken back from the
    // firmware too.
    if (stretch.setType == mvx::kSetThermalMode && StoreKey(site) == "HEALTH\\COMPONENT\\THERMAL" &&
        site.operation == sim::RegistryOperation::Set && n == 0 && owed) {
      EXPECT_EQ(r.variablesAfter["ZTHCSM"], r.variablesBefore["ZTHCSM"]) << what;
      EXPECT_NE(clean.variablesAfter["ZTHCSM"], clean.variablesBefore["ZTHCSM"])
          << "the clean request changes the variable";
    }
    const size_t refusals = CountEvents(r, mvx::evt::kSetHandlerFailed);
    if (!second) {
      EXPECT_EQ(refusals, r.setResult == mvx::kSetRefused ? 1u : 0u) << what;
    }
    for (const sim::LoggedEvent& e : r.events) {
      if (e.id == mvx::evt::kSetHandlerFailed) {
        EXPECT_EQ(DataWord(e), stretch.setType) << what;
      }
    }
    // The gate's event is set by the continue after the request: a
    // continue that could not set it leaves the poll thread paused, and
    // the passes the request asks for (a log mark reaches the store
    // only through one) do not run until the next start.
    const bool gateStayedShut =
        std::find(r.injectedCalls.begin(), r.injectedCalls.end(), sim::CallName(sim::Fault::Kind::EventSet)) !=
        r.injectedCalls.end();
    if (r.setResult == mvx::kSetDone && gateStayedShut) {
      ExpectAsWithoutOrWith(unsent.afterRecovery, clean.afterRecovery, r.afterRecovery,
                            AllowedAfterRecovery(stretch, site), what + ", paused, after the next passes");
    } else if (r.setResult == mvx::kSetDone) {
      ExpectRecovered(stretch, site, clean, r, what);
    }
    // A refused request leaves the store, the firmware and what the
    // pass after it writes as without the request, but for the steps
    // it had done before the one that failed.
    if (r.setResult == mvx::kSetRefused) {
      ExpectAsWithoutOrWith(r.storeBefore, clean.afterSet, r.afterSet, AllowedAfterRecovery(stretch, site),
                            what + ", refused");
      ExpectVariablesAsWithoutOrWith(r.variablesBefore, clean.variablesAfterSet,
                                     r.variablesAfterSet, what + ", refused");
      ExpectAsWithoutOrWith(unsent.afterRecovery, clean.afterRecovery, r.afterRecovery,
                            AllowedAfterRecovery(stretch, site), what + ", refused, after the next passes");
    }
  }
}

TEST_P(FaultSweep, EveryFailingCallEndsCleanlyAndIsReported) {
  const std::vector<Stretch> stretches = Stretches();
  const Stretch* named = StretchNamed(stretches, GetParam());
  ASSERT_NE(named, nullptr) << GetParam();
  const Stretch& stretch = *named;
  References refs;
  ASSERT_NO_FATAL_FAILURE(RunReferences(stretch, &refs));

  const std::vector<CallSite> sites =
      mvxtest::CallsBetween(refs.clean.before, refs.clean.after, mvx::kHealthDeviceName);
  ASSERT_FALSE(sites.empty());
  uint64_t runs = 0;
  for (const CallSite& site : sites) {
    for (uint64_t n = 0; n < site.calls; ++n) {
      const sim::Fault fault = mvxtest::FaultAt(site, n);
      const StretchRun r = RunStretch(stretch, &fault);
      ++runs;
      const std::string what = stretch.name() + ", " + site.Describe() + " #" + std::to_string(n);
      EXPECT_EQ(r.injected, 1u) << what << ": the call is made as in the clean run";
      CheckRun(stretch, refs, site, n, r, what, false);
    }
  }
  std::printf("%s: %llu platform calls, each failed once\n", stretch.name().c_str(),
              static_cast<unsigned long long>(runs));
}

// ---- two faults -----------------------------------------------------------------
//
// Each failing call of the sweep again, with a second fault that fails the
// kth platform call of whatever kind that follows the first failure: the
// failure's report, the clean-up after it, the next step or pass that tries
// again. The runs are held to the single fault's checks but the first
// failure's own event and refusal, which the second may have hit. The test
// command takes the first kSecondCalls calls after each failure;
// MVX_SWEEP_SECOND_CALLS=N takes N (scripts/fault-sweep.sh runs them all).

constexpr uint64_t kSecondCalls = 4;

uint64_t SecondCalls() {
  const char* text = std::getenv("MVX_SWEEP_SECOND_CALLS");
  if (text == nullptr || *text == '\0') return kSecondCalls;
  return std::strtoull(text, nullptr, 10);
}

TEST_P(FaultSweep, ASecondFailureInTheRecoveryOfTheFirstEndsCleanlyToo) {
  const std::vector<Stretch> stretches = Stretches();
  const Stretch* named = StretchNamed(stretches, GetParam());
  ASSERT_NE(named, nullptr) << GetParam();
  const Stretch& stretch = *named;
  References refs;
  ASSERT_NO_FATAL_FAILURE(RunReferences(stretch, &refs));

  const uint64_t seconds = SecondCalls();
  uint64_t runs = 0;
  for (const CallSite& site : mvxtest::CallsBetween(refs.clean.before, refs.clean.after,
                                                    mvx::kHealthDeviceName)) {
    if (site.effect != sim::Fault::Effect::Fail) continue;
    for (uint64_t n = 0; n < site.calls; ++n) {
      for (uint64_t k = 0; k < seconds; ++k) {
        sim::Fault next;
        next.kind = sim::Fault::Kind::Any;
        next.afterAnother = true;
        next.skip = k;
        next.count = 1;
        const StretchRun r = RunStretch(stretch, {mvxtest::FaultAt(site, n), next});
        // The stretch made fewer calls after the failure than that: so
        // will it for every k after.
        if (r.injected < 2) break;
        const std::string what = stretch.name() + ", " + site.Describe() + " #" + std::to_string(n) +
                                 ", then call " + std::to_string(k) + " after it (" + r.injectedCalls[1] + ")";
        ++runs;
        CheckRun(stretch, refs, site, n, r, what, true);
      }
    }
  }
  std::printf("%s: %llu runs with a second failure after the first\n", stretch.name().c_str(),
              static_cast<unsigned long long>(runs));
}

// ---- the hang pass ------------------------------------------------------------
//
// For the stretches whose work runs on a worker thread (a pass, each SET with
// the pass it asks for, on both machines; the poll thread's last pass on its
// way out of a stop; a minute of the utilisation thread), every platform call
// that thread makes in the clean run is made to hang in turn, as a call to an
// unreachable machine can on Windows. The stop that follows runs out its
// grace period and ends the thread there, where it stands. A start after that
// must not block, a pass must complete with only whole records in the store,
// as the same steps without a hang leave it, both summary records' locks
// must be free, and the stop that ended the thread must have given back
// every heap block and handle it held (its stack aside).

uint64_t ThreadCalls(const sim::CallCounters& counters, const std::string& thread) {
  const auto it = counters.platformCallsByThread.find(thread);
  return it == counters.platformCallsByThread.end() ? 0 : it->second;
}

// Runs `work` on a thread of its own, at most `limit` of wall time. A call of
// the agent that never returns (a lock its ended owner left held) cannot be
// ended from here: the run fails at once, naming it.
void WithinLimit(const std::string& what, const std::function<void()>& work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work, done] {
    work();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
  std::printf("%s: blocked for 10 s, the run cannot go on\n", what.c_str());
  std::fflush(stdout);
  ADD_FAILURE() << what << ": blocked";
  std::_Exit(1);
}

struct HangRun {
  bool ended = false;  // the poll thread was ended where it hung
  sim::LeftHeld left;
  int32_t restart = -1;
  uint32_t summarySet = 0, cprSet = 0;  // SETs that take each record's lock
  mvxtest::StoreContents store;         // after the pass
  std::vector<std::string> storeProblems;
  uint64_t liveBlocks = 0;
  sim::HandleCounts handles;
};

// LastCriticalErr's count of corrected errors and the critical log's
// numbering count the health events' entries in memory: the event of a pass
// ended before it counted them is lost with that pass, and the numbering
// goes on from the count it has.
const std::vector<mvxtest::AllowedDifference> kAllowedAfterHang = {
    {"\\Health\\Component\\LastCriticalErr", "corrErrTotal",
     "the corrected errors of a pass ended before it counted them"},
    {"\\Health\\Component\\CriticalErr\\", "index",
     "the new critical entries of a pass ended before it numbered them"},
    kUtilisationGoesOn};

HangRun RunHang(const Stretch& stretch, uint64_t call, const std::string& what) {
  HangRun run;
  StretchRun stretchRun;
  Scenario s(MachineText(stretch));
  if (stretch.prepare) stretch.prepare(s, stretchRun);
  sim::Fault hang;
  hang.kind = sim::Fault::Kind::Hang;
  hang.name = stretch.hangThread;
  hang.skip = call;
  hang.count = 1;
  sim::FaultAdd(hang);
  stretch.act(s, stretchRun);
  s.Control(mvx::kCmdStop);
  sim::FaultClear();
  for (const sim::ThreadInfo& t : sim::Threads()) {
    if (t.name != stretch.hangThread || !t.abrupt) continue;
    run.ended = true;
    run.left = t.leftHeld;
  }
  WithinLimit(what + ", the start after", [&] { run.restart = s.Control(mvx::kCmdStart); });
  s.Event(EventOfEverything());
  WithinLimit(what + ", the summary's lock", [&] { run.summarySet = s.SetText(652, ""); });
  WithinLimit(what + ", the Cpr lock", [&] { run.cprSet = s.SetText(627, "5550199"); });
  s.Event({});
  run.store = mvxtest::StoreContentsNow();
  run.storeProblems = mvxtest::StoreProblems();
  s.Control(mvx::kCmdStop);
  run.liveBlocks = sim::HeapLiveBlocks();
  run.handles = sim::OpenHandles();
  return run;
}

class HangSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(HangSweep, AThreadEndedWhereItHungLeavesNothingBlockedOrLost) {
  const std::vector<Stretch> stretches = Stretches();
  const Stretch* named = StretchNamed(stretches, GetParam());
  ASSERT_NE(named, nullptr) << GetParam();
  const Stretch& stretch = *named;

  const StretchRun clean = RunStretch(stretch, nullptr);
  const uint64_t calls =
      ThreadCalls(clean.after, stretch.hangThread) - ThreadCalls(clean.before, stretch.hangThread);
  ASSERT_GT(calls, 0u);
  // The same steps without a hang: what a run that ends nothing leaves.
  const HangRun reference = RunHang(stretch, calls + 1000, stretch.name() + ", no hang");
  ASSERT_FALSE(reference.ended);
  ASSERT_EQ(reference.restart, 0);
  ASSERT_TRUE(reference.storeProblems.empty()) << reference.storeProblems.front();

  for (uint64_t n = 0; n < calls; ++n) {
    const std::string what = stretch.name() + ", " + stretch.hangThread + " call #" + std::to_string(n);
    const HangRun r = RunHang(stretch, n, what);
    EXPECT_TRUE(r.ended) << what << ": the stop ended the thread where it hung";
    EXPECT_EQ(r.restart, 0) << what;
    EXPECT_EQ(r.summarySet, mvx::kSetDone) << what;
    EXPECT_EQ(r.cprSet, mvx::kSetDone) << what;
    EXPECT_TRUE(r.storeProblems.empty()) << what << ": " << r.storeProblems.front();
    // The start and the pass after it rewrite every record from its
    // sources, the two locked summaries among them.
    ExpectSameStore(reference.store, r.store, kAllowedAfterHang, what + ", after the start and a pass");
    EXPECT_EQ(r.liveBlocks, reference.liveBlocks)
        << what << ": blocks left by the thread ended in " << r.left.call << " (it held "
        << r.left.heapBlocks << ")";
    EXPECT_EQ(r.handles.total(), reference.handles.total())
        << what << ": handles left by the thread ended in " << r.left.call << " (it held "
        << r.left.handles.total() << ")";
  }
  std::printf("%s: %llu platform calls of %s, each hung once\n", stretch.name().c_str(),
              static_cast<unsigned long long>(calls), stretch.hangThread.c_str());
}

std::vector<std::string> StretchNames() {
  std::vector<std::string> names;
  for (const Stretch& s : Stretches())
    if (s.faultSwept) names.push_back(s.name());
  return names;
}

std::vector<std::string> HangStretchNames() {
  std::vector<std::string> names;
  for (const Stretch& s : Stretches())
    if (!s.hangThread.empty()) names.push_back(s.name());
  return names;
}

std::string ParamName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += (c == ' ' || c == '-') ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Stretches, FaultSweep, ::testing::ValuesIn(StretchNames()), ParamName);
INSTANTIATE_TEST_SUITE_P(Stretches, HangSweep, ::testing::ValuesIn(HangStretchNames()), ParamName);

}  // namespace
