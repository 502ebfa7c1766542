// The interactive session on a pseudo-terminal, as a user types at it:
// Ctrl-C drops the line or cancels an advance, Ctrl-D ends the session with
// the agent stopped and the exports written, Tab completes, the history is
// kept in the user's state directory. And Ctrl-C during a script. Every wait
// is bounded; a host that does not end is killed by its process id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_run.h"

namespace {

using host_run::HostRun;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(20);

// mvxhost on the slave side of a pseudo-terminal.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::string& stateDir) {
    std::vector<std::string> argv = {MVXHOST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("XDG_STATE_HOME", stateDir.c_str(), 1);
      setenv("TERM", "dumb", 1);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }
  pid_t Pid() const { return pid_; }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads until `text` has appeared after what earlier waits consumed; false
  // on time-out or end of output.
  bool WaitFor(const std::string& text) {
    const auto deadline = Clock::now() + kWait;
    while (true) {
      const size_t at = seen_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      if (Clock::now() >= deadline || !ReadSome(deadline)) return false;
    }
  }

  // The exit status, after reading the rest of the output; -1 on time-out.
  int Wait() {
    const auto deadline = Clock::now() + kWait;
    while (ReadSome(deadline)) {
    }
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  const std::string& Output() const { return seen_; }

 private:
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the host has closed its side
    seen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string seen_;
  size_t consumed_ = 0;
};

constexpr char kPrompt[] = "mvxhost> ";

TEST_F(HostRun, CtrlCDropsTheLineAndCtrlDEndsTheSessionCleanly) {
  const std::string machine = Path("machine.json");
  Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--export-machine", machine}, Path("state"));
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
  t.Type("start\r");
  ASSERT_TRUE(t.WaitFor("result 0")) << t.Output();
  ASSERT_TRUE(t.WaitFor(kPrompt));
  // The half-typed line is dropped: the next line runs alone.
  t.Type("interr");
  ASSERT_TRUE(t.WaitFor("interr"));
  t.Type("\x03");
  ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
  t.Type("interrogate\r");
  ASSERT_TRUE(t.WaitFor("result 2")) << t.Output();
  ASSERT_TRUE(t.WaitFor(kPrompt));
  // Ctrl-D at the prompt (once it shows: before, the terminal's line
  // discipline takes it as the end of a read nobody makes): the host stops
  // the agent and writes its exports.
  t.Type("\x04");
  EXPECT_EQ(t.Wait(), 0) << t.Output();
  EXPECT_THAT(t.Output(), Not(HasSubstr("unknown command")));
  EXPECT_TRUE(fs::exists(machine));
}

TEST_F(HostRun, CtrlCCancelsAnAdvanceAndTheSessionGoesOn) {
  Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--clock", "real"}, Path("state"));
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
  const auto begin = Clock::now();
  t.Type("advance 3600000\r");
  ASSERT_TRUE(t.WaitFor("advance 3600000"));
  usleep(300000);
  t.Type("\x03");
  ASSERT_TRUE(t.WaitFor("error: advance interrupted at time ")) << t.Output();
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(15));
  ASSERT_TRUE(t.WaitFor(kPrompt));
  t.Type("interrogate\r");
  ASSERT_TRUE(t.WaitFor("result 1")) << t.Output();
  t.Type("quit\r");
  // The cancelled advance was not carried out.
  EXPECT_EQ(t.Wait(), 1) << t.Output();
}

TEST_F(HostRun, TabCompletesCommandsAndStoreKeys) {
  Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_}, Path("state"));
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
  t.Type("sta\t\r");
  ASSERT_TRUE(t.WaitFor("result 0")) << t.Output();
  ASSERT_TRUE(t.WaitFor(kPrompt));
  // Each key below completes up to its backslash.
  t.Type("show Std\t");
  ASSERT_TRUE(t.WaitFor("_Equip\\")) << t.Output();
  t.Type("Comp\t");
  ASSERT_TRUE(t.WaitFor("onent\\")) << t.Output();
  t.Type("EISA\\S\t\r");
  ASSERT_TRUE(t.WaitFor("ok 1 key, 2 values")) << t.Output();
  // SET types by name.
  t.Type("set therm\t");
  ASSERT_TRUE(t.WaitFor("al-mode ")) << t.Output();
  t.Type("int:3\r");
  ASSERT_TRUE(t.WaitFor("fake set 638 count 0 ids none tag 2 int 3")) << t.Output();
  t.Type("show Std_Equip\\Component\\EISA\\S\t\r");
  ASSERT_TRUE(t.WaitFor("[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Slot]")) << t.Output();
  ASSERT_TRUE(t.WaitFor("ok 1 key, 2 values")) << t.Output();
  t.Type("quit\r");
  EXPECT_EQ(t.Wait(), 0) << t.Output();
}

