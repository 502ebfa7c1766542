// The command line: the forms it accepts, the clock each mode defaults to,
// and the message for each kind of bad option.
#include "host/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mvxhost {
namespace {

using ::testing::HasSubstr;

TEST(HostOptions, AcceptsTheDocumentedForms) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--machine", "m.json", "--script=tour.mvx", "--library", "lib.so", "--export-store",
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
  EXPECT_EQ(o.settleLimitMs, 256u);
  EXPECT_EQ(o.clock, sim::ClockMode::Manual);
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.json);
  EXPECT_FALSE(o.strict);

  Options c;
  ASSERT_TRUE(ParseOptions({"-c", "start; stop", "--json", "--strict", "--export-store-json=s.json", "--version"}, &c,
                           &error))
      << error;
  EXPECT_EQ(c.commands, "start; stop");
  EXPECT_TRUE(c.Scripted());
  EXPECT_EQ(c.clock, sim::ClockMode::Manual);
  EXPECT_TRUE(c.json);
  EXPECT_TRUE(c.strict);
  EXPECT_TRUE(c.version);
  EXPECT_EQ(c.exportStoreJson, "s.json");
  Options longForm;
  ASSERT_TRUE(ParseOptions({"--command=interrogate"}, &longForm, &error)) << error;
  EXPECT_EQ(longForm.commands, "interrogate");
}

TEST(HostOptions, TheClockFollowsTheMode) {
  struct Case {
    std::vector<std::string> args;
    sim::ClockMode clock;
    double speed;
  };
  const Case cases[] = {
      {{}, sim::ClockMode::Real, 1.0},
      {{"--script", "-"}, sim::ClockMode::Manual, 1.0},
      {{"--script", "a.mvx", "--clock", "real"}, sim::ClockMode::Real, 1.0},
      {{"--clock=manual"}, sim::ClockMode::Manual, 1.0},
      {{"--speed", "2.5"}, sim::ClockMode::Real, 2.5},
      {{"--script", "a.mvx", "--clock", "real", "--speed", "0.25"}, sim::ClockMode::Real, 0.25},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.args, &o, &error)) << error;
    EXPECT_EQ(o.clock, c.clock) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.speed, c.speed) << ::testing::PrintToString(c.args);
  }
}

TEST(HostOptions, RefusesBadOptionsWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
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
    std::string error;
    EXPECT_FALSE(ParseOptions(c.args, &o, &error)) << ::testing::PrintToString(c.args);
    EXPECT_THAT(error, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace mvxhost
