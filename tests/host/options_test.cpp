// The command lines of mvxhost, mvxsnmp and the Windows host: the forms
// they accept, the clock each mode defaults to, the message for each kind of
// bad option, and the man pages' synopsis and the pages' usage lines against
// the one option table.
#include "host/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace mvxhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Both ways of giving a value are mixed here, as the next argument and after an equals sign, so a
// parser that handled only one of them would fail the first parse.
TEST(HostOptions, AcceptsTheDocumentedForms) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(Program::Host, {"--machine", "m.json", "--script=tour.mvx", "--library", "lib.so", "--export-store",
                            "s.reg", "--export-events=e.jsonl", "--export-machine", "m.out", "--settle-limit",
                            "0x100"},
                           &o, &error))
      << error;
  EXPECT_EQ(o.machine, "m.json");
  EXPECT_EQ(o.script, "tour.mvx");
  EXPECT_EQ(o.library, "lib.so");
  EXPECT_EQ(o.exportStore, "s.reg");
  EXPECT_EQ(o.exportEvents, "e.jsonl");
  EXPECT_EQ(o.exportMachine, "m.out");
  // The limit is read with its base prefix: 0x100 is 1 * 16 * 16 = 256 milliseconds.
  EXPECT_EQ(o.settleLimitMs, 256u);
  // No --clock was given; the manual clock follows from --script alone.
  EXPECT_EQ(o.clock, ClockMode::Manual);
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.json);
  EXPECT_FALSE(o.strict);

  // A second Options, because -c and --script may not be given together.
  Options c;
  ASSERT_TRUE(ParseOptions(Program::Host, {"-c", "start; stop", "--json", "--strict", "--export-store-json=s.json", "--version"}, &c,
                           &error))
      << error;
  EXPECT_EQ(c.commands, "start; stop");
  // Commands from -c count as a script too, which is why the clock below is manual without
  // --clock.
  EXPECT_TRUE(c.Scripted());
  EXPECT_EQ(c.clock, ClockMode::Manual);
  EXPECT_TRUE(c.json);
  EXPECT_TRUE(c.strict);
  EXPECT_TRUE(c.version);
  EXPECT_EQ(c.exportStoreJson, "s.json");
  Options longForm;
  ASSERT_TRUE(ParseOptions(Program::Host, {"--command=interrogate"}, &longForm, &error)) << error;
  EXPECT_EQ(longForm.commands, "interrogate");
}

// Without --clock, a run with a script gets the manual clock and one without gets the real clock.
// An explicit --clock overrides either default, and the speed stays 1.0 unless --speed is given.
TEST(HostOptions, TheClockFollowsTheMode) {
  struct Case {
    std::vector<std::string> args;
    ClockMode clock;
    double speed;
  };
  const Case cases[] = {
      {{}, ClockMode::Real, 1.0},
      {{"--script", "-"}, ClockMode::Manual, 1.0},
      {{"--script", "a.mvx", "--clock", "real"}, ClockMode::Real, 1.0},
      {{"--clock=manual"}, ClockMode::Manual, 1.0},
      {{"--speed", "2.5"}, ClockMode::Real, 2.5},
      {{"--script", "a.mvx", "--clock", "real", "--speed", "0.25"}, ClockMode::Real, 0.25},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    // A refused parse ends the whole test here, since the fields below would mean nothing; a wrong
    // clock or speed only marks its case, and the loop goes on.
    ASSERT_TRUE(ParseOptions(Program::Host, c.args, &o, &error)) << error;
    EXPECT_EQ(o.clock, c.clock) << ::testing::PrintToString(c.args);
    // Exact comparison works because 0.25, 1.0 and 2.5 have exact binary values.
    EXPECT_EQ(o.speed, c.speed) << ::testing::PrintToString(c.args);
  }
}

