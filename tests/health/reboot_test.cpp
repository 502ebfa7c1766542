// The remote restart: the confirmation codes and the machine's permission,
// the firmware and CMOS changes, the command file (its name, its check and
// its run, on the manual clock) and the shutdown request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/reboot_codes.h"
#include "health/records/sysboard.h"
#include "health/set.h"
#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"
#include "tests/support/agent_scenario.h"
#include "tests/support/bytes.h"
#include "tests/support/leak_check.h"

namespace {

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Code A sets the boot variable to "1001" and needs boot support. Code B writes the CMOS shutdown
// code on any board and, where boot support is present, also sets the boot variable, to "0001".
constexpr int32_t kCodeA = mvx::kRebootCodeBootVariable;
constexpr int32_t kCodeB = mvx::kRebootCodeCmos;

// RegistryPut takes a full path from the root, while the agent's constants are relative, so the
// root (and SYSTEM for the record) is put in front here.
const std::string kSnmpPath = std::string("HKEY_LOCAL_MACHINE\\") + mvx::kKeySnmpConfig;
const std::string kBoardPath =
    std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\") + mvx::KeyPath(mvx::kRowSystemBoard);

// The notice, written out here on its own: 34 blanks and a trailing one.
const std::string kNotice =
    "System shutdown initiated by" + std::string(34, ' ') + "remote management station. ";

// A string value as the registry stores it: UTF-16LE, with its NUL unless
// `terminated` is false.
Bytes Utf16(const std::string& text, bool terminated = true) {
  // Works for plain ASCII text, where the high byte of each UTF-16 unit is zero: "ab" gives 61 00
  // 62 00 and then 00 00 as the terminator.
  Bytes out;
  for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

// A fresh world with a machine powered on and the agent's main driver
// handle open, as after start-up; the SystemBoard record stored with the
// two switches; the system directory C:\WINNT\system32. Checks on the way
// out that nothing was left open or allocated.
class RebootMachine {
 public:
  // The default 2 is the setting under which remote SETs are carried out; 0 and 1 both refuse
  // them. Passing nullopt stores no SystemBoard record, which is a different case from a record
  // with the switch off.
  explicit RebootMachine(std::optional<uint8_t> setsEnabled = 2, uint8_t bootSupport = 1) {
    // The agent's load state and the simulated world are shared by the whole process, so they are
    // reset here and again in the destructor. Otherwise one test case would start with what the
    // previous one left behind.
    mvx::LoadState::ResetAll();
    sim::WorldCreate();
    machine::LoadError error;
    machine_ = machine::ParseMachine(R"({"name": "reboot", "health_info": {"support": "0xBB"}})",
                                     "reboot.json", &error);
    // A fatal gtest assertion cannot be used in a constructor because it expands to a return with
    // a value, so a failed parse is recorded and the set-up is left by hand.
    if (machine_ == nullptr) {
      ADD_FAILURE() << error.Describe();
      return;
    }
    machine_->PowerOn();
    EXPECT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    if (setsEnabled) {
      mvx::SystemBoardRecord board;
      // The record is stored as raw bytes, padding included. Clearing it first gives the fields
      // not set below a known zero instead of whatever was on the stack.
      std::memset(&board, 0, sizeof board);
      board.remoteSetsEnabled = *setsEnabled;
      board.remoteBootSupport = bootSupport;
      const auto* bytes = reinterpret_cast<const uint8_t*>(&board);
      sim::RegistryPut(kBoardPath,
                       {"SystemBoard", plat::kRegBinary, {bytes, bytes + sizeof board}});
    }
    sim::DirectoryAdd("C:\\WINNT\\system32");
    // Started last, so that the main driver handle and everything allocated during set-up belong
    // to the starting point and are not counted as leaks of the call under test.
    leaks_.Start();
  }
  ~RebootMachine() {
    // The order matters: handles are compared while the main handle is still open, as it was when
    // the check started. Then that handle is closed, then the heap is compared, and the world goes
    // last because the steps before it still work on it.
    leaks_.ExpectHandlesClosed();
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    leaks_.ExpectHeapReleased();
    mvx::LoadState::ResetAll();
    sim::WorldDestroy();
  }
  // The destructor tears down process-wide state and closes the global handle, so a copy would do
  // both twice.
  RebootMachine(const RebootMachine&) = delete;
  RebootMachine& operator=(const RebootMachine&) = delete;

  // Stores the bytes exactly as given, without adding a terminator or checking them against the
  // type, so that a test can store a malformed value.
  void CommandFile(const Bytes& data, uint32_t type = plat::kRegSz) {
    sim::RegistryPut(kSnmpPath, {mvx::kValueShutdownCmdFile, type, data});
  }
  void SystemDirectory(const std::string& directory) {
    // Reads the current settings and changes one field, which leaves the privilege and the
    // shutdown error as they were configured.
    sim::SystemSettings settings = sim::SystemCurrent();
    settings.systemDirectory = directory;
    sim::SystemConfigure(settings);
  }

  // Reads the variable from the machine's exported state, as hex text. Absent and present are kept
  // apart: nullopt means that the variable does not exist, which is how a test proves that nothing
  // was written.
  std::optional<std::string> BootVariable() const {
    const nlohmann::ordered_json state = machine_->ExportState();
    const auto& vars = state["firmware_variables"];
    if (!vars.contains("ZTTBT1")) return std::nullopt;
    return vars["ZTTBT1"].get<std::string>();
  }
  std::vector<std::pair<uint32_t, uint32_t>> PortWrites() const {
    const nlohmann::ordered_json state = machine_->ExportState();
    // Pairs of port and value in the order of the export, so comparing the whole vector checks
    // order and number as well as content.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& w : state["port_writes"])
      out.push_back({w[0].get<uint32_t>(), w[1].get<uint32_t>()});
    return out;
  }
  std::string CmosRegister(size_t index) const {
    const nlohmann::ordered_json state = machine_->ExportState();
    // The CMOS is exported as one hex string with two digits a register, so register 0x0F (15) is
    // the two characters from position 30.
    return state["cmos"].get<std::string>().substr(index * 2, 2);
  }

 private:
  std::shared_ptr<machine::Machine> machine_;
  mvxtest::LeakCheck leaks_;
};

mvx::SetValue Integer(int32_t n) {
  // Value initialisation leaves the octet pointer null and the length zero, so only the integer
  // part carries data.
  mvx::SetValue v{};
  v.valueType = mvx::kAsnInteger;
  v.intValue = n;
  return v;
}

// Leaves out entries that name a machine; those would not be counted in the size checks of the
// tests.
std::vector<sim::LoggedEvent> Events(uint32_t id) {
  std::vector<sim::LoggedEvent> out;
  for (const sim::LoggedEvent& e : sim::EventLogEntries())
    if (e.id == id && e.machine.empty()) out.push_back(e);
  return out;
}

using mvxtest::Le32;

// Access to a CMOS register takes two steps: port 0x70 selects the index, here 0x0F, and port 0x71
// then takes the data, here 0x05. Reversed, the data would land in whichever register was selected
// before, so the order is part of the expectation.
const std::vector<std::pair<uint32_t, uint32_t>> kCmosWrites = {{0x70, 0x0F}, {0x71, 0x05}};

// ---- the request ------------------------------------------------------------------

TEST(Reboot, CodesPermissionAndFirmware) {
  // The fields after the inputs show how far a request got before it stopped: privilege enabled,
  // boot variable written, CMOS written, shutdown requested. A refused request must leave the
  // later ones untouched.
  struct Case {
    const char* what;
    mvx::SetValue value;
    std::optional<uint8_t> setsEnabled;  // none: no SystemBoard record
    uint8_t bootSupport;
    bool privilege;
    uint32_t shutdownError;
    mvx::Status result;
    bool privilegeEnabled;
    std::optional<std::string> bootVariable;  // ZTTBT1 afterwards (hex), none: never written
    bool cmos;                                // CMOS shutdown code written
    bool shutdown;
  };
  // The four octets are code B in little-endian order, so reading them as an integer would give a
  // valid code. The request must be refused by its type before the value is looked at.
  mvx::SetValue octets{};
  octets.valueType = mvx::kAsnOctetString;
  const uint8_t codeBytes[4] = {static_cast<uint8_t>(kCodeB), static_cast<uint8_t>(kCodeB >> 8),
                                static_cast<uint8_t>(kCodeB >> 16),
                                static_cast<uint8_t>(kCodeB >> 24)};
  octets.octets = codeBytes;
  octets.octetLength = 4;
  mvx::SetValue codeAsOtherTag = Integer(kCodeB);
  // Keeps the valid intValue and changes only the tag, to one that is neither INTEGER (2) nor
  // OCTET STRING (4).
  codeAsOtherTag.valueType = 3;

  // Two results differ: a missing record returns the registry's own error, while the other
  // refusals return 1. The row for code A without boot support has the privilege enabled although
  // nothing is written, which fixes the order: the shutdown privilege is obtained before the
  // firmware is touched.
  const Case cases[] = {
      {"an octet string holding a code", octets, 2, 1, true, 0, 1, false, {}, false, false},
      {"a code under another tag", codeAsOtherTag, 2, 1, true, 0, 1, false, {}, false, false},
      {"zero", Integer(0), 2, 1, true, 0, 1, false, {}, false, false},
      {"next to code A", Integer(kCodeA + 1), 2, 1, true, 0, 1, false, {}, false, false},
      {"next to code B", Integer(kCodeB - 1), 2, 1, true, 0, 1, false, {}, false, false},
      {"no SystemBoard record",
       Integer(kCodeB),
       std::nullopt,
       1,
       true,
       0,
       plat::kErrorFileNotFound,
       false,
       {},
       false,
       false},
      {"remote SETs disabled, code A", Integer(kCodeA), 1, 1, true, 0, 1, false, {}, false, false},
      {"remote SETs disabled, code B", Integer(kCodeB), 1, 1, true, 0, 1, false, {}, false, false},
      {"remote SETs neither enabled nor disabled",
       Integer(kCodeB),
       0,
       1,
       true,
       0,
       1,
       false,
       {},
       false,
       false},
      {"code A with boot support", Integer(kCodeA), 2, 1, true, 0, 0, true, "1001", false, true},
      {"code A without boot support: nothing written",
       Integer(kCodeA),
       2,
       0,
       true,
       0,
       1,
       true,
       {},
       false,
       false},
      {"code B without boot support: the CMOS only",
       Integer(kCodeB),
       2,
       0,
       true,
       0,
       0,
       true,
       {},
       true,
       true},
      {"code B with boot support", Integer(kCodeB), 2, 1, true, 0, 0, true, "0001", true, true},
      {"shutdown privilege not granted",
       Integer(kCodeB),
       2,
       1,
       false,
       0,
       1,
       false,
       {},
       false,
       false},
      {"shutdown refused: the firmware changes stay", Integer(kCodeA), 2, 1, true,
       plat::kErrorNotAllAssigned, 1, true, "1001", false, false},
  };
  // Each case gets its own machine, because the boot variable, the port writes and the shutdown
  // request would otherwise carry over into the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RebootMachine m(c.setsEnabled, c.bootSupport);
    sim::SystemSettings settings = sim::SystemCurrent();
    settings.shutdownPrivilege = c.privilege;
    settings.shutdownError = c.shutdownError;
    sim::SystemConfigure(settings);

    EXPECT_EQ(mvx::setReboot(&c.value), c.result);
    EXPECT_EQ(sim::ShutdownPrivilegeEnabled(), c.privilegeEnabled);
    EXPECT_EQ(m.BootVariable(), c.bootVariable);
    // Compares the complete list of port writes, so a stray write to another port fails the case
    // too. Without a CMOS change the list must be empty.
    EXPECT_EQ(m.PortWrites(), c.cmos ? kCmosWrites : decltype(kCmosWrites){});
    EXPECT_EQ(m.CmosRegister(0x0F), c.cmos ? "05" : "00");
    const auto shutdown = sim::ShutdownRequested();
    // Fatal on purpose: the block below reads the request's fields and needs the presence of a
    // request to be settled first.
    ASSERT_EQ(shutdown.has_value(), c.shutdown);
    if (shutdown) {
      EXPECT_EQ(shutdown->message, kNotice);
      EXPECT_EQ(shutdown->timeoutSeconds, 30u);
      EXPECT_TRUE(shutdown->force);
      EXPECT_TRUE(shutdown->reboot);
    }
    const auto refused = Events(mvx::evt::kShutdownFailed);
    // The event belongs to a shutdown call that was refused with an error. When the privilege is
    // not granted the request also returns 1, but shutdownError is 0 in that row and no event is
    // expected.
    ASSERT_EQ(refused.size(), c.shutdownError != 0 ? 1u : 0u);
    if (!refused.empty()) {
      EXPECT_EQ(refused[0].data, Le32(c.shutdownError));
    }
    EXPECT_TRUE(sim::Processes().empty());
  }
}

// ---- the command file -------------------------------------------------------------

TEST(Reboot, TheCommandFileRunsWhenItsNameIsSound) {
  // Three characters for the drive, 254 letters and two for the extension: 3 + 254 + 2 = 259. With
  // the NUL that is 260, the largest value the agent accepts.
  const std::string longName = "D:\\" + std::string(254, 'a') + ".c";  // 259 characters
  struct Case {
    const char* what;
    std::optional<Bytes> value;  // none: no value
    uint32_t type;
    std::string commandLine;  // the process started; empty: none
  };
  // The sizes in the last rows count one byte a character with the NUL. In the registry the same
  // text is UTF-16LE and takes twice as much, so the row of 260 bytes is stored as 520. Accepted
  // names appear in double quotes in the command line, which is why a name that itself contains a
  // quote has to be refused.
  const Case cases[] = {
      {"no command file", std::nullopt, plat::kRegSz, ""},
      {"a bare name is looked up in the system directory", Utf16("prepare.cmd"), plat::kRegSz,
       "\"C:\\WINNT\\system32\\prepare.cmd\""},
      {"a drive-qualified name is used as it stands", Utf16("D:\\tools\\pre.cmd"), plat::kRegSz,
       "\"D:\\tools\\pre.cmd\""},
      {"a name with blanks runs whole, not its first word",
       Utf16("C:\\Program Files\\tools\\pre.cmd"), plat::kRegSz,
       "\"C:\\Program Files\\tools\\pre.cmd\""},
      {"an empty name runs nothing", Utf16(""), plat::kRegSz, ""},
      {"a name with a double quote", Utf16("pre\" x.cmd"), plat::kRegSz, ""},
      {"a name that does not exist", Utf16("missing.cmd"), plat::kRegSz, ""},
      {"a directory", Utf16("tools"), plat::kRegSz, ""},
      {"a value without a NUL", Utf16("prepare.cmd", false), plat::kRegSz, ""},
      {"a value of 259 bytes", Utf16(longName.substr(0, 258)), plat::kRegSz,
       "\"" + longName.substr(0, 258) + "\""},
      {"a value of 260 bytes: 259 characters and the NUL fill the room", Utf16(longName),
       plat::kRegSz, "\"" + longName + "\""},
      {"a value that is not a string", Le32(1), plat::kRegDword, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Boot support is off, so code B touches only the CMOS and the command file is the one thing
    // that varies between the rows.
    RebootMachine m(2, 0);
    sim::FileAdd("C:\\WINNT\\system32\\prepare.cmd", {'@'}, 5000);
    sim::FileAdd("D:\\tools\\pre.cmd", {'@'}, 1000, 3);
    sim::FileAdd("C:\\Program Files\\tools\\pre.cmd", {'@'}, 1000);
    sim::FileAdd("C:\\Program", {'@'}, 1000);  // what an unquoted name would run
    // This file does exist, so the row with the quote can only be refused for the character and
    // not because the lookup failed. The directory and the two long names below are created for
    // the same reason: the name rule alone decides.
    sim::FileAdd("C:\\WINNT\\system32\\pre\" x.cmd", {'@'}, 1000);
    sim::DirectoryAdd("C:\\WINNT\\system32\\tools");
    sim::FileAdd(longName.substr(0, 258), {'@'}, 1000);
    sim::FileAdd(longName, {'@'}, 1000);
    if (c.value) m.CommandFile(*c.value, c.type);

    const mvx::SetValue value = Integer(kCodeB);
    // The result and the shutdown request are checked for the refused names as well: a bad command
    // file is skipped and the restart goes ahead.
    EXPECT_EQ(mvx::setReboot(&value), 0u) << "the restart never depends on the command file";
    EXPECT_TRUE(sim::ShutdownRequested());
    const auto processes = sim::Processes();
    if (c.commandLine.empty()) {
      EXPECT_TRUE(processes.empty());
    } else {
      ASSERT_EQ(processes.size(), 1u);
      EXPECT_EQ(processes[0].commandLine, c.commandLine);
      EXPECT_EQ(processes[0].ended, "exited");
    }
    // A name refused by the check is dropped without either event; these two are kept for a
    // process that overran or could not be started.
    EXPECT_TRUE(Events(mvx::evt::kCommandFileTimeout).empty());
    EXPECT_TRUE(Events(mvx::evt::kCommandFileStartFailed).empty());
  }
}

TEST(Reboot, TheRestartWaitsForTheCommandFileAtMostThirtySeconds) {
  // The command file ends with code 7 of its own; one ended forcibly ends
  // with 0.
  struct Case {
    uint64_t runsMs;
    uint64_t shutdownAtMs;
    const char* ended;
    uint32_t exitCode;
    size_t timeoutEvents;
  };
  const Case cases[] = {
      {5000, 5000, "exited", 7, 0},
      {29999, 29999, "exited", 7, 0},
      {30001, 30000, "terminated", 0, 1},
      {45000, 30000, "terminated", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runsMs);
    RebootMachine m(2, 0);
    sim::FileAdd("C:\\WINNT\\system32\\prepare.cmd", {'@'}, c.runsMs, 7);
    m.CommandFile(Utf16("prepare.cmd"));
    const mvx::SetValue value = Integer(kCodeB);
    ASSERT_EQ(mvx::setReboot(&value), 0u);
    EXPECT_EQ(sim::ClockNow(), c.shutdownAtMs) << "the shutdown request follows the command file";
    EXPECT_TRUE(sim::ShutdownRequested());
    const auto processes = sim::Processes();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].ended, c.ended);
    EXPECT_EQ(processes[0].exitCode, c.exitCode);
    const auto events = Events(mvx::evt::kCommandFileTimeout);
    ASSERT_EQ(events.size(), c.timeoutEvents);
    if (!events.empty()) {
      EXPECT_EQ(events[0].strings,
                std::vector<std::string>{"\"C:\\WINNT\\system32\\prepare.cmd\""});
      EXPECT_EQ(events[0].data, Le32(plat::kWaitTimeout));
    }
  }
}

