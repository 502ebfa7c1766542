// mvxhost: the host service. Builds the simulated world and machine, loads
// the agent library by path and drives its two exports from a script or an
// interactive session.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/exit_status.h"
#include "host/front_end.h"
#include "host/interactive.h"
#include "host/interrupt.h"
#include "host/one_shot.h"
#include "host/options.h"
#include "host/output_check.h"
#include "host/script.h"
#include "host/session.h"
#include "host/store_view.h"

namespace {

using mvxhost::kExitBadInput;
using mvxhost::kExitDone;
using mvxhost::kExitFailed;

int BadInput(const std::string& message) {
  std::cerr << "mvxhost: " << message << "\n";
  return kExitBadInput;
}

// Under --json, input that stops the run is also said on standard output,
// as a document of its own: {"schema", "ok": false, "error", "status"}.
void JsonError(std::ostream& out, const std::string& message) {
  const nlohmann::ordered_json doc = {
      {"schema", mvxhost::kJsonSchema}, {"ok", false}, {"error", message}, {"status", kExitBadInput}};
  out << mvxhost::JsonText(doc) << "\n" << std::flush;
}

// Standard output for the answer alone: a copy of it carries what the host
// writes, and file descriptor 1 (the agent's own printing, the prompt) goes
// to standard error, or nowhere with --quiet.
class AnswerStream {
 public:
  bool Open(bool quiet) {
    std::cout.flush();
    fd_ = ::dup(STDOUT_FILENO);
    if (fd_ < 0) return false;
    const int to = quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : STDERR_FILENO;
    if (to < 0 || ::dup2(to, STDOUT_FILENO) < 0) return false;
    if (quiet) ::close(to);
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd_, std::ios::out);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    return true;
  }
  std::ostream* stream() { return stream_.get(); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// check's --timeout: UNKNOWN on the answer's descriptor, and the process
// ends, when no verdict came in time. It covers the verdict only: once the
// verdict is out, it is the plugin's answer, however long the exports and
// the agent's stop after it take.
class Watchdog {
 public:
  Watchdog(int fd, double seconds) : thread_([this, fd, seconds] {
    std::unique_lock lock(mutex_);
    if (done_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished_; })) return;
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.0f", seconds);
    const std::string line =
        mvxhost::CheckUnknownLine(std::string("no verdict within the timeout of ") + secondsText + " s");
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    std::_Exit(mvxhost::kCheckUnknownStatus);
  }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  // Writes the verdict out and ends the watch, as one step against the
  // timeout: the watchdog holds its lock from the moment it fires until the
  // process ends, so either the verdict or UNKNOWN is the answer, never both.
  void Deliver(std::ostream& verdict) {
    std::lock_guard lock(mutex_);
    verdict.flush();
    finished_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr mvxhost::Program kProgram = mvxhost::Program::Host;
  const std::vector<std::string> args(argv + 1, argv + argc);
  mvxhost::Options options;
  std::string error;
  if (!mvxhost::ParseOptions(kProgram, args, &options, &error)) {
    // A monitoring plugin answers bad arguments with UNKNOWN.
    if (mvxhost::NamesCheck(args)) {
      std::cout << mvxhost::CheckUnknownLine(error);
      return mvxhost::kCheckUnknownStatus;
    }
    if (std::find(args.begin(), args.end(), "--json") != args.end()) JsonError(std::cout, error);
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
  const bool oneShot = options.action != mvxhost::Action::Session;
  const bool check = options.action == mvxhost::Action::Check;
  AnswerStream answer;
  const auto badInput = [check, json = options.json, &answer](const std::string& message) {
    std::ostream& stdOut = answer.stream() != nullptr ? *answer.stream() : std::cout;
    if (json) JsonError(stdOut, message);
    if (!check) return BadInput(message);
    stdOut << mvxhost::CheckUnknownLine(message) << std::flush;
    return mvxhost::kCheckUnknownStatus;
  };

  std::vector<mvxhost::Command> script;
  std::string scriptName;
  if (!mvxhost::LoadCommands(options, &script, &scriptName, &error)) return badInput(error);
  mvxhost::HostConfig config;
  if (!mvxhost::MakeHostConfig(options, &config, &error)) return badInput(error);
  mvxhost::CheckPlan plan;
  if (check && !mvxhost::MakeCheckPlan(options, &plan, &error)) return badInput(error);

  // With --json or a one-shot command, standard output carries the answer
  // alone; with --quiet, the agent's own lines go nowhere.
  const bool quietLines = options.quiet && (options.Scripted() || oneShot);  // the prompt stays
  if ((options.json || oneShot || quietLines) && !answer.Open(quietLines))
    return badInput("cannot set up the output");
  std::ostream& out = answer.stream() != nullptr ? *answer.stream() : std::cout;
  std::unique_ptr<Watchdog> watchdog;
  if (check) watchdog = std::make_unique<Watchdog>(answer.fd(), options.timeoutSeconds);

  mvxhost::InterruptInstall();
  // A one-shot command's own commands run unseen.
  std::ostream unseen(nullptr);
  mvxhost::Session session(oneShot ? unseen : out);
  session.SetStandardOutput(&out);
  if (!session.Start(config, script, scriptName, &error)) {
    session.Shutdown();
    watchdog.reset();
    return badInput(error);
  }

  bool allDone = true;
  bool fatal = false;
  int status = kExitDone;
  if (oneShot) {
    status = mvxhost::RunOneShot(options, session, script, scriptName, out, std::cerr, &fatal);
    if (watchdog) {
      watchdog->Deliver(out);
      watchdog.reset();
    }
  } else if (options.Scripted()) {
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
  out.flush();
  if (fatal) {
    // A thread that never blocks can be neither ended nor unloaded: leave now.
    mvxhost::OutputWritten("mvxhost", answer.stream());
    std::cerr.flush();
    std::_Exit(check ? mvxhost::kCheckUnknownStatus : kExitFailed);
  }
  session.Shutdown();
  // Standard output that could not be written fails the run; a check cannot
  // know what it printed, so it is UNKNOWN.
  if (!mvxhost::OutputWritten("mvxhost", answer.stream())) {
    if (check) return mvxhost::kCheckUnknownStatus;
    allDone = false;
  }
  if (oneShot) return !allDone && status == kExitDone ? kExitFailed : status;
  return allDone ? kExitDone : kExitFailed;
}
