// mvxsnmp: the AgentX subagent that serves the agent's store. It runs the
// same session as mvxhost (world, machine, agent library, clock), registers
// MVX-HEALTH-MIB's subtree with the master agent, answers reads from the live
// store, carries SETs to SubServiceSetData, sends a notification for every
// event the agent reports, and takes host commands from a script (at the
// times its `advance` lines give) and from a control channel as they arrive.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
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
#include <string>
#include <string_view>
#include <vector>

#include "host/exit_status.h"
#include "host/front_end.h"
#include "host/options.h"
#include "host/script.h"
#include "host/session.h"
#include "platform/sim/eventlog_control.h"
#include "snmp/subagent.h"

namespace {

using Clock = std::chrono::steady_clock;

using mvxhost::kExitBadInput;
using mvxhost::kExitDone;
using mvxhost::kExitFailed;
// How often events reported by the agent's own threads are looked for.
constexpr auto kEventPoll = std::chrono::milliseconds(250);

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int BadInput(const std::string& message) {
  std::cerr << "mvxsnmp: " << message << "\n";
  return kExitBadInput;
}

// Host commands arriving line by line on a file descriptor. A FIFO is opened
// for writing too, so that it never reads as ended between two writers.
class ControlChannel {
 public:
  bool Open(const std::string& path, std::string* error) {
    if (path == "-") {
      fd_ = STDIN_FILENO;
      return true;
    }
    struct stat st {};
    const bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    fd_ = open(path.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    owned_ = fd_ >= 0;
    if (fd_ < 0) *error = "cannot open " + path + ": " + std::strerror(errno);
    return fd_ >= 0;
  }
  ~ControlChannel() {
    if (owned_) close(fd_);
  }
  int fd() const { return fd_; }
  // Reads what is there; false at the end of the input.
  bool Read(std::vector<std::string>* lines) {
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) {
      if (!pending_.empty()) lines->push_back(std::move(pending_));
      return false;
    }
    // A line past the script line limit is cut one byte after it, so that
    // the parser refuses it, and the rest of it is dropped.
    for (std::string_view rest(buf, static_cast<size_t>(n)); !rest.empty();) {
      const size_t eol = rest.find('\n');
      const std::string_view part = rest.substr(0, eol);
      pending_.append(part.substr(0, std::min(part.size(), mvxhost::kMaxScriptLineBytes + 1 - pending_.size())));
      if (eol == std::string_view::npos) break;
      lines->push_back(std::move(pending_));
      pending_.clear();
      rest.remove_prefix(eol + 1);
    }
    return true;
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string pending_;  // at most kMaxScriptLineBytes + 1 bytes
};

struct Run {
  mvxhost::Session* session = nullptr;
  bool allDone = true;
  bool fatal = false;
  bool quit = false;
  bool realClock = false;
  size_t notified = 0;  // events already sent as notifications