TEST(Reboot, ACommandThatCannotStartIsReported) {
  RebootMachine m;
  // An empty command line is a no-op: no process and no event. The log is checked before the next
  // call because entries accumulate.
  mvx::ShutdCreateProcess("");
  EXPECT_TRUE(sim::EventLogEntries().empty());
  // Calls the start function directly. Through setReboot a missing file is already turned away by
  // the name check, so this failure would not be reached.
  mvx::ShutdCreateProcess("\"C:\\nowhere\\x.cmd\"");
  const auto events = Events(mvx::evt::kCommandFileStartFailed);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings, std::vector<std::string>{"\"C:\\nowhere\\x.cmd\""});
  EXPECT_EQ(events[0].data, Le32(plat::kErrorFileNotFound));
  EXPECT_TRUE(sim::Processes().empty());
}

TEST(Reboot, ValidateCmdFileCompletesAndChecksTheName) {
  // Lengths are chosen around the room of 260: the directory, one backslash, the name and the NUL
  // have to stay below it. With a name of one character, 256 + 1 + 1 + 1 = 259 passes and 257 + 1
  // + 1 + 1 = 260 does not.
  const std::string d256 = "C:\\" + std::string(253, 'd');  // 256 characters
  const std::string d257 = d256 + "e";
  const std::string d259 = d256 + "efg";
  const std::string sys = "C:\\WINNT\\system32";  // 17 characters, 18 with the backslash
  struct Case {
    const char* what;
    std::string directory;
    std::string name;
    int result;
    // Tells two kinds of refusal apart. A name with a quote, or one that cannot be completed, is
    // left as it came; a name that was completed but leads to a directory or to nothing stays in
    // its completed form.
    std::string after;  // the name afterwards
  };
  const Case cases[] = {
      {"empty", sys, "", 1, ""},
      {"drive-qualified, as it stands", sys, "D:\\x.cmd", 1, "D:\\x.cmd"},
      {"bare: directory, backslash, name", sys, "x.cmd", 1, sys + "\\x.cmd"},
      {"a directory ending in a backslash gets no second one", "C:\\", "x.cmd", 1, "C:\\x.cmd"},
      {"240 characters after the directory", sys, std::string(240, 'n'), 1,
       sys + "\\" + std::string(240, 'n')},
      {"241 characters would reach 260", sys, std::string(241, 'n'), 0, std::string(241, 'n')},
      {"a directory of 256 and a name of 1", d256, "a", 1, d256 + "\\a"},
      {"a directory of 257 and a name of 1 reach 260", d257, "a", 0, "a"},
      {"a directory of 259 has no room for the backslash", d259, "a", 0, "a"},
      {"no system directory", "", "x.cmd", 0, "x.cmd"},
      {"a double quote", sys, "x\".cmd", 0, "x\".cmd"},
      {"a directory", sys, "tools", 0, sys + "\\tools"},
      {"a name that does not exist", sys, "y.cmd", 0, sys + "\\y.cmd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RebootMachine m;
    m.SystemDirectory(c.directory);
    // The same files are put under each directory, so a length or quote row cannot fail merely
    // because the file is missing. "C:" stands for the directory "C:\", since the backslash is
    // added when the path is built.
    for (const std::string& dir : {sys, std::string("C:"), d256, d257, d259}) {
      sim::FileAdd(dir + "\\x.cmd", {'@'});
      sim::FileAdd(dir + "\\a", {'@'});
      sim::FileAdd(dir + "\\x\".cmd", {'@'});
      sim::FileAdd(dir + "\\" + std::string(240, 'n'), {'@'});
      sim::FileAdd(dir + "\\" + std::string(241, 'n'), {'@'});
    }
    sim::FileAdd("D:\\x.cmd", {'@'});
    sim::DirectoryAdd(sys + "\\tools");

    // The buffer is zero-filled and the name must be shorter than it, so the copy needs no
    // terminator of its own.
    char name[mvx::kCommandFileRoom] = {};
    ASSERT_LT(c.name.size(), sizeof name);
    std::memcpy(name, c.name.data(), c.name.size());
    EXPECT_EQ(mvx::ValidateCmdFile(name), c.result);
    EXPECT_EQ(std::string(name), c.after);
  }
}

TEST(Reboot, ValidateCmdFileRefusesABufferWithoutNul) {
  RebootMachine m;
  char name[mvx::kCommandFileRoom];
  // Fills the whole buffer, so a search for the end of the name that ignores the room would run
  // past the array. The refusal must also leave the contents alone.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(mvx::ValidateCmdFile(name), 0);
  for (char c : name) ASSERT_EQ(c, 'x');
}

// ---- through the exports ----------------------------------------------------------

TEST(RebootScenario, TheDefaultMachineRestartsAfterItsCommandFile) {
  // A new scenario for each code, so that the check for no shutdown request after the wrong code
  // is not met by the request of the previous round.
  for (const int32_t code : {kCodeA, kCodeB}) {
    SCOPED_TRACE(code);
    mvxtest::Scenario s(machine::DefaultMachineText());
    ASSERT_EQ(s.Control(mvx::kCmdStart), 0);
    // One above a valid code must be refused and must not request a restart; the same agent then
    // accepts the exact code.
    EXPECT_EQ(s.SetInteger(mvx::kSetReboot, code + 1), mvx::kSetRefused);
    EXPECT_FALSE(sim::ShutdownRequested());
    const uint64_t before = sim::ClockNow();
    EXPECT_EQ(s.SetInteger(mvx::kSetReboot, code), mvx::kSetDone);
    const auto shutdown = sim::ShutdownRequested();
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->message, kNotice);
    const auto processes = sim::Processes();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].ended, "exited");
    EXPECT_GT(sim::ClockNow(), before) << "the command file ran on the virtual clock";
    s.Control(mvx::kCmdStop);
  }
}

