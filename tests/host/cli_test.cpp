// The host as a command-line tool: --version and --help, the one-shot -c,
// exit statuses and expect, --strict, --json output, the exports as JSON,
// show's and dump's refusals with their hints, and the clock of advance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "health/set_table.h"
#include "host_run.h"

namespace {

using host_run::HostRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Parses `text` one line at a time, so a document spread over several lines does not pass. The
// final newline adds no entry, but an empty line in the middle is handed to parse and throws.
// Empty text gives an empty vector.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST_F(HostRun, VersionAndHelpEndAtOnce) {
  const Result version = Host({"--version"});
  EXPECT_EQ(version.status, 0);
  // An ASSERT rather than an EXPECT, because lines[0] to lines[3] are indexed next and a shorter
  // output would be read past its end.
  ASSERT_EQ(version.lines.size(), 4u) << version.out;
  // MatchesRegex must match the whole line, so nothing may follow the third number. The digits are
  // left open and a new version number does not break the test.
  EXPECT_THAT(version.lines[0], testing::MatchesRegex("mvxhost [0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_EQ(version.lines[1], "agent 2.30 (libmvxhlth.so)");
  EXPECT_EQ(version.lines[2], "backend simulated platform and machine (Linux)");
  EXPECT_THAT(version.lines[3], StartsWith("library /"));

  const Result help = Host({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("usage: mvxhost "));
  for (const char* part : {"  -c, --command COMMANDS\n", "  --json\n", "  --strict\n", "Exit status:\n", "  2  bad input"})
    EXPECT_THAT(help.out, HasSubstr(part));
  // A bad option gives the short usage on standard error.
  const Result bad = Host({"--jsno"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, StartsWith("mvxhost: unknown option --jsno\nusage: mvxhost "));
}

// The option names and command words --help and help print, each found in
// the manual page (whose source writes "-" as "\-") and in docs/script.md.
TEST_F(HostRun, TheManPageAndTheScriptReferenceDescribeEveryOptionAndCommand) {
  const std::string source = MVX_SOURCE_DIR;
  std::string man = Read(source + "/docs/man/mvxhost.1");
  // Erases just the backslash of each "\-" and keeps the dash, so "\-\-json" becomes "--json".
  // Every pass removes one occurrence, which is what ends the loop.
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);
  const std::string reference = Read(source + "/docs/script.md");
  ASSERT_FALSE(man.empty());
  ASSERT_FALSE(reference.empty());

  std::set<std::string> options;
  const Result help = Host({"--help"});
  // An option line starts with two spaces and a dash. Its leading words are taken while they start
  // with a dash, less a trailing comma: "  -c, --command COMMANDS" gives -c and --command and
  // stops at COMMANDS, so dashes in the description are not collected.
  for (const std::string& line : help.lines) {
    if (!line.starts_with("  -")) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (!word.starts_with("-")) break;
      if (word.ends_with(",")) word.pop_back();
      options.insert(word);
    }
  }
  // A floor on the count, since a change in the help's layout could leave the set empty and the
  // loop below would then pass without checking anything.
  EXPECT_GE(options.size(), 16u) << help.out;
  for (const std::string& option : options) {
    EXPECT_THAT(man, HasSubstr(option)) << "the man page lacks " << option;
    // Demands the opening backquote but no closing one, so the reference may write an option and
    // its argument in one code span.
    EXPECT_THAT(reference, HasSubstr("`" + option)) << "docs/script.md lacks " << option;
  }

  std::set<std::string> commands;
  const Result list = Fake("help\n");
  // A command line has exactly two spaces of indent; deeper lines are passed over. The word runs
  // to the next space: in "  show KEY" that space is at 6, so 6 - 2 = 4 characters give "show". A
  // line without a further space is taken to its end, because substr cuts the huge length down.
  for (const std::string& line : Section(list, "help"))
    if (line.starts_with("  ") && !line.starts_with("   ")) commands.insert(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_GE(commands.size(), 20u) << list.out;
  for (const std::string& command : commands) {
    EXPECT_THAT(man, HasSubstr(command)) << "the man page lacks " << command;
    EXPECT_THAT(reference, HasSubstr("`" + command)) << "docs/script.md lacks " << command;
  }
}

// help set is the agent's SET table, one line a type; a name there reaches
// the agent as its number.
TEST_F(HostRun, HelpSetListsTheSetTableAndSetTakesItsNames) {
  const Result r = Fake("help set\nset pager-number str:5550123\nset thermal-mode int:3\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Section(r, "help set");
  // Row i of the table stands at lines[i + 1], with one line before the rows and one after them,
  // hence the table's size plus 2.
  ASSERT_EQ(lines.size(), std::size(mvx::kSetTypes) + 2) << r.out;
  for (size_t i = 0; i < std::size(mvx::kSetTypes); ++i) {
    const mvx::SetType& t = mvx::kSetTypes[i];
    EXPECT_THAT(lines[i + 1], StartsWith("  " + std::to_string(t.number) + "  " + t.name + " "));
    EXPECT_THAT(lines[i + 1], HasSubstr(mvx::SetRuleText(t)));
  }
  EXPECT_THAT(lines[2], HasSubstr("(set reboot int:"));
  // The name has become 627 and the text its ASCII bytes: "5550123" is 35 35 35 30 31 32 33, seven
  // octets under tag 4. An integer travels under tag 2 instead.
  EXPECT_THAT(r.lines, testing::Contains("fake set 627 count 0 ids none tag 4 octets 35 35 35 30 31 32 33 length 7"));
  EXPECT_THAT(r.lines, testing::Contains("fake set 638 count 0 ids none tag 2 int 3"));

  // Every sample carries out on the real agent, on the default machine, by
  // name, with the firmware variables it needs set before start.
  std::string script;
  for (const mvx::SetType& t : mvx::kSetTypes)
    if (t.sample.variable != nullptr)
      script += std::string("ev ") + t.sample.variable + " text:" + t.sample.variableText + "\n";
  script += "start\n";
  for (const mvx::SetType& t : mvx::kSetTypes) {
    if (t.number == mvx::kSetReboot) continue;  // a restart ends the agent's run
    // Finds the type's own help line by its name with a space on either side, so that a name
    // forming part of a longer one does not match there.
    for (const std::string& line : Section(r, "help set")) {
      const std::string mark = std::string(" ") + t.name + " ";
      if (line.find(mark) == std::string::npos) continue;
      // The sample is the last parenthesis of the line. Starting after "(" and taking size - open
      // - 2 characters drops both brackets: "(set x int:1)" is 13 characters and yields the 11 of
      // "set x int:1", ready to run as a command.
      const size_t open = line.rfind("(set ");
      script += line.substr(open + 1, line.size() - open - 2) + "\nexpect result 0\n";
    }
  }
  // One run carries all the samples. Since a failed expect makes the status 1, status 0 means that
  // each set returned 0; the output is printed to show which did not.
  const Result samples = Agent(script);
  EXPECT_EQ(samples.status, 0) << samples.out;
}

TEST_F(HostRun, DashCRunsItsCommandsAsAScript) {
  // A semicolon parts commands only outside quotes: the one in "a;b" reaches the agent as octet
  // 3b. The space after a separating semicolon is gone from the echoed command.
  const Result r = Host({"--library", MVX_FAKE_AGENT, "--machine", bare_, "-c", "interrogate; set 207 str:\"a;b\"; settle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.lines, ElementsAre("> interrogate", "result 1", "> set 207 str:\"a;b\"",
                                   "fake set 207 count 0 ids none tag 4 octets 61 3b 62 length 3",
                                   "result 3 (agent stopped)", "> settle", "ok time 0"));
  // A bad command is named by its place among the commands.
  const Result bad = Host({"--library", MVX_FAKE_AGENT, "--machine", bare_, "-c", "start; strat"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("-c:2: unknown command: strat"));
  const Result both = Host({"-c", "start", "--script", "-"});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.err, HasSubstr("--script and -c both give the commands"));
}

TEST_F(HostRun, ExitStatusTellsDoneFailedAndBadInput) {
  struct Case {
    const char* what;
    std::string script;
    // Options put on the host's command line besides those the fixture gives.
    std::vector<std::string> extra;
    int status;
    std::string line;  // in the output, when not empty
  };
  // The stand-in agent: interrogate counts its calls, control N returns N,
  // set returns its type % 4.
  const Case cases[] = {
      {"all done", "interrogate\nexpect result 1\n", {}, 0, ""},
      {"expect result fails", "interrogate\nexpect result 5\n", {}, 1, "error: expect: expected result 5, got 1"},
      {"expect result before any", "expect result 0\n", {}, 1, "error: expect: no agent result yet"},
      {"expect a code", "control 0x84350100\nexpect result 0x84350100\n", {}, 0, ""},
      {"a failure result is no host failure", "control 9\nset 617 int:1\n", {}, 0, ""},
      {"strict: a control's failure", "control 9\n", {"--strict"}, 1, "result 9"},
      {"strict: a set's failure", "set 617 int:1\n", {"--strict"}, 1, "result 1 (no such object type)"},
      {"strict: success", "set 616 int:1\nstart\nstop\n", {"--strict"}, 0, ""},
      {"strict: interrogate answers a state", "interrogate\ninterrogate\n", {"--strict"}, 0, ""},
      {"expect absent holds", "expect absent Fake\n", {}, 0, ""},
      {"expect absent fails", "start\nexpect absent Fake\n", {}, 1,
       "error: expect: key HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Fake exists"},
      {"expect a dword", "start\nexpect value Fake Count value=42\n", {}, 0, ""},
      {"expect a dword in hex", "start\nexpect value Fake Count value=0x2a\n", {}, 0, ""},
      {"expect a wrong dword", "start\nexpect value Fake Count value=41\n", {}, 1,
       "error: expect: Count value is 42, not 41"},
      {"expect a record's field by word, text and number",
       "start\nexpect value Std_Equip\\Component\\EISA\\Slot Slot000 slotNumber=1 ReturnCode=0x83 "
       "ReturnCode=\"0x83 (empty slot)\" boardId=MVX1501\n",
       {}, 0, ""},
      {"expect a field the record lacks", "start\nexpect value Std_Equip\\Component\\EISA\\Slot Slot000 volts=5\n",
       {}, 1, "error: expect: the Slot record has no field volts"},
      {"expect a value that is not there", "start\nexpect value Fake Missing value=1\n", {}, 1,
       "error: expect: no value Missing in HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Fake"},
      {"a missing key", "show Nothing\n", {}, 1, ""},
      {"bad line", "start\nexpect\n", {}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh run for each case, so interrogate counts from 1 again and no key written by an
    // earlier start is left for "expect absent".
    const Result r = Fake(c.script, c.extra);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Contains compares whole lines, so a message must match in full but may stand anywhere in the
    // output.
    if (!c.line.empty()) {
      EXPECT_THAT(r.lines, testing::Contains(c.line)) << r.out;
    }
  }
}

TEST_F(HostRun, ExpectEventAndFieldWordsOnTheRealAgent) {
  const Result r = Agent(
      "start\n"
      "control 6\n"
      "expect result 0x84350100\n"
      "expect event 0x84350100\n"
      "expect event MVX_BAD_COMMAND\n"
      "expect value Health\\Component\\Ftps Ftps condition=ok supportState=\"FTPS supported\"\n"
      "expect event 0xC4350607\n"
      "expect event MVX_NO_SUCH_EVENT\n"
      "expect value Health\\Component\\Ftps Ftps condition=failed\n");
  // Three expects near the end fail on purpose. Each has its own answer below, which shows that a
  // failed expect does not stop the script, though it settles the exit status.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ResultOf(r, "control 6"), "result 0x84350100 MVX_BAD_COMMAND");
  // The name stands for the same code that the line before it in the script gave as a number;
  // either form finds the event.
  EXPECT_EQ(ResultOf(r, "expect event MVX_BAD_COMMAND"), "ok");
  EXPECT_EQ(ResultOf(r, "expect value Health\\Component\\Ftps Ftps condition=ok supportState=\"FTPS supported\""), "ok");
  EXPECT_EQ(ResultOf(r, "expect event 0xC4350607"),
            "error: expect: no event 0xC4350607 MVX_DRIVER_OPEN_FAILED in the event log");
  EXPECT_EQ(ResultOf(r, "expect event MVX_NO_SUCH_EVENT"), "error: expect: no event code is named MVX_NO_SUCH_EVENT");
  // The message gives the stored number with its word, so the reader sees what the record holds
  // and not just that "failed" did not match.
  EXPECT_EQ(ResultOf(r, "expect value Health\\Component\\Ftps Ftps condition=failed"),
            "error: expect: Ftps condition is 2 (ok), not failed");
}

TEST_F(HostRun, ShowAndDumpRefuseWhatIsNoKeyWithAHint) {
  const std::pair<const char*, const char*> cases[] = {
      {"show Nothing\\Here",
       "error: no key HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Nothing\\Here (show lists the keys there)"},
      {"show Std_Equip\\Component\\Nothing",
       "error: no key HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip\\Component\\Nothing "
       "(show Std_Equip\\Component lists the keys there)"},
      {"dump Std_Equip/Component/EISA",
       "error: no key HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Std_Equip/Component/EISA: key paths are separated by "
       "backslashes (dump Std_Equip\\Component\\EISA)"},
      {"show Fake\\Count",
       "error: no key HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Fake\\Count: Count is a value of that key's parent "
       "(show Fake shows it)"},
  };
  // The bare show comes before start, while the store is still empty; the other commands need the
  // keys that start writes, because their hints name keys that exist.
  std::string script = "show\nstart\n";
  for (const auto& [command, line] : cases) script += std::string(command) + "\n";
  const Result r = Fake(script);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ResultOf(r, "show"),
            "error: no key HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex: the store is empty (the agent writes it at start)");
  for (const auto& [command, line] : cases) EXPECT_EQ(ResultOf(r, command), line);

  // dump takes show's options and refuses others before the run.
  const Result dump = Fake("start\ndump --json Fake\n");
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::string doc;
  // Drops the echoed command and the closing ok line. What remains is the JSON document, which may
  // span several lines and so is joined again before parsing.
  for (const std::string& line : Section(dump, "dump --json Fake"))
    if (!line.starts_with(">") && !line.starts_with("ok")) doc += line + "\n";
  const nlohmann::json parsed = nlohmann::json::parse(doc);
  // Dump gives the raw bytes where show would give the decoded value: 42 is 0x2a, stored low byte
  // first as 2a 00 00 00.
  EXPECT_EQ(parsed["keys"][0]["values"][0], (nlohmann::json{{"name", "Count"}, {"type", "dword"}, {"size", 4}, {"hex", "2a000000"}}));
  const Result bad = Fake("dump --raw Fake\n");
  // An unknown option is bad input and ends with 2, unlike a missing key, which is found during
  // the run and ends with 1.
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("script.mvx:1: dump: unknown option --raw (the only option is --json)"));
}

TEST_F(HostRun, JsonGivesOneDocumentPerCommandAndNothingElse) {
  const Result r = Fake("start\nset 616 int:-3 2.201\nshow Fake\nadvance 250\nexpect result 7\nevents\nstop\n",
                        {"--json"});
  // The failed expect sets the status, yet events and stop after it still give their documents, so
  // seven commands make seven documents.
  EXPECT_EQ(r.status, 1);
  const std::vector<nlohmann::json> docs = JsonLines(r.out);  // throws on any line that is not JSON
  ASSERT_EQ(docs.size(), 7u) << r.out;
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(docs[i]["line"], i + 1);
  // Compares the whole object, so a member added to or missing from a result document fails here.
  EXPECT_EQ(docs[0], (nlohmann::json{
                         {"schema", 2}, {"command", "start"}, {"line", 1}, {"ok", true}, {"result", 0}, {"word", "done"}}));
  EXPECT_EQ(docs[1]["result"], 0);
  EXPECT_EQ(docs[1]["word"], "done");
  // What the agent prints goes to standard error.
  EXPECT_THAT(r.err, HasSubstr("fake set 616 count 2 ids 2.201 tag 2 int -3"));
  EXPECT_EQ(docs[2]["keys"], 1);
  EXPECT_EQ(docs[2]["values"], 3);
  EXPECT_EQ(docs[2]["store"]["keys"][0]["values"][0]["value"], 42);
  EXPECT_EQ(docs[3]["time_ms"], 250);
  EXPECT_EQ(docs[4]["ok"], false);
  EXPECT_EQ(docs[4]["error"], "expect: expected result 7, got 0");
  EXPECT_EQ(docs[5]["events"], nlohmann::json::array());

  // Input that stops the run is a document on standard output too.
  const Result bad = Fake("start\nstrat\n", {"--json"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("script.mvx:2: unknown command: strat"));
  const std::vector<nlohmann::json> said = JsonLines(bad.out);
  ASSERT_EQ(said.size(), 1u) << bad.out;
  EXPECT_EQ(said[0]["ok"], false);
  EXPECT_EQ(said[0]["status"], 2);
  EXPECT_THAT(said[0]["error"].get<std::string>(), HasSubstr("script.mvx:2: unknown command: strat"));
  const Result option = Host({"--json", "--jsno"});
  EXPECT_EQ(option.status, 2);
  ASSERT_EQ(JsonLines(option.out).size(), 1u) << option.out;
  // The document carries the bare message, without the "mvxhost: " that precedes it on standard
  // error.
  EXPECT_EQ(JsonLines(option.out)[0]["error"], "unknown option --jsno");

  // A thread that never blocks ends the run; standard output stays JSON.
  const Result spin = Fake("control 77\ninterrogate\n", {"--json", "--settle-limit", "300"});
  EXPECT_EQ(spin.status, 1);
  const std::vector<nlohmann::json> spun = JsonLines(spin.out);
  // The run ends inside control 77, so neither it nor the interrogate behind it gives a document;
  // the one line tells why the run ended.
  ASSERT_EQ(spun.size(), 1u) << spin.out;
  EXPECT_EQ(spun[0]["error"], "agent thread Spinner never blocks");

  // An event code comes with its hex form and name.
  const Result code = Fake("control 0x84350100\n", {"--json"});
  ASSERT_EQ(code.status, 0) << code.err;
  const nlohmann::json doc = nlohmann::json::parse(code.out);
  // The result is a signed 32-bit number: 0x84350100 is 2218066176, and less 4294967296 that is
  // -2076901120. The code member keeps the readable hex form.
  EXPECT_EQ(doc["result"], -2076901120);
  EXPECT_EQ(doc["code"], "0x84350100");
  EXPECT_EQ(doc["name"], "MVX_BAD_COMMAND");
}

TEST_F(HostRun, TheExportsCarryWhatEventsAndShowPrint) {
  const std::string events = Path("events.jsonl");
  const std::string store = Path("store.json");
  const std::string now = Path("now.json");
  // Nothing after show changes the store, so the document shown, the export made within the script
  // and the one written at the end can be compared for equality.
  const Result r = Agent("start\ncontrol 6\nshow --json\nexport-store --json " + now + "\n",
                         {"--export-events", events, "--export-store-json", store});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<nlohmann::json> exported = JsonLines(Read(events));
  // Must stop the test when it fails, since back() on an empty vector is undefined.
  ASSERT_FALSE(exported.empty());
  const nlohmann::json& last = exported.back();
  EXPECT_EQ(last["id"], "0x84350100");
  EXPECT_EQ(last["name"], "MVX_BAD_COMMAND");
  EXPECT_EQ(last["type"], 2);
  EXPECT_EQ(last["type_name"], "warning");
  EXPECT_EQ(last["text"],
            "The health agent received an unknown request: Bad command in SubServiceControl. The raw data holds the "
            "command or code.");
  for (const nlohmann::json& e : exported) {
    EXPECT_TRUE(e.contains("time_ms") && e.contains("machine") && e.contains("strings") && e.contains("data")) << e;
    EXPECT_TRUE(e["text"].is_string() && e["name"].is_string()) << e;
  }

  // The store as JSON: the document show --json prints.
  std::string shown;
  // The document's lines are printed with two spaces before them, the outer braces included; the
  // echo and the ok line have none. Cutting two characters restores the text.
  for (const std::string& line : Section(r, "show --json"))
    if (line.starts_with("  ")) shown += line.substr(2) + "\n";
  const nlohmann::json fromShow = nlohmann::json::parse(shown);
  // Parsed values are compared, not text, so indentation and line breaks may differ between the
  // file and the screen.
  EXPECT_EQ(nlohmann::json::parse(Read(store)), fromShow);
  EXPECT_EQ(nlohmann::json::parse(Read(now)), fromShow);
  // Guards against three equal but nearly empty documents passing the comparisons above.
  EXPECT_GT(fromShow["keys"].size(), 10u);
}

// A script is read as bytes: a firmware variable it names with bytes that are
// no UTF-8 still leaves the machine's state valid JSON, in the machine
// command, its export and the export at the end, each such byte as U+FFFD.
TEST_F(HostRun, TheMachineStateIsJsonWhateverBytesAScriptNamesAVariableWith) {
  // C3 opens a two-byte UTF-8 sequence, but the N after it cannot continue one; FF and FE occur
  // nowhere in UTF-8. The names thus cover a broken sequence inside good text and a name with no
  // valid byte at all.
  const std::string now = Path("now.json"), atEnd = Path("end.json");
  const Result r = Fake("ev Bad\xc3Name text:a\nev \xff\xfe text:b\nmachine\nexport-machine " + now + "\n",
                        {"--export-machine", atEnd});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string shown;
  for (const std::string& line : Section(r, "machine"))
    if (line.starts_with("  ")) shown += line.substr(2) + "\n";
  for (const std::string& text : {shown, Read(now), Read(atEnd)}) {
    // With exceptions turned off, parse returns a discarded value for bad JSON, so the assertion
    // can print the offending text instead of the test ending in a throw.
    const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(state.is_discarded()) << text;
    const nlohmann::json& variables = state["firmware_variables"];
    // EF BF BD is U+FFFD in UTF-8. Only the bad byte is replaced and the N after it survives; the
    // second name has two bad bytes and so becomes two such characters.
    EXPECT_TRUE(variables.contains("Bad\xef\xbf\xbdName")) << variables;
    EXPECT_TRUE(variables.contains("\xef\xbf\xbd\xef\xbf\xbd")) << variables;
  }
}

TEST_F(HostRun, AdvanceWaitsOnTheRealClock) {
  using Clock = std::chrono::steady_clock;
  // A steady clock, since a change of the system time during the run would spoil the measurement.
  const auto begin = Clock::now();
  const Result r = Fake("advance 600\n", {"--clock", "real"});
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
  ASSERT_EQ(r.status, 0) << r.err;
  // Only a lower bound: the measured time also holds the start and end of the host's process.
  EXPECT_GE(elapsed, 600);
  ASSERT_EQ(r.lines.size(), 2u);
  // The second line is "ok time N", where N may exceed 600 because a real wait can overrun.
  EXPECT_GE(std::stoull(r.lines[1].substr(std::string("ok time ").size())), 600u);
  // Ten times the wall clock: a tenth of the time.
  const auto fastBegin = Clock::now();
  const Result fast = Fake("advance 3000\n", {"--clock", "real", "--speed", "10"});
  const auto fastElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fastBegin).count();
  ASSERT_EQ(fast.status, 0) << fast.err;
  // At speed 10, 3000 ms of the host's time take 3000 / 10 = 300 ms. The upper bound is loose for
  // slow machines, yet still fails if the speed is ignored.
  EXPECT_GE(fastElapsed, 300);
  EXPECT_LT(fastElapsed, 3000);
}

// '-' is standard input for --machine and --script, and standard output for
// every export, the options' and the commands' alike.
TEST_F(HostRun, DashIsStandardInputOrOutputForEveryFileOption) {
  // The machine file from standard input.
  const Result machine = Host({"--library", MVX_FAKE_AGENT, "--machine", "-", "-c", "interrogate"}, host_run::kBareMachine);
  EXPECT_EQ(machine.status, 0) << machine.err;
  const Result twice = Host({"--machine", "-", "--script", "-"});
  // One input cannot supply two files, so this is refused as bad input.
  EXPECT_EQ(twice.status, 2);
  EXPECT_THAT(twice.err, HasSubstr("--machine - and --script - both read standard input"));

  // An end export after the commands' output, and an export command.
  const Result events = Host({"--library", MVX_AGENT_LIBRARY, "--quiet", "-c", "start; control 6", "--export-events", "-"});
  EXPECT_EQ(events.status, 0) << events.err;
  ASSERT_FALSE(events.lines.empty());
  // With --quiet there is no echo and no line for the successful start, so the first line is the
  // result of control 6. The exported events follow the commands' output, which puts the last
  // event on the last line.
  EXPECT_EQ(events.lines.front(), "result 0x84350100 MVX_BAD_COMMAND");
  const nlohmann::json last = nlohmann::json::parse(events.lines.back());
  EXPECT_EQ(last["id"], "0x84350100");
  const Result store = Fake("export-store -\n");
  EXPECT_EQ(store.status, 0) << store.err;
  // The export stands between the command's echo and its ok line, just where a file name would
  // have left nothing but those two.
  EXPECT_THAT(store.out, HasSubstr("> export-store -\nWindows Registry Editor Version 5.00\n"));
  EXPECT_THAT(store.out, HasSubstr("\nok wrote -\n"));

  // Not where standard output carries documents of its own.
  const Result json = Fake("settle\n", {"--json", "--export-machine", "-"});
  EXPECT_EQ(json.status, 2);
  EXPECT_THAT(json.err, HasSubstr("--json keeps for its documents"));
  const Result jsonCommand = Fake("export-events -\n", {"--json"});
  // The option is refused before the run, with status 2; the same request made by a command fails
  // during the run, so it gives status 1 and its error is that command's document.
  EXPECT_EQ(jsonCommand.status, 1);
  EXPECT_THAT(JsonLines(jsonCommand.out)[0]["error"].get<std::string>(), HasSubstr("--json keeps for its documents"));
}

}  // namespace
