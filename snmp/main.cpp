// mvxsnmp: the AgentX subagent that serves the agent's store. It runs the
// same session as mvxhost (world, machine, agent library, clock), registers
// MVX-HEALTH-MIB's subtree with the master agent, answers reads from the live
// store, carries SETs to SubServiceSetData, sends a notification for every
// event the agent reports, and takes host commands from a script (at the
// times its `advance` lines give) and from a control channel as they arrive.
//
// Two threads drive it: this one serves the master (reads, SETs handed over
// and answered within the SET limit, notifications) and sleeps in select
// until a request, a control line, the library's next timer or a wake-up of
// the pipe; the agent's thread (AgentWorker) carries out commands and SETs.
#include <sys/select.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/exit_status.h"
#include "host/front_end.h"
#include "host/options.h"
#include "host/output_check.h"
#include "host/script.h"
#include "host/session.h"
#include "platform/sim/eventlog_control.h"
#include "snmp/agent_worker.h"
#include "snmp/control_channel.h"
#include "snmp/diagnostic.h"
#include "snmp/subagent.h"
#include "snmp/wake_pipe.h"

namespace {

using mvxhost::kExitBadInput;
using mvxhost::kExitDone;
using mvxhost::kExitFailed;

// At the end, how long notifications still waiting may take to go, and the
// longest single wait meanwhile.
constexpr auto kDrainLimit = std::chrono::seconds(3);
constexpr auto kDrainStep = std::chrono::milliseconds(100);

volatile std::sig_atomic_t gStop = 0;
const mvxsnmp::WakePipe* gSignalWake = nullptr;

extern "C" void OnSignal(int) {
  gStop = 1;
  if (gSignalWake != nullptr) gSignalWake->Wake();
}

int BadInput(const std::string& message) {
  std::cout.flush();  // one thread so far: what the session printed comes first
  mvxsnmp::Diagnose(message);
  return kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr mvxhost::Program kProgram = mvxhost::Program::Snmp;
  mvxhost::Options options;
  std::string error;
  if (!mvxhost::ParseOptions(kProgram, std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    mvxsnmp::Diagnose(error);
    std::cerr << mvxhost::UsageText(kProgram);
    return kExitBadInput;
  }
  if (options.help) {
    std::cout << mvxhost::HelpText(kProgram);
    return kExitDone;
  }
  if (options.version) {
    std::cout << mvxhost::VersionText(kProgram, "simulated platform and machine (Linux), served over AgentX");
    return kExitDone;
  }

  std::vector<mvxhost::Command> script;
  std::string scriptName;
  if (!mvxhost::LoadCommands(options, &script, &scriptName, &error)) return BadInput(error);
  if (!options.Scripted()) {
    // Without a script the agent is started, as a service would be.
    mvxhost::ParseError e;
    script.push_back(*mvxhost::ParseLine("start", 0, &e));
  }

  mvxsnmp::ControlChannel control;
  if (options.control && !control.Open(*options.control, &error)) return BadInput(error);

  mvxhost::HostConfig config;
  if (!mvxhost::MakeHostConfig(options, &config, &error)) return BadInput(error);

  mvxhost::Session session(std::cout);
  if (!session.Start(config, script, scriptName, &error)) {
    session.Shutdown();
    return BadInput(error);
  }

  const mvxsnmp::WakePipe wake;
  if (!wake.ok()) {
    mvxsnmp::Diagnose(std::string("cannot make a pipe: ") + std::strerror(errno));
    session.Shutdown();
    return kExitFailed;
  }
  gSignalWake = &wake;
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnSignal;
  sigemptyset(&stop.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);

  mvxsnmp::AgentWorker worker(session, script, options.clock == mvxhost::ClockMode::Real, options.speed,
                              [&wake] { wake.Wake(); });
  worker.RunDue();
  mvxsnmp::SubagentConfig subagent;
  subagent.socket = options.agentx.value_or("");
  subagent.setLimit = std::chrono::milliseconds(options.setLimitMs);
  subagent.queueLimit = options.queueLimit;
  subagent.submit = [&worker](std::shared_ptr<mvxsnmp::SetJob> job) { worker.Set(std::move(job)); };
  subagent.accepted = &mvxsnmp::AgentWorker::Accepted;
  bool allDone = true;
  bool started = false;
  if (!worker.Ended() && gStop == 0) {
    started = mvxsnmp::SubagentStart(subagent, &error);
    if (!started) {
      mvxsnmp::Diagnose(error);
      allDone = false;
    }
  }

  // Every event the agent reports locally becomes a notification, in order;
  // the copies it sends to remote machines' logs are not sent again.
  size_t notified = 0;
  auto notify = [&notified] {
    for (const sim::LoggedEvent& e : sim::EventLogEntriesAfter(notified)) {
      ++notified;
      if (e.machine.empty()) mvxsnmp::SubagentNotify(e);
    }
    mvxsnmp::SubagentFlush();
  };
  if (started) {
    sim::EventLogOnReport([&wake] { wake.Wake(); });
    notify();
    worker.Start();
  }

  uint32_t controlLine = 0;
  bool controlOpen = options.control.has_value();
  // One wait and what it brought: nothing but a request, a control line, a
  // wake-up or the library's next timer (its pings and reconnections) ends
  // the wait, or `most` when given. False when the wait itself failed.
  auto serve = [&](std::optional<std::chrono::milliseconds> most) {
    int maxFd = 0, block = 1;
    fd_set reads;
    FD_ZERO(&reads);
    timeval tv{0, 0};
    snmp_select_info(&maxFd, &reads, &tv, &block);
    FD_SET(wake.fd(), &reads);
    maxFd = std::max(maxFd, wake.fd() + 1);
    if (controlOpen) {
      FD_SET(control.fd(), &reads);
      maxFd = std::max(maxFd, control.fd() + 1);
    }
    if (most && (block || tv.tv_sec * 1000 + tv.tv_usec / 1000 > most->count())) {
      tv = {static_cast<time_t>(most->count() / 1000), static_cast<suseconds_t>(most->count() % 1000 * 1000)};
      block = 0;
    }
    const int n = select(maxFd, &reads, nullptr, nullptr, block ? nullptr : &tv);
    if (n < 0 && errno != EINTR) {
      mvxsnmp::Diagnose(std::string("select: ") + std::strerror(errno));
      return false;
    }
    if (n > 0) {
      if (FD_ISSET(wake.fd(), &reads)) {
        FD_CLR(wake.fd(), &reads);
        wake.Drain();
      }
      if (controlOpen && FD_ISSET(control.fd(), &reads)) {
        FD_CLR(control.fd(), &reads);
        std::vector<std::string> lines;
        controlOpen = control.Read(&lines);
        for (std::string& line : lines) worker.Line(std::move(line), ++controlLine);
      }
      snmp_read(&reads);
    } else if (n == 0) {
      snmp_timeout();
    }
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
    notify();
    return true;
  };
  while (started && !worker.Ended() && gStop == 0) {
    if (!serve(std::nullopt)) {
      allDone = false;
      break;
    }
  }

  if (started) {
    // What is under way ends first: a restart's command file, for one. The
    // notifications of what it and the last commands reported go to a master
    // that is there, for a few seconds at most.
    worker.Stop();
    sim::EventLogOnReport({});
    controlOpen = false;
    notify();
    const auto drainEnd = std::chrono::steady_clock::now() + kDrainLimit;
    while (mvxsnmp::SubagentSending() && std::chrono::steady_clock::now() < drainEnd && serve(kDrainStep)) {
    }
    mvxsnmp::SubagentStop();
  }
  gSignalWake = nullptr;
  if (worker.Fatal()) {
    std::cout.flush();
    std::_Exit(kExitFailed);
  }
  if (!worker.AllDone()) allDone = false;
  if (!mvxhost::WriteEndExports(session, options, "mvxsnmp")) allDone = false;
  session.Shutdown();
  if (!mvxhost::OutputWritten("mvxsnmp")) allDone = false;
  return allDone ? kExitDone : kExitFailed;
}