// Code B writes the CMOS shutdown code through the request's own handle:
// with a critical error log the poll thread waits on the main handle (which
// lets one request through at a time), without one there is no main handle.
TEST(RebootScenario, CodeBWritesTheCmosWhileThePollThreadWaitsAndWithoutALog) {
  // The two rounds differ in which handles the running agent keeps: two with the log, none without
  // it. The CMOS write has to work in both.
  for (const bool withLog : {true, false}) {
    SCOPED_TRACE(withLog ? "the poll thread waits on the main handle" : "no critical error log");
    json machineFile = json::parse(machine::DefaultMachineText());
    if (!withLog) machineFile["health_info"]["support"] = "0x10";
    mvxtest::Scenario s(machineFile.dump());
    ASSERT_EQ(s.Control(mvx::kCmdStart), 0);
    // Taken before the request and compared again after it, which shows that the handle opened for
    // the CMOS write does not outlive the request.
    const uint64_t kept = sim::OpenHandles().devices;
    ASSERT_EQ(kept, withLog ? 2u : 0u) << "the main handle and the utilisation thread's";
    EXPECT_EQ(s.SetInteger(mvx::kSetReboot, kCodeB), mvx::kSetDone);
    ASSERT_TRUE(sim::ShutdownRequested());
    const json state = s.Machine().ExportState();
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& w : state["port_writes"]) {
      const std::pair<uint32_t, uint32_t> write{w[0].get<uint32_t>(), w[1].get<uint32_t>()};
      // Keeps the CMOS index and data ports only, so writes to other ports by the running agent do
      // not disturb the comparison.
      if (write.first == 0x70 || write.first == 0x71) writes.push_back(write);
    }
    EXPECT_EQ(writes, kCmosWrites);
    EXPECT_EQ(state["cmos"].get<std::string>().substr(0x0F * 2, 2), "05");
    EXPECT_EQ(sim::OpenHandles().devices, kept) << "the request's own handle is closed again";
    s.Control(mvx::kCmdStop);
  }
}

}  // namespace
