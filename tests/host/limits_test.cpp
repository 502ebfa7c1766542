// Machine files and scripts from outside, read by the built mvxhost within
// limits: each case runs in a child process of its own under an address-space
// cap, and must end with its status and message within the wall time and the
// peak resident memory its row allows. The bounds hold with a wide margin on
// a loaded two-core machine; what each case takes here is in the test's
// output (docs/script.md and docs/machine-file.md state the limits).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Under a sanitizer mvxhost maps a shadow of its whole address space and keeps
// freed memory a while: no address-space cap then, and wider bounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
constexpr double kBoundFactor = 4;
#else
constexpr bool kSanitized = false;
constexpr double kBoundFactor = 1;
#endif

constexpr size_t kMachineLimit = size_t{4} << 20;
constexpr size_t kScriptLimit = size_t{1} << 20;

struct Outcome {
  int status = -1;  // the exit status; -1 when killed or not ended in time
  double seconds = 0;
  long peakKb = 0;
  std::string err;
  std::string out;
};

// Runs mvxhost with `args`, standard input from `input`, under an
// address-space cap of 2 GB (none under a sanitizer), for at most 60 s.
Outcome RunHost(const std::vector<std::string>& args, const std::string& input, const fs::path& dir) {
  const std::string outPath = (dir / "out.txt").string(), errPath = (dir / "err.txt").string();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const rlimit cap{rlim_t{2} << 30, rlim_t{2} << 30};
    if (!kSanitized) ::setrlimit(RLIMIT_AS, &cap);
    std::vector<char*> argv{const_cast<char*>(MVXHOST_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MVXHOST_EXE, argv.data());
    ::_exit(127);
  }
  Outcome o;
  int wait = 0;
  rusage usage{};
  const auto deadline = start + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = ::wait4(pid, &wait, WNOHANG, &usage)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::wait4(pid, &wait, 0, &usage);
  }
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  o.status = ended == pid && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  // The child's peak counts what it shared with this process at the fork
  // too (a few MB: the cases' texts are freed before it), so it is an upper
  // bound of mvxhost's own.
  o.peakKb = usage.ru_maxrss;
  const auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  };
  o.err = read(errPath);
  o.out = read(outPath);
  return o;
}

// Text made of `piece` repeated until it would pass `bytes`, between `head` and `tail`.
std::string Filled(const std::string& head, const std::string& piece, const std::string& separator,
                   const std::string& tail, size_t bytes) {
  std::string out = head;
  for (bool first = true; out.size() + separator.size() + piece.size() + tail.size() <= bytes; first = false)
    out += (first ? "" : separator) + piece;
  return out + tail;
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mvxhost-limits-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    empty_ = Write("empty.txt", "");
    bare_ = Write("bare.json", R"({"name": "bare"})");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path dir_;
  std::string empty_, bare_;
};

// How a case's text reaches mvxhost.
enum class Via { MachineFile, MachineStdin, ScriptFile, ScriptStdin, Prompt };

struct Case {
  const char* name;
  Via via;
  const char* path;                     // the text is this file, or
  std::function<std::string()> make;    // it is made here
  int status;
  const char* says;  // a piece of standard error, or null
  double maxSeconds;
  long maxMb;
};