// A file name after an export command: a directory completes with its '/'
// and nothing after it, so that the name goes on inside it.
TEST_F(HostRun, TabCompletesADirectoryWithItsSlash) {
  fs::create_directories(Path("exports-here"));
  Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_}, Path("state"));
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
  t.Type("export-events " + Path("exports-h") + "\t");
  // (The line is longer than the dumb terminal: the editor shows its end.)
  ASSERT_TRUE(t.WaitFor("here/")) << t.Output();
  t.Type("events.jsonl\r");
  ASSERT_TRUE(t.WaitFor("ok wrote " + Path("exports-here") + "/events.jsonl")) << t.Output();
  EXPECT_TRUE(fs::exists(Path("exports-here/events.jsonl")));
  t.Type("quit\r");
  EXPECT_EQ(t.Wait(), 0) << t.Output();
}

TEST_F(HostRun, TheHistoryIsKeptInTheStateDirectory) {
  const std::string state = Path("state");
  {
    Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_}, state);
    ASSERT_TRUE(t.Started());
    ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
    t.Type("  interrogate  \r");
    ASSERT_TRUE(t.WaitFor("result 1")) << t.Output();
    ASSERT_TRUE(t.WaitFor(kPrompt));
    t.Type("\x04");
    ASSERT_EQ(t.Wait(), 0) << t.Output();
  }
  const std::string history = Read(state + "/mvxhost/history");
  EXPECT_THAT(history, HasSubstr("interrogate\n"));
  // The next session recalls it with the up arrow.
  Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_}, state);
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
  t.Type("\x1b[A\r");
  ASSERT_TRUE(t.WaitFor("result 1")) << t.Output();
  ASSERT_TRUE(t.WaitFor(kPrompt));
  t.Type("\x04");
  EXPECT_EQ(t.Wait(), 0) << t.Output();
}

// Input that is no terminal reaches a session without --script line by line,
// without the line editor, up to its end.
TEST_F(HostRun, ASessionReadsPipedInputToItsEnd) {
  const Result r =
      Host({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--clock", "manual"}, "interrogate\nstrat\nsettle\n");
  EXPECT_EQ(r.status, 1) << "a line that cannot be parsed fails the session, as it fails a script";
  EXPECT_THAT(r.lines, testing::ElementsAre(HasSubstr("type help for the commands"), "result 1",
                                            "error: unknown command: strat (help lists them)", "ok time 0"));
}

// The session's exit status follows the script's rule: 0 when every line
// was carried out, 1 when a command failed or a line could not be parsed.
TEST_F(HostRun, ASessionsExitStatusFollowsTheScriptsRule) {
  struct Case {
    const char* input;
    int status;
  };
  const Case cases[] = {
      {"start\ninterrogate\nstop\n", 0},
      {"start\nshow NoSuchKey\nstop\n", 1},
      {"start\nstrat\nstop\n", 1},
      {"start\nexpect result 7\n", 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    const Result r = Host({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--clock", "manual"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.input << r.err;
  }
}

// mvxhost with its standard input a pipe the test holds open, so that the
// session waits for input until a signal comes.
struct PipedHost {
  pid_t pid = -1;
  int input = -1;
  PipedHost(const std::vector<std::string>& args, const std::string& out) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[0], STDIN_FILENO);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, STDOUT_FILENO);
      dup2(o, STDERR_FILENO);
      close(fds[1]);
      std::vector<std::string> argv = {MVXHOST_EXE};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
  }
  ~PipedHost() {
    if (input >= 0) close(input);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status; -1 when it did not end in time (or ended by a signal).
  int Wait() {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }
};

// The end of a session SIGTERM or SIGHUP asked for: the agent stopped (once),
// the exports written, the status as for the lines carried out.
void ExpectEndedAsCtrlDDoes(const std::string& what, int status, const std::string& output,
                            const std::string& machine, const std::string& stopped) {
  EXPECT_EQ(status, 0) << what << ":\n" << output;
  EXPECT_TRUE(fs::exists(machine)) << what << ": the exports are written";
  std::ifstream in(stopped);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "stopped\n") << what << ": the agent is stopped, once";
}

// SIGTERM and SIGHUP end the session as the end of input does, at the
// prompt of a terminal.
TEST_F(HostRun, SigtermAndSighupAtThePromptEndTheSessionAsCtrlDDoes) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    const std::string machine = Path("machine.json"), stopped = Path("stopped.txt");
    fs::remove(machine);
    fs::remove(stopped);
    setenv("MVX_FAKE_STOP_FILE", stopped.c_str(), 1);
    Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--clock", "real", "--export-machine", machine},
               Path("state"));
    unsetenv("MVX_FAKE_STOP_FILE");
    ASSERT_TRUE(t.Started());
    ASSERT_TRUE(t.WaitFor(kPrompt)) << t.Output();
    t.Type("start\r");
    ASSERT_TRUE(t.WaitFor("result 0")) << t.Output();
    ASSERT_TRUE(t.WaitFor(kPrompt));
    kill(t.Pid(), signal);
    const int status = t.Wait();
    ExpectEndedAsCtrlDDoes(signal == SIGTERM ? "SIGTERM" : "SIGHUP", status, t.Output(), machine, stopped);
  }
}

