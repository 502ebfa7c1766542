// Whole runs of the built mvxhost on small scripts: the output lines and the
// exit status. Most runs load the stand-in agent library (fake_agent.cpp),
// whose behaviour is known exactly, on a bare machine; the last group runs
// the real agent on the built-in default machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "health/records/eisa.h"
#include "host_run.h"
#include "platform/registry.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "tests/support/tour_expectations.h"

namespace {

using host_run::HostRun;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A run that cannot be set up ends with status 2, gives its reason on standard error and echoes no
// command. Each case spoils one thing, be it an option, the script, the machine description or the
// library, and expects the message for that one thing.
TEST_F(HostRun, BadInputStopsTheRunWithStatusTwoBeforeAnythingRuns) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  };
  // Holds real commands on purpose: a run that began in spite of a bad clock, machine or library
  // would print "> start" and fail the last check of the loop.
  const std::string good = Write("good.mvx", "start\nstop\n");
  const std::string bad = Write("bad.mvx", "start\n# fine\nstrat\n");
  // A good command comes first and the malformed fault second. As start must not run either, the
  // fields of a fault have to be checked while the script is read, not when the fault's turn
  // comes.
  const std::string badFault = Write("fault.mvx", "start\nfault {\"ioctl\": \"0x720DA\", \"skip\": \"soon\"}\n");
  const std::string notJson = Write("broken.json", "{\"name\": ");
  // Both ioctl values are well formed on their own, so the repeated key is the one thing to
  // refuse. A JSON reader that quietly kept one of the two would let this line through.
  const std::string twiceFault =
      Write("twice.mvx", "fault {\"ioctl\": \"0x720DA\", \"status\": 1, \"ioctl\": \"0x720DE\"}\nstart\n");
  // Valid JSON with a text where the number of slots belongs. The message names the field by its
  // path from the top of the document.
  const std::string badField = Write("field.json", R"({"error_logs": {"critical": {"slots": "many"}}})");
  const std::string twice = Write("twice.json", R"({"eisa": {"slots": [{"slot": 0, "id": "ABC1234", "id": "ABC1235"}]}})");
  // A log of 8 slots numbers them 0 to 7, so entry "8" is the first one past the end.
  const std::string pastLog =
      Write("past.json", R"({"error_logs": {"corrected": {"slots": 8, "entries": {"8": "0000000000000000"}}}})");
  // 4294967296 is 2 to the power 32, one more than 32 bits can hold. Cut down to 32 bits it would
  // become 0, so the reader has to refuse it rather than convert it.
  const std::string tooLarge = Write("large.json", R"({"system": {"shutdown_error": 4294967296}})");
  const Case cases[] = {
      {"unknown option", {"--bogus"}, "mvxhost: unknown option --bogus"},
      {"bad clock", {"--clock", "sideways", "--script", good}, "--clock is manual or real"},
      {"unparsable line", {"--script", bad, "--library", MVX_FAKE_AGENT}, bad + ":3: unknown command: strat"},
      {"malformed fault", {"--script", badFault, "--library", MVX_FAKE_AGENT, "--machine", bare_}, badFault + ":2"},
      {"fault names a key twice", {"--script", twiceFault, "--library", MVX_FAKE_AGENT, "--machine", bare_},
       twiceFault + ":1: faults.ioctl: is given twice in the same object"},
      {"unreadable script", {"--script", Path("missing.mvx")}, Path("missing.mvx") + ": cannot be read: No such file"},
      {"script is a directory", {"--script", dir_.string()}, dir_.string() + ": cannot be read: Is a directory"},
      {"unreadable machine", {"--script", good, "--machine", Path("missing.json"), "--library", MVX_FAKE_AGENT},
       "mvxhost: " + Path("missing.json") + ": cannot be read: No such file or directory\n"},
      {"machine is a directory", {"--script", good, "--machine", dir_.string(), "--library", MVX_FAKE_AGENT},
       dir_.string() + ": cannot be read: Is a directory"},
      {"machine names a key twice", {"--script", good, "--machine", twice, "--library", MVX_FAKE_AGENT},
       twice + ": eisa.slots[0].id: is given twice in the same object"},
      {"machine slot past its log", {"--script", good, "--machine", pastLog, "--library", MVX_FAKE_AGENT},
       pastLog + ": error_logs.corrected.entries.8: \"8\" is not a slot of this log (0 to 7)"},
      {"machine number too large", {"--script", good, "--machine", tooLarge, "--library", MVX_FAKE_AGENT},
       tooLarge + ": system.shutdown_error: 4294967296 is too large: must be at most 4294967295"},
      {"machine not JSON", {"--script", good, "--machine", notJson, "--library", MVX_FAKE_AGENT}, notJson},
      {"machine field wrong", {"--script", good, "--machine", badField, "--library", MVX_FAKE_AGENT},
       "error_logs.critical.slots"},
      {"library missing", {"--script", good, "--machine", bare_, "--library", Path("nothing.so")},
       "cannot load the agent library"},
  };
  for (const Case& c : cases) {
    // All cases share the three checks below, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.what);
    const Result r = Host(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // A command is echoed with "> " before its result, so output without that mark shows that none
    // was reached.
    EXPECT_THAT(r.out, Not(HasSubstr("> ")));  // no command ran
  }
}