// A message here is a piece of the expected error, not its whole text, so several --speed rows can
// share the same opening words.
TEST(HostOptions, RefusesBadOptionsWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Some rows turn on a combination. "--script a --speed 2" is refused because the script has
  // already made the clock manual, while the same speed with "--clock real" would pass. "-c start
  // --command stop" counts as one option given twice, and the error then uses the long name.
  // "--speed -2" shows that a word with a leading dash is still taken as the value.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"tour.mvx"}, "unexpected argument tour.mvx"},
      {{"--script"}, "--script needs a value"},
      {{"--machine="}, "--machine needs a non-empty value"},
      {{"--script", "a", "--script", "b"}, "--script given twice"},
      {{"--clock", "fast"}, "--clock is manual or real, not fast"},
      {{"--speed", "0"}, "--speed is a positive number, not 0"},
      {{"--speed", "-2"}, "--speed is a positive number"},
      {{"--speed", "fast"}, "--speed is a positive number"},
      {{"--speed", "2x"}, "--speed is a positive number"},
      {{"--speed", "inf"}, "--speed is a positive number"},
      {{"--speed", "nan"}, "--speed is a positive number"},
      {{"--script", "a", "--speed", "2"}, "--speed applies to the real clock only"},
      {{"--clock", "manual", "--speed", "2"}, "--speed applies to the real clock only"},
      {{"--settle-limit", "0"}, "--settle-limit is a number of milliseconds"},
      {{"--settle-limit", "soon"}, "--settle-limit is a number of milliseconds"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--json=1"}, "--json takes no value"},
      {{"-c"}, "-c needs a value"},
      {{"-c", "start", "--command", "stop"}, "--command given twice"},
      {{"-c", "start", "--script", "a.mvx"}, "--script and -c both give the commands; use one"},
      {{"-c", "start", "--speed", "2"}, "--speed applies to the real clock only"},
      {{"--machine", "-", "--script", "-"}, "--machine - and --script - both read standard input"},
      {{"--machine", "-"}, "--machine - reads standard input, where an interactive session would read"},
  };
  for (const Case& c : cases) {
    Options o;
    // Declared inside the loop, so the message of an earlier refusal cannot satisfy a later case.
    std::string error;
    EXPECT_FALSE(ParseOptions(Program::Host, c.args, &o, &error)) << ::testing::PrintToString(c.args);
    EXPECT_THAT(error, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
}

// An option that belongs to another program is refused as "not an option of" this one, while a
// name no program has stays "unknown option". The Windows host is called mvxhost in these messages
// as well.
TEST(ProgramOptions, EachProgramTakesItsOwnOptions) {
  struct Case {
    Program program;
    std::vector<std::string> args;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {Program::Snmp, {"--agentx", "/tmp/x", "--control=-", "--script", "a.mvx", "--strict"}, nullptr},
      {Program::Snmp, {"--version"}, nullptr},
      {Program::Snmp, {"-c", "start"}, nullptr},
      {Program::Snmp, {"--json"}, "--json is not an option of mvxsnmp"},
      {Program::Snmp, {"--agentx"}, "--agentx needs a value"},
      {Program::Snmp, {"--control", "a", "--control", "b"}, "--control given twice"},
      {Program::Snmp, {"--script", "-", "--control", "-"}, "cannot both read standard input"},
      {Program::Host, {"--agentx", "s"}, "--agentx is not an option of mvxhost"},
      {Program::Host, {"--control", "-"}, "--control is not an option of mvxhost"},
      {Program::WindowsHost, {"--script", "a.mvx", "--library", "x.dll", "--version"}, nullptr},
      {Program::WindowsHost, {"-c", "start; stop"}, nullptr},
      {Program::WindowsHost, {"--machine", "m.json"}, "--machine is not an option of mvxhost"},
      {Program::WindowsHost, {"--clock", "real"}, "--clock is not an option of mvxhost"},
      {Program::WindowsHost, {"--bogus"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    const bool ok = ParseOptions(c.program, c.args, &o, &error);
    // Checks both directions: a row with a null error must parse, and a row with a text must be
    // refused.
    EXPECT_EQ(ok, c.error == nullptr) << ::testing::PrintToString(c.args) << ": " << error;
    // HasSubstr builds a string from its argument, so it must not be given the null of an accepted
    // row.
    if (c.error != nullptr) {
      EXPECT_THAT(error, HasSubstr(c.error)) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(ProgramOptions, DefaultsFollowTheProgram) {
  Options o;
  std::string error;
  // A subagent serves on the real clock, with or without a script.
  ASSERT_TRUE(ParseOptions(Program::Snmp, {"--script", "a.mvx"}, &o, &error)) << error;
  // The same arguments give the host program the manual clock.
  EXPECT_EQ(o.clock, ClockMode::Real);
  ASSERT_TRUE(ParseOptions(Program::Snmp, {"--clock", "manual", "--agentx", "tcp:127.0.0.1:705"}, &o, &error));
  EXPECT_EQ(o.clock, ClockMode::Manual);
  EXPECT_EQ(o.agentx, "tcp:127.0.0.1:705");
  // The Windows host reads standard input when given no commands.
  ASSERT_TRUE(ParseOptions(Program::WindowsHost, {}, &o, &error)) << error;
  EXPECT_EQ(o.script, "-");
  ASSERT_TRUE(ParseOptions(Program::WindowsHost, {"-c", "start"}, &o, &error)) << error;
  // The same Options held "-" as its script after the parse before, so this also requires that a
  // parse clears what an earlier one set.
  EXPECT_FALSE(o.script.has_value());
  EXPECT_EQ(o.commands, "start");
}

// A file that cannot be opened gives an empty string, which the callers notice when their search
// for a heading finds nothing.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(MVX_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs of blanks and line ends as one space, trimmed.
std::string Collapsed(const std::string& text) {
  // A blank is added only after a character that is not one, so leading blanks vanish and at most
  // one is left to trim at the end: " a \n  b\n" becomes "a b". Tabs are kept as they are.
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The documents are compared with text generated by ManSynopsis and UsageText, so a change to a
// program's options must be carried into its man page and its page.
TEST(ProgramOptions, ManPagesAndPagesShowTheTablesOptions) {
  struct Case {
    Program program;
    const char* manPage;  // null: none
    const char* page;
  };
  const Case cases[] = {
      {Program::Host, "docs/man/mvxhost.1", "docs/script.md"},
      {Program::Snmp, "docs/man/mvxsnmp.1", "docs/snmp.md"},
      {Program::WindowsHost, nullptr, "docs/windows.md"},
  };
  for (const Case& c : cases) {
    if (c.manPage != nullptr) {
      const std::string man = ReadSource(c.manPage);
      const size_t from = man.find(".SH SYNOPSIS\n");
      ASSERT_NE(from, std::string::npos) << c.manPage;
      const size_t start = from + std::string(".SH SYNOPSIS\n").size();
      // The synopsis runs to the next section heading. With no later heading, find gives npos and
      // substr stops at the end of the text. The match is exact, line breaks included.
      EXPECT_EQ(man.substr(start, man.find(".SH ", start) - start), ManSynopsis(c.program)) << c.manPage;
    }
    // The page's command-line block: the usage lines without "usage: ".
    const std::string page = ReadSource(c.page);
    const size_t section = page.find("## Command line");
    ASSERT_NE(section, std::string::npos) << c.page;
    // The opening fence must be bare, with no language word after it; the 4 added below skips its
    // three backquotes and the line end.
    const size_t open = page.find("```\n", section);
    ASSERT_NE(open, std::string::npos) << c.page;
    const size_t close = page.find("```", open + 4);
    const std::string usage = UsageText(c.program);
    // The prefix is seven characters long, the same seven that substr(7) drops below.
    ASSERT_TRUE(usage.starts_with("usage: "));
    // Both sides are collapsed, so the page may wrap its usage lines differently from the program.
    EXPECT_EQ(Collapsed(page.substr(open + 4, close - open - 4)), Collapsed(usage.substr(7))) << c.page;
  }
}

TEST(ProgramOptions, HelpNamesEveryOptionTheProgramTakes) {
  const std::string host = HelpText(Program::Host);
  const std::string snmp = HelpText(Program::Snmp);
  const std::string windows = HelpText(Program::WindowsHost);
  // Each option's line of --help: two blanks, its forms, a line end.
  for (const char* option :
       {"\n  --machine FILE|-\n", "\n  --settle-limit MS\n", "\n  --export-store-json FILE|-\n", "\n  --strict\n"}) {
    // The line ends around the option make this match a whole line of the list, not a mention in
    // running text.
    EXPECT_THAT(host, HasSubstr(option));
    EXPECT_THAT(snmp, HasSubstr(option));
    EXPECT_THAT(windows, Not(HasSubstr(option)));
  }
  EXPECT_THAT(snmp, HasSubstr("\n  --agentx SOCKET\n"));
  // Stricter than the --json check on snmp below: the name may not appear anywhere in the host's
  // help.
  EXPECT_THAT(host, Not(HasSubstr("--agentx")));
  EXPECT_THAT(host, HasSubstr("\n  --json\n"));
  EXPECT_THAT(snmp, Not(HasSubstr("\n  --json\n")));
  EXPECT_THAT(windows, HasSubstr("mvxhlth.dll"));
  for (const std::string& text : {host, snmp, windows}) {
    EXPECT_THAT(text, HasSubstr("--version"));
    EXPECT_THAT(text, HasSubstr("Exit status:\n  0  "));
  }
}

}  // namespace
}  // namespace mvxhost
