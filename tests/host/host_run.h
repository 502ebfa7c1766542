// The fixture of whole runs of the built mvxhost: a scratch directory, the
// run with its output lines and exit status, and the sections of a
// transcript. Runs load the stand-in agent library (fake_agent.cpp) on a bare
// machine, or the real agent on the built-in default machine.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace host_run {

namespace fs = std::filesystem;

constexpr char kBareMachine[] = R"({"name": "bare test machine"})";

// A scratch directory per test, removed afterwards.
class HostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("mvxhost-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    bare_ = Write("bare.json", kBareMachine);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  struct Result {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;  // of out
  };

  // Runs mvxhost with `args`; `stdinText` goes to its standard input.
  Result Host(const std::vector<std::string>& args, const std::string& stdinText = "") const {
    std::string command = "'" MVXHOST_EXE "'";
    for (const std::string& a : args) command += " '" + a + "'";
    const std::string in = Write("stdin.txt", stdinText);
    command += " < '" + in + "' 2> '" + Path("stderr.txt") + "'";
    Result r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
    const int wait = ::pclose(pipe);
    r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    r.err = Read(Path("stderr.txt"));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    return r;
  }

  // The stand-in agent on the bare machine, running `script`.
  Result Fake(const std::string& script, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--library", MVX_FAKE_AGENT, "--machine", bare_, "--script",
                                     Write("script.mvx", script)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Host(args);
  }

  // The real agent on the built-in default machine.
  Result Agent(const std::string& script, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--library", MVX_AGENT_LIBRARY, "--script", Write("script.mvx", script)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Host(args);
  }

  // Output lines from the echo of `command` up to the next echo.
  static std::vector<std::string> Section(const Result& r, const std::string& command) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : r.lines) {
      if (line.starts_with("> ")) {
        if (in) break;
        in = line == "> " + command;
      }
      if (in) out.push_back(line);
    }
    return out;
  }

  // The result line of `command`: the last line of its section (the agent
  // itself may print lines while it runs).
  static std::string ResultOf(const Result& r, const std::string& command) {
    const std::vector<std::string> lines = Section(r, command);
    return lines.size() < 2 ? "(no result)" : lines.back();
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }

  fs::path dir_;
  std::string bare_;
};

}  // namespace host_run