TEST_F(HostRun, EchoesEveryCommandWithOneResultLine) {
  // The start, control and interrogate calls also show how the fake library answers interrogate:
  // with the number of control calls it has had so far, here 3. Other tests use that count to tell
  // whether a library was loaded afresh.
  const Result r = Fake(
      "# control and SET, each with the shapes the agent receives\n"
      "start\n"
      "control 0x84350100\n"
      "interrogate\n"
      "set 616 int:-3 2.201\n"
      "set 207 str:\"a \\\"b\\\"\"\n"
      "set 609 type:5\n"
      "set 224 hex:\n"
      "\n"
      "advance 1500\n"
      "settle\n"
      "stop\n");
  // The results 1 and 3 below are answers of the agent, not failures of the host, so the status
  // stays 0.
  EXPECT_EQ(r.status, 0) << r.err;
  // The comment and the blank line leave no trace. For a set, the library prints the line with
  // what it received between the echo and the result. An empty hex: arrives as octets of length 0,
  // while type:5 arrives as null, so the two must not be merged. The quoted text loses its outer
  // quotes and its backslashes: a "b" is the five octets 61 20 22 62 22. The manual clock starts
  // at 0, advance moves it to 1500 and settle leaves it there.
  EXPECT_THAT(r.lines, ElementsAre("> start", "result 0 (done)",                       //
                                   "> control 0x84350100", "result 0x84350100 MVX_BAD_COMMAND",  //
                                   "> interrogate", "result 3",                        //
                                   "> set 616 int:-3 2.201",                           //
                                   "fake set 616 count 2 ids 2.201 tag 2 int -3", "result 0 (done)",  //
                                   "> set 207 str:\"a \\\"b\\\"\"",                    //
                                   "fake set 207 count 0 ids none tag 4 octets 61 20 22 62 22 length 5",
                                   "result 3 (agent stopped)",                         //
                                   "> set 609 type:5",                                 //
                                   "fake set 609 count 0 ids none tag 5 null length 0", "result 1 (no such object type)",
                                   "> set 224 hex:",                                   //
                                   "fake set 224 count 0 ids none tag 4 octets length 0", "result 0 (done)",
                                   "> advance 1500", "ok time 1500",                   //
                                   "> settle", "ok time 1500",                         //
                                   "> stop", "result 0 (done)"));
}