// The same while the session waits on input that is no terminal.
TEST_F(HostRun, SigtermAndSighupOnPipedInputEndTheSessionAsItsEndDoes) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    const std::string machine = Path("machine.json"), stopped = Path("stopped.txt");
    fs::remove(machine);
    fs::remove(stopped);
    setenv("MVX_FAKE_STOP_FILE", stopped.c_str(), 1);
    PipedHost h({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--clock", "real", "--export-machine", machine},
                Path("out.txt"));
    unsetenv("MVX_FAKE_STOP_FILE");
    ASSERT_GT(h.pid, 0);
    ASSERT_EQ(write(h.input, "start\n", 6), 6);
    const auto deadline = Clock::now() + kWait;
    while (Read(Path("out.txt")).find("result 0") == std::string::npos && Clock::now() < deadline) usleep(10000);
    usleep(100000);  // waiting for the next line
    kill(h.pid, signal);
    const int status = h.Wait();
    ExpectEndedAsCtrlDDoes(signal == SIGTERM ? "SIGTERM" : "SIGHUP", status, Read(Path("out.txt")), machine, stopped);
  }
}

// SIGTERM and SIGHUP end a script as Ctrl-C does: the advance under way
// cancelled, the rest not carried out, the agent stopped, the exports
// written, status 1.
TEST_F(HostRun, SigtermAndSighupEndAScriptAfterItsCommandWithTheExports) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    const std::string machine = Path("machine.json"), stopped = Path("stopped.txt");
    fs::remove(machine);
    fs::remove(stopped);
    setenv("MVX_FAKE_STOP_FILE", stopped.c_str(), 1);
    Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--clock", "real", "--export-machine", machine,
                "--script", Write("long.mvx", "start\nadvance 3600000\ninterrogate\n")},
               Path("state"));
    unsetenv("MVX_FAKE_STOP_FILE");
    ASSERT_TRUE(t.Started());
    ASSERT_TRUE(t.WaitFor("> advance 3600000")) << t.Output();
    usleep(300000);
    const auto sent = Clock::now();
    kill(t.Pid(), signal);
    ASSERT_TRUE(t.WaitFor("error: advance interrupted at time ")) << t.Output();
    ASSERT_TRUE(t.WaitFor("mvxhost: ended after ")) << t.Output();
    EXPECT_EQ(t.Wait(), 1) << t.Output();
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10)) << "the advance is cancelled, not waited out";
    EXPECT_THAT(t.Output(), Not(HasSubstr("> interrogate")));
    EXPECT_TRUE(fs::exists(machine));
    EXPECT_EQ(Read(stopped), "stopped\n");
  }
}

// A write to standard output that fails fails the run.
TEST_F(HostRun, AFullDiskOnStandardOutputIsExitOne) {
  for (const bool json : {false, true}) {
    std::string command = "'" MVXHOST_EXE "' --library '" MVX_FAKE_AGENT "' --machine '" + bare_ + "'";
    if (json) command += " --json";
    command += " -c 'start; show; stop' > /dev/full 2> '" + Path("err.txt") + "'";
    const int wait = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 1) << (json ? "--json" : "text");
    EXPECT_THAT(Read(Path("err.txt")), HasSubstr("mvxhost: cannot write to standard output")) << json;
  }
}

TEST_F(HostRun, CtrlCEndsAScriptAfterItsCommandWithTheExports) {
  const std::string machine = Path("machine.json");
  Terminal t({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--clock", "real", "--export-machine", machine,
              "--script", Write("long.mvx", "start\nadvance 3600000\ninterrogate\n")},
             Path("state"));
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("> advance 3600000")) << t.Output();
  usleep(300000);
  kill(t.Pid(), SIGINT);
  ASSERT_TRUE(t.WaitFor("error: advance interrupted at time ")) << t.Output();
  ASSERT_TRUE(t.WaitFor("mvxhost: interrupted after ")) << t.Output();
  EXPECT_EQ(t.Wait(), 1) << t.Output();
  EXPECT_THAT(t.Output(), Not(HasSubstr("> interrogate")));
  EXPECT_TRUE(fs::exists(machine));
}

}  // namespace
