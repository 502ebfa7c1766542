// Simulated processes, the shutdown privilege and shutdown requests, and
// the machine-wide word.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/raii.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace {

// Starts simulated processes from command lines, requests system shutdowns and uses the word
// shared by the whole machine, then compares what the platform calls return with what the world
// recorded. A program is just a file added with a running time and an exit code, so a process ends
// when simulated time passes its deadline or when it is terminated. Tests therefore advance the
// clock in exact steps and read the process records afterwards. The shutdown and word tests also
// use a power cycle or a new world to show which state is kept and which is reset.
constexpr char kPrepare[] = "C:\\WINNT\\system32\\prepare.cmd";

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// A process's handles, closed on every path.
struct Started {
  plat::UniqueHandle process;
  plat::UniqueHandle thread;
};

// Wraps ProcessCreate and hands both handles to the owners in out. When the start fails, out is
// left as it was.
bool Start(const char* commandLine, Started* out) {
  plat::StartupInfo startup;
  plat::ProcessStartupInfo(&startup);
  startup.title = nullptr;
  plat::ProcessInfo info;
  if (!plat::ProcessCreate(commandLine, startup, &info)) return false;
  out->process = plat::UniqueHandle(info.process);
  out->thread = plat::UniqueHandle(info.thread);
  return true;
}

struct CommandLineCase {
  const char* name;
  const char* commandLine;
  bool starts;
  // Means something only when the line starts a program; the other cases leave it at 0 and it is
  // not compared.
  uint32_t exitCode;  // tells which program ran
};

class ProcessCommandLine : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  void SetUp() override {
    // Each program runs no time at all and names itself by its exit code.
    sim::FileAdd("C:\\Program Files\\MVX\\prep.cmd", Text("x"), 0, 11);
    // This file makes a cut at the first blank visible: an unquoted path below C:\Program Files
    // starts it, with code 12 rather than 11.
    sim::FileAdd("C:\\Program", Text("x"), 0, 12);
    sim::FileAdd(kPrepare, Text("x"), 0, 13);
  }
  sim::ScopedWorld world_;
};

TEST_P(ProcessCommandLine, NamesTheProgramAsWindowsReadsIt) {
  const CommandLineCase& c = GetParam();
  Started started;
  plat::LastErrorSet(plat::kErrorSuccess);
  ASSERT_EQ(Start(c.commandLine, &started), c.starts);
  const auto records = sim::Processes();
  if (!c.starts) {
    EXPECT_EQ(plat::LastErrorGet(), plat::kErrorFileNotFound);
    // A start that fails leaves no record behind.
    EXPECT_TRUE(records.empty());
    return;
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].commandLine, c.commandLine);
  // The programs run for zero milliseconds, so the record already shows the exit although the
  // clock was not advanced.
  EXPECT_EQ(records[0].ended, "exited");
  EXPECT_EQ(records[0].exitCode, c.exitCode);
}