TEST_F(Limits, MachineFilesAndScriptsStayWithinTheirTimeAndMemory) {
  const std::string entry = R"({"address": "0x100000", "hex": "01 02 03 04"})";
  const Case cases[] = {
      {"machine file /dev/zero", Via::MachineFile, "/dev/zero", nullptr,
       2, "/dev/zero: is larger than the 4 MiB (4194304 bytes) a machine file may have", 10, 64},
      {"machine file from standard input, /dev/zero", Via::MachineStdin, "/dev/zero", nullptr,
       2, "stdin: is larger than the 4 MiB (4194304 bytes) a machine file may have", 10, 64},
      {"machine file one byte over the size limit", Via::MachineFile, nullptr,
       [] {
         std::string text = R"({"name": "padded"})";
         text.resize(kMachineLimit + 1, ' ');
         return text;
       },
       2, "is larger than the 4 MiB", 10, 64},
      {"100,000 nested lists (200 KB)", Via::MachineFile, nullptr,
       [] { return Repeat("[", 100000) + Repeat("]", 100000); },
       2, "more than 32 levels deep, the limit", 10, 64},
      {"100,000 nested objects", Via::MachineFile, nullptr,
       [] { return Repeat("{\"a\":", 100000) + "0" + Repeat("}", 100000); },
       2, ": a.a.a.a.a", 10, 64},
      {"physical_memory entries up to the size limit (about 90,000)", Via::MachineFile, nullptr,
       [entry] { return Filled(R"({"physical_memory": [)", entry, ", ", "]}", kMachineLimit); },
       0, nullptr, 20, 384},
      {"physical_memory entries of two bytes, each across a page boundary of its own (about 120,000)",
       Via::MachineFile, nullptr,
       [] {
         std::string text = R"({"physical_memory": [)";
         for (uint64_t at = 4095; text.size() < kMachineLimit - 64; at += 8192)
           text += R"({"address":)" + std::to_string(at) + R"(,"text":"ab"},)";
         text.back() = ']';
         return text + "}";
       },
       0, nullptr, 20, 384},
      {"utilisation samples up to the size limit (about 460,000 lists of three)", Via::MachineFile, nullptr,
       [] { return Filled(R"({"utilisation": {"samples": [)", "[1,2,3]", ",", "]}}", kMachineLimit); },
       0, nullptr, 20, 384},
      {"a list of numbers up to the size limit (about 2,000,000)", Via::MachineFile, nullptr,
       [] { return Filled(R"({"event_logs": {"reachable": [)", "0", ",", "]}}", kMachineLimit); },
       2, "event_logs.reachable[0]", 20, 384},
      {"a NUL byte first", Via::MachineFile, nullptr, [] { return std::string("\0{}", 3); },
       2, "holds a NUL byte at line 1, column 1", 10, 64},
      {"a NUL byte inside a string", Via::MachineFile, nullptr,
       [] { return std::string("{\"name\": \"a\0b\"}", 16); },
       2, "holds a NUL byte at line 1, column 12", 10, 64},
      {"ill-formed UTF-8 in a string", Via::MachineFile, nullptr, [] { return std::string("{\"name\": \"\xc0\x80\"}"); },
       2, "ill-formed UTF-8 byte; last read: '\"\\xc0'", 10, 64},
      {"script /dev/zero", Via::ScriptFile, "/dev/zero", nullptr,
       2, "/dev/zero: is larger than the 1 MiB (1048576 bytes) a script may have", 10, 64},
      {"script from standard input, /dev/zero", Via::ScriptStdin, "/dev/zero", nullptr,
       2, "stdin: is larger than the 1 MiB (1048576 bytes) a script may have", 10, 64},
      {"script of the shortest commands up to the size limit (about 150,000 lines)", Via::ScriptFile, nullptr,
       [] { return Filled("", "settle\n", "", "", kScriptLimit); },
       0, nullptr, 30, 384},
      {"script line over the line limit", Via::ScriptFile, nullptr,
       [] { return "settle\nshow " + std::string(70000, 'K') + "\n"; },
       2, ":2: the line is longer than the 64 KiB (65536 bytes) a script line may have", 10, 64},
      {"fault line of 30,000 nested lists", Via::ScriptFile, nullptr,
       [] { return "fault {\"a\": " + Repeat("[", 30000) + "}\n"; },
       2, ":1: faults.a[0]", 10, 64},
      // Refused, and the session goes on; the refused line fails the session
      // as it would a script (status 1, not 2: commands have run).
      {"a prompt line of 8 MiB from a pipe, then a command", Via::Prompt, nullptr,
       [] { return std::string(size_t{8} << 20, 'x') + "\ninterrogate\n"; },
       1, nullptr, 20, 64},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path != nullptr ? c.path : Write("case" + std::to_string(++n), c.make());
    const std::vector<std::string> agent = {"--library", MVX_FAKE_AGENT};
    std::vector<std::string> args = agent;
    std::string input = empty_;
    switch (c.via) {
      case Via::MachineFile: args.insert(args.end(), {"--machine", path, "-c", "interrogate"}); break;
      case Via::MachineStdin: args.insert(args.end(), {"--machine", "-", "-c", "interrogate"}), input = path; break;
      case Via::ScriptFile: args.insert(args.end(), {"--machine", bare_, "--script", path}); break;
      case Via::ScriptStdin: args.insert(args.end(), {"--machine", bare_, "--script", "-"}), input = path; break;
      case Via::Prompt: args.insert(args.end(), {"--machine", bare_}), input = path; break;
    }
    const Outcome o = RunHost(args, input, dir_);
    std::printf("  %-78s exit %d, %.2f s, %ld MB\n", c.name, o.status, o.seconds, o.peakKb / 1024);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.says != nullptr) {
      EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    EXPECT_LT(o.seconds, c.maxSeconds * kBoundFactor);
    EXPECT_LT(static_cast<double>(o.peakKb) / 1024, static_cast<double>(c.maxMb) * kBoundFactor);
  }
}

// The prompt refuses the over-long line and goes on with the next; the
// refused line fails the session, as a line that cannot be parsed does.
TEST_F(Limits, AnOverLongPromptLineIsRefusedAndTheSessionGoesOn) {
  const std::string input = Write("lines.txt", std::string(100000, 'x') + "\ninterrogate\nquit\n");
  const Outcome o = RunHost({"--library", MVX_FAKE_AGENT, "--machine", bare_}, input, dir_);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.out.find("error: the line is longer than the 64 KiB"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("result"), std::string::npos) << o.out;
}

}  // namespace