// A script named "-" is read from standard input.
TEST_F(HostRun, CommandsFromStandardInputUpToQuit) {
  const Result r = Host({"--library", MVX_FAKE_AGENT, "--machine", bare_, "--script", "-"},
                        "interrogate\nsettle\nquit\ninterrogate\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // quit ends the run with its own "ok", and the interrogate after it is not even echoed. The
  // first interrogate gives 1 because it is the first control call the library gets.
  EXPECT_THAT(r.lines, ElementsAre("> interrogate", "result 1", "> settle", "ok time 0", "> quit", "ok"));
}

// No library is named, so the host has to find one by itself. The answer 0 tells that it is not
// the fake one, which would answer its first call with 1.
TEST_F(HostRun, TheAgentLibraryIsFoundInTheBuildTree) {
  const Result r = Host({"--script", Write("script.mvx", "interrogate\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.lines, ElementsAre("> interrogate", "result 0 (done)"));
}

TEST_F(HostRun, TheManualClockStandsStillAndTheRealOneRuns) {
  // Three settles in a row: their times, as printed.
  const auto times = [](const Result& r) {
    // The prefix "ok time " is eight characters long, so the number starts at offset 8. Echo lines
    // do not match the prefix and are passed over.
    std::vector<uint64_t> out;
    for (const std::string& line : r.lines)
      if (line.starts_with("ok time ")) out.push_back(std::stoull(line.substr(8)));
    return out;
  };
  const std::string script = "settle\nsettle\nsettle\n";
  const Result manual = Fake(script);
  ASSERT_EQ(manual.status, 0) << manual.err;
  // Nothing advances the manual clock here, so exact values can be expected however slow the
  // machine running the test is.
  EXPECT_THAT(times(manual), ElementsAre(0, 0, 0));
  // A million times the wall clock: microseconds between commands are seconds.
  const Result real = Fake(script, {"--clock", "real", "--speed", "1000000"});
  ASSERT_EQ(real.status, 0) << real.err;
  const std::vector<uint64_t> t = times(real);
  // Must stop the test on a wrong count, as the lines below index the vector.
  ASSERT_EQ(t.size(), 3u);
  // Real times differ from run to run, so the checks ask for their order alone: past zero at the
  // first settle and strictly growing after it. The high speed keeps two neighbouring commands
  // from falling on the same printed time.
  EXPECT_GT(t[0], 0u);
  EXPECT_LT(t[0], t[1]);
  EXPECT_LT(t[1], t[2]);
}

// show picks a layout by the place of a value and decodes it when the size fits, while dump gives
// raw bytes whatever the value is. The fake library's start writes a full Slot record, one that is
// a byte short, and three plain values under Fake.
TEST_F(HostRun, ShowDecodesKnownRecordsAndFallsBackToHex) {
  const Result r = Fake(
      "start\n"
      "show Std_Equip\\Component\\EISA\\Slot\n"
      "show Fake\n"
      "dump Fake\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string slot = Joined(Section(r, "show Std_Equip\\Component\\EISA\\Slot"));
  EXPECT_THAT(slot, HasSubstr("  [HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Slot]\n"));
  EXPECT_THAT(slot, HasSubstr("    Slot000  binary, 109 bytes, Slot record\n"));
  // These are regular expressions: " +" allows for the padding between the columns, the
  // parentheses are escaped, and the final newline pins the end of the line. The boardName pattern
  // expects a quote and a tab inside the text to be printed as \" and \t, which keeps a record
  // field on one line.
  for (const char* field : {"slotNumber +1\n", "ReturnCode +0x83 \\(empty slot\\)\n", "Checksum +0x1234\n", "CompressedId +0x0115B60D\n",
                            "boardId +\"MVX1501\"\n", "boardName +\"Quote \\\\\" and tab\\\\t\"\n",
                            "cfgRevision +\"\"\n", "slotType +5 \\(slot map kind 3, the default\\)\n"})
    EXPECT_THAT(slot, ContainsRegex(std::string("      ") + field));
  // One byte short of a Slot record: shown as hex, never read past its end.
  EXPECT_THAT(slot, HasSubstr("    Slot001  binary, 108 bytes (a Slot record is 109 bytes; shown as hex)\n"));
  // The hex view has 16 bytes to a row. 108 bytes are 0x6C, so the last row starts at offset 0x60,
  // and finding it shows that the value is printed to its end.
  EXPECT_THAT(slot, HasSubstr("      0060  "));
  EXPECT_THAT(slot, HasSubstr("ok 1 key, 2 values\n"));

  // A value's name is printed as it is, quotes included, while sz data is quoted and escaped. In
  // the text column beside the hex, bytes that do not print become dots, so 00 0a ff 41 reads as
  // "...A".
  EXPECT_THAT(Section(r, "show Fake"),
              ElementsAre("> show Fake", "  [HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Fake]", "    Count  dword 0x0000002a (42)",
                          "    Name \"odd\"  sz \"a \\\"quoted\\\" \\\\ text\"", "    Blob  binary, 4 bytes",
                          "      0000  00 0a ff 41                                       |...A|",
                          "ok 1 key, 3 values"));
  const std::string dump = Joined(Section(r, "dump Fake"));
  // The same value that show gives as 42 appears here as its four stored bytes, lowest first.
  EXPECT_THAT(dump, HasSubstr("    Count  dword, 4 bytes\n      0000  2a 00 00 00 "));
}

// The store is written twice, by the command and by the option when the run ends, then read into a
// registry inside the test process and exported again.
TEST_F(HostRun, TheStoreExportReadsBackIntoAFreshRegistry) {
  const std::string now = Path("now.reg");
  const std::string atEnd = Path("end.reg");
  const Result r = Fake("start\nexport-store " + now + "\n", {"--export-store", atEnd});
  ASSERT_EQ(r.status, 0) << r.err;
  // The export at the end of the run adds no line to the output.
  EXPECT_THAT(r.lines, ElementsAre("> start", "result 0 (done)", "> export-store " + now, "ok wrote " + now));
  const std::string text = Read(now);
  // No command follows export-store, so the store at the end is the one already written and the
  // two files must match byte for byte.
  EXPECT_EQ(Read(atEnd), text);
  // Either line ending is accepted after the header, but the header and the blank line under it
  // must be there.
  EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\r\n\r\n") ||
              text.starts_with("Windows Registry Editor Version 5.00\n\n"))
      << text;

  // The host ran as a process of its own, so this world knows nothing of its registry. What is
  // found below can have come from the text alone.
  sim::ScopedWorld world;
  std::string error;
  ASSERT_TRUE(sim::RegistryImport(text, false, &error)) << error;
  const std::string fake = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Fake";
  const std::optional<sim::RegistryValue> count = sim::RegistryGetValue(fake, "Count");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->type, plat::kRegDword);
  EXPECT_EQ(count->data, (std::vector<uint8_t>{0x2A, 0, 0, 0}));
  // The quotes in this name must be escaped in the text and taken back on import, or the lookup
  // finds nothing.
  const std::optional<sim::RegistryValue> name = sim::RegistryGetValue(fake, "Name \"odd\"");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->type, plat::kRegSz);
  const std::optional<sim::RegistryValue> blob = sim::RegistryGetValue(fake, "Blob");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->data, (std::vector<uint8_t>{0x00, 0x0A, 0xFF, 0x41}));
  const std::optional<sim::RegistryValue> slot =
      sim::RegistryGetValue("HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\EISA\\Slot", "Slot000");
  ASSERT_TRUE(slot.has_value());
  // Checked before data[1] is read. Equal sizes also mean that no byte of the record was lost on
  // the way through the text.
  ASSERT_EQ(slot->data.size(), sizeof(mvx::SlotRecord));
  // 0x83 is the return code that show prints as "empty slot".
  EXPECT_EQ(slot->data[1], 0x83);
  // Exported again, the imported tree gives the same text.
  EXPECT_EQ(sim::RegistryExport("HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex"), text);
}

TEST_F(HostRun, RebootDropsTheStoreAndLoadsAFreshLibrary) {
  const Result r = Fake(
      "start\n"
      "interrogate\n"
      "reboot\n"
      "expect absent HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\n"
      "interrogate\n"
      "start\n"
      "show Fake\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // start was the first control call, which makes this one the second. The script has two
  // interrogates, and this checks the one before the reboot; the later one is matched through the
  // whole output below.
  EXPECT_THAT(Section(r, "interrogate"), ElementsAre("> interrogate", "result 2"));
  EXPECT_THAT(Section(r, "reboot"), ElementsAre("> reboot", ContainsRegex("^ok time [0-9]+$")));
  // The volatile store is gone; the library's globals start again.
  EXPECT_THAT(r.out, HasSubstr("> expect absent HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\nok\n> interrogate\nresult 1\n"));
  // The second start has written the three values anew, so the fresh library works and is not
  // merely loaded.
  EXPECT_THAT(Joined(Section(r, "show Fake")), HasSubstr("ok 1 key, 3 values"));
}

// A command that fails prints an "error:" line, the next one still runs, and the whole run ends
// with status 1, apart from the 2 of a run that never began.
TEST_F(HostRun, FailedCommandsAreReportedAndTheRunGoesOn) {
  // The directory does not exist, so the file cannot be created.
  const std::string unwritable = Path("no-such-dir/out.reg");
  const Result r = Fake(
      "log critical 0 0102030405060708\n"
      "control 78\n"
      "reboot\n"
      "export-events " + unwritable + "\n"
      "interrogate\n");
  EXPECT_EQ(r.status, 1);
  // The bare machine has no error logs.
  EXPECT_THAT(Section(r, "log critical 0 0102030405060708"),
              ElementsAre("> log critical 0 0102030405060708", "error: slot 0 is outside the critical log"));
  // control 78 leaves the library's thread Lingerer alive. Unloading code that a thread may still
  // run would crash the process, so reboot has to refuse.
  EXPECT_THAT(Section(r, "reboot"),
              ElementsAre("> reboot", "error: cannot unload the agent: thread Lingerer is still alive"));
  // The text after the path is left open.
  EXPECT_THAT(Section(r, "export-events " + unwritable),
              ElementsAre("> export-events " + unwritable, HasSubstr("error: cannot write " + unwritable)));
  // The library was not unloaded: its call count goes on.
  EXPECT_THAT(Section(r, "interrogate"), ElementsAre("> interrogate", "result 2"));
}

// Unlike the failed commands of the test above, this ends the run: interrogate is not echoed. With
// a thread that never blocks there is no settled state in which the next command could begin, so
// the host gives up at the settle limit and names the thread.
TEST_F(HostRun, AThreadThatNeverBlocksIsNamedAndFailsTheRun) {
  const Result r = Fake("control 77\ninterrogate\n", {"--settle-limit", "300"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.lines, ElementsAre("> control 77", "error: agent thread Spinner never blocks"));
}

// The one command succeeds, so the status 1 comes from the export alone. As no command is running
// by then, the message goes to standard error and not among the output lines.
TEST_F(HostRun, AnExportThatCannotBeWrittenAtTheEndFailsTheRun) {
  const Result r = Fake("interrogate\n", {"--export-machine", Path("no-such-dir/m.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot write " + Path("no-such-dir/m.json")));
}

// The real agent on the built-in default machine.

TEST_F(HostRun, TheAgentReportsABadCommandAndTheEventsShowIt) {
  // The same events are taken in two ways, by the command as text and by the option as a file, and
  // the two are compared below.
  const std::string events = Path("events.jsonl");
  const Result r = Agent("control 6\nevents\n", {"--export-events", events});
  ASSERT_EQ(r.status, 0) << r.err;
  // The real agent answers an unknown control code with an event code as its result. The event
  // carries the refused code as data: 6 becomes 06 00 00 00, lowest byte first.
  EXPECT_EQ(ResultOf(r, "control 6"), "result 0x84350100 MVX_BAD_COMMAND");
  const std::string shown = Joined(Section(r, "events"));
  EXPECT_THAT(shown, HasSubstr("  #1  1995-03-15T13:00:00  local  warning  0x84350100 MVX_BAD_COMMAND  category 1  \"Lumenar Agents\"\n"));
  EXPECT_THAT(shown, HasSubstr("      The health agent received an unknown request: Bad command in SubServiceControl."));
  EXPECT_THAT(shown, HasSubstr("      data 06 00 00 00\n"));

  // One JSON line per event shown, the local one first.
  std::vector<nlohmann::json> exported;
  std::istringstream lines(Read(events));
  // parse throws on a line that is not whole JSON, which fails the test.
  for (std::string line; std::getline(lines, line);) exported.push_back(nlohmann::json::parse(line));
  // Without this an empty file would pass the loop below and make front() invalid.
  ASSERT_FALSE(exported.empty());
  // The count in the closing line must agree with the file, and its noun with the count: "1 event"
  // but "2 events".
  EXPECT_THAT(shown, HasSubstr("ok " + std::to_string(exported.size()) + (exported.size() == 1 ? " event\n" : " events\n")));
  // The bad command must be the sole cause of events in this run, so all exported lines carry the
  // same code, text and data.
  for (const nlohmann::json& e : exported) {
    EXPECT_EQ(e["id"], "0x84350100");
    EXPECT_EQ(e["strings"], nlohmann::json::array({"Bad command in SubServiceControl"}));
    EXPECT_EQ(e["data"], "06000000");
  }
  EXPECT_EQ(exported.front()["machine"], "");
}

// The same set is sent before start and after stop, and must be refused both times with result 3.
TEST_F(HostRun, TheAgentStartsStopsAndRefusesSetsWhenStopped) {
  const Result r = Agent(
      "set 616 int:1\n"
      "start\n"
      "show Std_Equip\\Component\\EISA\\Slot\n"
      "event corr=1\n"
      "pause\n"
      "continue\n"
      "stop\n"
      "set 616 int:1\n");
  // A refused set is a valid answer of the agent, so it does not spoil the status. A command that
  // failed in the host would.
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.lines.size(), 2u);
  // The first and the last command are the same text, so they are checked by position and not
  // looked up by name.
  EXPECT_EQ(r.lines[0], "> set 616 int:1");
  EXPECT_EQ(r.lines[1], "result 3 (agent stopped)");
  EXPECT_EQ(ResultOf(r, "start"), "result 0 (done)");
  EXPECT_THAT(Joined(Section(r, "show Std_Equip\\Component\\EISA\\Slot")), HasSubstr(", Slot record\n"));
  EXPECT_EQ(ResultOf(r, "stop"), "result 0 (done)");
  EXPECT_EQ(r.lines.back(), "result 3 (agent stopped)");
}

// The first snapshot is taken after start, so it includes what the agent itself left in the
// firmware. The second comes before the next start, so the restarted agent cannot have changed
// anything yet, and a difference would be the reboot's doing.
TEST_F(HostRun, RebootKeepsFirmwareStateAndRestartsTheAgent) {
  const std::string before = Path("before.json");
  const std::string after = Path("after.json");
  const Result r = Agent(
      "ev ZTHHOSTTEST text:kept\n"
      "log critical 7 0102030405060708 head\n"
      "start\n"
      "export-machine " + before + "\n"
      "reboot\n"
      "expect absent HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\n"
      "dump HKEY_LOCAL_MACHINE\\hardware\\description\\system\\eisaadapter\\0\n"
      "export-machine " + after + "\n"
      "start\n"
      "stop\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The hardware keys are laid again.
  EXPECT_EQ(ResultOf(r, "dump HKEY_LOCAL_MACHINE\\hardware\\description\\system\\eisaadapter\\0"),
            "ok 1 key, 1 value");
  EXPECT_EQ(ResultOf(r, "start"), "result 0 (done)");
  const nlohmann::json a = nlohmann::json::parse(Read(before));
  const nlohmann::json b = nlohmann::json::parse(Read(after));
  // The text "kept" as bytes in hex: 6b 65 70 74.
  EXPECT_EQ(a["firmware_variables"]["ZTHHOSTTEST"], "6b657074");
  // The word head at the end of the log command makes the slot just written, 7, the head of the
  // log.
  EXPECT_EQ(a["error_logs"]["critical"]["head"], 7);
  EXPECT_EQ(b["firmware_variables"], a["firmware_variables"]);
  EXPECT_EQ(b["cmos"], a["cmos"]);
  EXPECT_EQ(b["error_logs"], a["error_logs"]);
}

// The backslashes pass through C++ and then JSON, which leaves the device name \Device\MvxHlth.
// The status is given as a text because JSON has no hexadecimal numbers.
TEST_F(HostRun, AScriptFaultReachesTheWorld) {
  const Result r = Agent(
      "fault {\"open\": \"\\\\Device\\\\MvxHlth\", \"status\": \"0xC0000034\"}\n"
      "start\n"
      "events\n");
  // A start-up that fails is the agent's answer, reported as a result, so the host's own status
  // stays 0.
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[1], "ok");
  // The driver cannot be opened: start-up ends with status 1.
  EXPECT_EQ(ResultOf(r, "start"), "result -1 (start-up failed)");
  EXPECT_THAT(Joined(Section(r, "events")), HasSubstr("0xC4350607 MVX_DRIVER_OPEN_FAILED"));
}

TEST_F(HostRun, EveryRecordTheAgentWritesHasTheSizeOfItsLayout) {
  // The event and the 20 simulated seconds give the agent cause and time to write more than its
  // first records. show without a key then prints the store.
  const Result r = Agent("start\nevent corr=1 crit=1\nadvance 20000\nshow\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string store = Joined(Section(r, "show"));
  // Makes sure that records were shown at all; on an empty store the next check would pass without
  // testing anything.
  EXPECT_THAT(store, HasSubstr(", Slot record\n"));
  // show ends a value's heading with these words when its size does not fit the layout, so one
  // such record is enough to fail.
  EXPECT_THAT(store, Not(HasSubstr("shown as hex)")));
}

TEST_F(HostRun, TheTourRunsThroughOnTheDefaultMachine) {
  mvxtest::TourExpectations expected;
  // Read first, and fatal if it fails, because the final comparison has nothing to go by without
  // it.
  ASSERT_TRUE(mvxtest::ReadTourExpectations(MVX_TOUR_EXPECT, &expected));
  const Result r = Host({"--script", MVX_TOUR});
  ASSERT_EQ(r.status, 0) << r.err;
  // Checked line by line so that a failure prints the line at fault.
  for (const std::string& line : r.lines) EXPECT_THAT(line, Not(HasSubstr("error:")));
  mvxtest::ExpectTourShows(r.lines, expected);
}

}  // namespace