// A quoted name runs to the closing quote, or to the end of the line if there is none; an unquoted
// one stops at the first blank. So "C:\Program" Files\MVX\prep.cmd starts C:\Program and gives 12,
// the rest being arguments. Leading blanks are skipped, and a directory is not a program.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProcessCommandLine,
    ::testing::Values(
        CommandLineCase{"QuotedWithBlanks", "\"C:\\Program Files\\MVX\\prep.cmd\" /q", true, 11},
        CommandLineCase{"QuotedOtherCase", "\"c:\\program files\\mvx\\PREP.CMD\"", true, 11},
        CommandLineCase{"UnquotedEndsAtBlank", "C:\\Program Files\\MVX\\prep.cmd", true, 12},
        CommandLineCase{"Plain", "C:\\WINNT\\system32\\prepare.cmd", true, 13},
        CommandLineCase{"PlainWithArguments", "C:\\WINNT\\system32\\prepare.cmd a \"b c\"", true,
                        13},
        CommandLineCase{"LeadingBlanks", "  C:\\WINNT\\system32\\prepare.cmd", true, 13},
        CommandLineCase{"UnclosedQuote", "\"C:\\WINNT\\system32\\prepare.cmd", true, 13},
        CommandLineCase{"Missing", "C:\\WINNT\\system32\\missing.cmd", false, 0},
        CommandLineCase{"QuotedPrefixOnly", "\"C:\\Program\" Files\\MVX\\prep.cmd", true, 12},
        CommandLineCase{"Directory", "C:\\WINNT\\system32", false, 0},
        CommandLineCase{"EmptyQuotes", "\"\" C:\\Program", false, 0},
        CommandLineCase{"Empty", "", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class Processes : public ::testing::Test {
 protected:
  // Runs for 45000 ms and then exits with code 3; the times in the tests below are built on these
  // values.
  void SetUp() override { sim::FileAdd(kPrepare, Text("@echo off\r\n"), 45000, 3); }
  sim::ScopedWorld world_;
};

TEST_F(Processes, ACommandFileRunsForItsTimeThenExits) {
  // Moves the start away from time 0, so the recorded start of 500 cannot be mistaken for a
  // default.
  sim::Advance(500);
  Started started;
  ASSERT_TRUE(Start(kPrepare, &started));
  ASSERT_TRUE(started.process);
  ASSERT_TRUE(started.thread);
  // A wait of 0 only asks about the state and leaves the clock alone, so the arithmetic below
  // stays exact.
  EXPECT_EQ(plat::SyncWait(started.process.get(), 0), plat::kWaitTimeout);

  // Reaches 45499, one millisecond before the end at 500 + 45000. The single step that follows
  // must be the one that ends the process.
  sim::Advance(44999);
  auto records = sim::Processes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].startedMs, 500u);
  // An empty text marks a process that is still running.
  EXPECT_EQ(records[0].ended, "");
  EXPECT_EQ(plat::SyncWait(started.process.get(), 0), plat::kWaitTimeout);

  sim::Advance(1);
  EXPECT_EQ(plat::SyncWait(started.process.get(), 0), plat::kWaitObject0);
  // The handle of the process's thread is signalled together with that of the process.
  EXPECT_EQ(plat::SyncWait(started.thread.get(), 0), plat::kWaitObject0);
  records = sim::Processes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ended, "exited");
  EXPECT_EQ(records[0].exitCode, 3u);

  // An exited process cannot be terminated, and its record stays as it is.
  EXPECT_FALSE(plat::ProcessTerminate(started.process.get(), 0));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorAccessDenied);
  EXPECT_EQ(sim::Processes()[0].ended, "exited");
}

TEST_F(Processes, TerminateEndsARunningProcess) {
  Started started;
  ASSERT_TRUE(Start(kPrepare, &started));
  // The controlling thread's timed wait moves the clock to its deadline.
  EXPECT_EQ(plat::SyncWait(started.process.get(), 30000), plat::kWaitTimeout);
  EXPECT_EQ(sim::ClockNow(), 30000u);

  ASSERT_TRUE(plat::ProcessTerminate(started.process.get(), 9));
  EXPECT_EQ(plat::SyncWait(started.process.get(), 0), plat::kWaitObject0);
  // Both handles are closed before the records are read, so the record cannot depend on them.
  started.thread.reset();
  started.process.reset();

  // The clock goes from 30000 to 90000, well beyond the 45000 at which the program would have
  // exited with code 3. The record must keep the termination and its code 9.
  sim::Advance(60000);  // its running time passes: it stays terminated
  const auto records = sim::Processes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ended, "terminated");
  EXPECT_EQ(records[0].exitCode, 9u);
  EXPECT_EQ(sim::OpenHandles().processes, 0u);
}