  void Do(const mvxhost::Command& command) {
    const mvxhost::Outcome outcome = session->Run(command, true);
    if (outcome == mvxhost::Outcome::Failed) allDone = false;
    if (outcome == mvxhost::Outcome::Fatal) fatal = true;
    if (outcome == mvxhost::Outcome::Quit) quit = true;
  }
  void Line(const std::string& text, uint32_t number) {
    mvxhost::ParseError e;
    const std::optional<mvxhost::Command> command = mvxhost::ParseLine(text, number, &e);
    if (command && realClock && command->verb == mvxhost::Verb::Advance) {
      // Requests would wait as long: with the real clock time moves by itself.
      std::cout << "> " << command->text << "\nerror: advance moves the manual clock only; here time runs by itself\n"
                << std::flush;
      allDone = false;
    } else if (command) {
      Do(*command);
    } else if (!e.message.empty()) {
      std::cout << "error: control:" << number << ": " << e.message << "\n" << std::flush;
    }
  }
  // Every event the agent reported since the last look, locally.
  void Notify() {
    const std::vector<sim::LoggedEvent> events = sim::EventLogEntries();
    for (; notified < events.size(); ++notified)
      if (events[notified].machine.empty()) mvxsnmp::SubagentNotify(events[notified]);
  }
  bool Ended() const { return fatal || quit || gStop != 0; }
};

}  // namespace

int main(int argc, char** argv) {
  constexpr mvxhost::Program kProgram = mvxhost::Program::Snmp;
  mvxhost::Options options;
  std::string error;
  if (!mvxhost::ParseOptions(kProgram, std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::cerr << "mvxsnmp: " << error << "\n" << mvxhost::UsageText(kProgram);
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

  ControlChannel control;
  if (options.control && !control.Open(*options.control, &error)) return BadInput(error);

  mvxhost::HostConfig config;
  if (!mvxhost::MakeHostConfig(options, &config, &error)) return BadInput(error);

  mvxhost::Session session(std::cout);
  if (!session.Start(config, script, scriptName, &error)) {
    session.Shutdown();
    return BadInput(error);
  }
  Run run;
  run.session = &session;
  run.realClock = options.clock == mvxhost::ClockMode::Real;

  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnSignal;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  // With the real clock an `advance` of the script waits its time (divided
  // by the speed) while requests are served; with the manual clock the
  // script runs at once and time moves only by commands.
  const bool realClock = run.realClock;
  size_t next = 0;
  Clock::time_point nextAt = Clock::now();
  auto runDue = [&] {
    while (next < script.size() && !run.Ended() && Clock::now() >= nextAt) {
      const mvxhost::Command& c = script[next++];
      if (realClock && c.verb == mvxhost::Verb::Advance) {
        std::cout << "> " << c.text << "\n" << std::flush;
        nextAt = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(1000.0 * c.ms / options.speed));
      } else {
        run.Do(c);
      }
    }
  };
  runDue();

  const bool started = !run.Ended() && mvxsnmp::SubagentStart(
      options.agentx.value_or(""),
      [&](uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value, uint32_t* result) {
        std::string e;
        if (session.SetData(type, instance, value, result, &e)) return true;
        std::cerr << "mvxsnmp: " << e << "\n";
        run.fatal = true;
        return false;
      },
      &error);
  if (!started && !run.Ended()) {
    std::cerr << "mvxsnmp: " << error << "\n";
    run.allDone = false;
  }

  uint32_t controlLine = 0;
  bool controlOpen = options.control.has_value();
  Clock::time_point nextPoll = Clock::now();
  while (started && !run.Ended()) {
    int maxFd = 0, block = 1;
    fd_set reads;
    FD_ZERO(&reads);
    timeval tv{0, 0};
    snmp_select_info(&maxFd, &reads, &tv, &block);
    if (controlOpen) {
      FD_SET(control.fd(), &reads);
      maxFd = std::max(maxFd, control.fd() + 1);
    }
    // Wake for the library's timers, the next event poll and the next
    // script command, whichever comes first.
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(nextPoll - Clock::now());
    if (next < script.size())
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(nextAt - Clock::now()));
    if (!block) wait = std::min(wait, std::chrono::microseconds(tv.tv_sec * 1000000LL + tv.tv_usec));
    wait = std::max(wait, std::chrono::microseconds(0));
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
    const int n = select(maxFd, &reads, nullptr, nullptr, &tv);
    if (n > 0) {
      if (controlOpen && FD_ISSET(control.fd(), &reads)) {
        FD_CLR(control.fd(), &reads);
        std::vector<std::string> lines;
        controlOpen = control.Read(&lines);
        for (const std::string& line : lines)
          if (!run.Ended()) run.Line(line, ++controlLine);
      }
      snmp_read(&reads);
    } else if (n == 0) {
      snmp_timeout();
    }
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
    runDue();
    if (Clock::now() >= nextPoll || n > 0) {
      run.Notify();
      nextPoll = Clock::now() + kEventPoll;
    }
  }

  if (started) mvxsnmp::SubagentStop();
  if (run.fatal) {
    std::cout.flush();
    std::_Exit(kExitFailed);
  }
  if (!mvxhost::WriteEndExports(session, options, "mvxsnmp")) run.allDone = false;
  session.Shutdown();
  return run.allDone && started ? kExitDone : kExitFailed;
}