TEST_F(Processes, EveryProcessIsRecordedAfterItsHandlesAreClosed) {
  {
    Started first;
    // Both handles close at the end of this block while the program has 45000 ms to go. Closing
    // them does not stop it.
    ASSERT_TRUE(Start(kPrepare, &first));
  }
  sim::Advance(1000);
  {
    Started second;
    ASSERT_TRUE(Start("\"C:\\WINNT\\system32\\prepare.cmd\" again", &second));
    ASSERT_TRUE(plat::ProcessTerminate(second.process.get(), 1));
  }
  // Brings the clock to 45500, past the first program's end at 45000. The second would have run
  // until 46000, but it was terminated at 1000.
  sim::Advance(44500);
  const auto records = sim::Processes();
  // Records stand in the order of the starts, although the second process ended first.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].commandLine, kPrepare);
  EXPECT_EQ(records[0].startedMs, 0u);
  EXPECT_EQ(records[0].ended, "exited");
  EXPECT_EQ(records[0].exitCode, 3u);
  EXPECT_EQ(records[1].commandLine, "\"C:\\WINNT\\system32\\prepare.cmd\" again");
  EXPECT_EQ(records[1].startedMs, 1000u);
  EXPECT_EQ(records[1].ended, "terminated");
  EXPECT_EQ(records[1].exitCode, 1u);
}

struct ShutdownCase {
  const char* name;
  // Whether the account has the privilege at all. Having it is not enough: it must also be enabled
  // before a request is accepted.
  bool privilegeGranted;
  bool enable;
  // Zero lets requests through; another value is the error with which the system refuses them.
  uint32_t settingsError;          // the settings' shutdownError
  plat::Win32Error enableError;    // kErrorSuccess: enabling succeeds
  plat::Win32Error shutdownResult; // kErrorSuccess: the request is accepted
};

class ShutdownRules : public ::testing::TestWithParam<ShutdownCase> {
 protected:
  sim::ScopedWorld world_;
};

TEST_P(ShutdownRules, DecideWhetherTheRequestIsAccepted) {
  const ShutdownCase& c = GetParam();
  sim::SystemSettings settings = sim::SystemCurrent();
  settings.shutdownPrivilege = c.privilegeGranted;
  settings.shutdownError = c.settingsError;
  sim::SystemConfigure(settings);

  // Cases that skip this step leave the privilege disabled, and their enableError is not checked.
  if (c.enable) {
    plat::LastErrorSet(plat::kErrorSuccess);
    EXPECT_EQ(plat::PrivilegeEnableShutdown(), c.enableError == plat::kErrorSuccess);
    if (c.enableError != plat::kErrorSuccess) {
      EXPECT_EQ(plat::LastErrorGet(), c.enableError);
    }
  }
  // Checked in all cases, so a privilege that is granted but was never enabled has to read as
  // disabled.
  EXPECT_EQ(sim::ShutdownPrivilegeEnabled(), c.enable && c.enableError == plat::kErrorSuccess);

  plat::LastErrorSet(plat::kErrorSuccess);
  const bool accepted = plat::SystemShutdown("going down", 30, true, true);
  EXPECT_EQ(accepted, c.shutdownResult == plat::kErrorSuccess);
  const auto request = sim::ShutdownRequested();
  if (!accepted) {
    EXPECT_EQ(plat::LastErrorGet(), c.shutdownResult);
    // A refused request must leave nothing on record.
    EXPECT_FALSE(request);
    return;
  }
  ASSERT_TRUE(request);
  EXPECT_EQ(request->message, "going down");
  EXPECT_EQ(request->timeoutSeconds, 30u);
  EXPECT_TRUE(request->force);
  EXPECT_TRUE(request->reboot);
}

// PrivilegeDenied fails twice with different errors: enabling reports that not all was assigned,
// and the request then reports that the privilege is not held. In PrivilegeCheckedFirst both
// reasons to refuse apply, and the privilege error wins, so that check comes before the configured
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutdownRules,
    ::testing::Values(
        ShutdownCase{"Accepted", true, true, 0, plat::kErrorSuccess, plat::kErrorSuccess},
        ShutdownCase{"PrivilegeNotEnabled", true, false, 0, plat::kErrorSuccess,
                     plat::kErrorPrivilegeNotHeld},
        ShutdownCase{"PrivilegeDenied", false, true, 0, plat::kErrorNotAllAssigned,
                     plat::kErrorPrivilegeNotHeld},
        ShutdownCase{"RefusedBySettings", true, true, plat::kErrorAccessDenied,
                     plat::kErrorSuccess, plat::kErrorAccessDenied},
        ShutdownCase{"PrivilegeCheckedFirst", true, false, plat::kErrorAccessDenied,
                     plat::kErrorSuccess, plat::kErrorPrivilegeNotHeld}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shutdown, OnePendingRequestUntilThePowerCycle) {
  sim::ScopedWorld world;
  ASSERT_TRUE(plat::PrivilegeEnableShutdown());
  ASSERT_TRUE(plat::SystemShutdown("first", 30, true, true));
  // All arguments differ from those of the first request, but the refused call does not replace
  // what is recorded.
  EXPECT_FALSE(plat::SystemShutdown("second", 5, false, false));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorShutdownInProgress);
  EXPECT_EQ(sim::ShutdownRequested()->message, "first");

  // After the restart the privilege must be enabled again; the last request
  // stays on record until a new one is accepted.
  sim::WorldPowerCycle();
  // The restart drops the enabled privilege and the pending state, while the recorded request
  // survives.
  EXPECT_FALSE(sim::ShutdownPrivilegeEnabled());
  EXPECT_EQ(sim::ShutdownRequested()->message, "first");
  EXPECT_FALSE(plat::SystemShutdown("third", 30, true, true));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorPrivilegeNotHeld);
  ASSERT_TRUE(plat::PrivilegeEnableShutdown());
  ASSERT_TRUE(plat::SystemShutdown("third", 10, false, true));
  EXPECT_EQ(sim::ShutdownRequested()->message, "third");
  EXPECT_EQ(sim::ShutdownRequested()->timeoutSeconds, 10u);
  // The first request had force set, so reading false shows that the record was replaced as a
  // whole and not just given a new message.
  EXPECT_FALSE(sim::ShutdownRequested()->force);
}

TEST(Shutdown, AnAbortedRequestLetsTheNextOneThrough) {
  sim::ScopedWorld world;
  ASSERT_TRUE(plat::PrivilegeEnableShutdown());
  ASSERT_TRUE(plat::SystemShutdown("first", 30, true, true));
  // Clears the pending state without a restart. The privilege stays enabled, so the next request
  // needs no further preparation.
  sim::ShutdownAbort();
  EXPECT_TRUE(plat::SystemShutdown("second", 5, true, true));
  EXPECT_EQ(sim::ShutdownRequested()->message, "second");
  EXPECT_FALSE(plat::SystemShutdown("third", 5, true, true)) << "the second is pending";
}

TEST(MachineWideWord, OneWordUntilThePowerCycle) {
  sim::ScopedWorld world;
  // The first call in a world fixes the initial value, here 3, and later calls return the same
  // word.
  std::atomic<int32_t>& word = plat::MachineWideWord(3);
  EXPECT_EQ(word.load(), 3);
  word.store(1);
  // A second load of the library sees the same word, whatever initial value
  // its image holds.
  std::atomic<int32_t>& again = plat::MachineWideWord(7);
  EXPECT_EQ(&again, &word);
  EXPECT_EQ(again.load(), 1);

  sim::WorldPowerCycle();
  // The reference taken before the power cycle remains usable, and the word is back at 3, not at
  // the 7 passed by the second call.
  EXPECT_EQ(word.load(), 3);
  word.store(2);
  // The word exists again, so the 3 passed here is ignored and the stored 2 is read.
  EXPECT_EQ(plat::MachineWideWord(3).load(), 2);
}

// A power cycle returns the word to its first initial value, but a new world forgets that value as
// well: the result is 5, neither the old 3 nor the stored 1.
TEST(MachineWideWord, ANewWorldTakesTheNextInitialValue) {
  sim::WorldCreate();
  plat::MachineWideWord(3).store(1);
  sim::WorldCreate();
  EXPECT_EQ(plat::MachineWideWord(5).load(), 5);
  sim::WorldDestroy();
}

}  // namespace
