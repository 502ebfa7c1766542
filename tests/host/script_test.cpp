// The script language: every command form parsed to its normalised shape,
// every kind of bad line refused with its line number and reason.
#include "host/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace mvxhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A line and the text that Describe makes of the command parsed from it. Comparing texts covers
// the whole command in one check and lets different spellings meet in one form.
struct GoodLine {
  const char* line;
  const char* parsed;
};

// Spellings that mean the same must end in the same description: start is control 1, and set types
// can be given as 616, as 0x268 (2*256 + 6*16 + 8) or by a name, as pager-number for 627. Event
// counts that are not given are 0 and print in a fixed order.
TEST(ScriptParser, ParsesEveryCommandForm) {
  // 32-bit numbers may be written signed or unsigned, and the same bits result: control -1 is
  // 0xFFFFFFFF, and int:0xFFFFFFFF is -1. Inside quotes a backslash escapes a quote or another
  // backslash and otherwise stands for itself, so "a\nb" is the four octets 61 5c 6e 62 with no
  // newline in it. Registry paths can therefore be quoted without doubling their backslashes.
  // Unquoted text keeps its backslashes too.
  const GoodLine cases[] = {
      {"start", "control 0x00000001"},
      {"  continue\t", "control 0x00000002"},
      {"pause", "control 0x00000003"},
      {"stop", "control 0x00000004"},
      {"interrogate", "control 0x00000005"},
      {"control 0x00010001", "control 0x00010001"},
      {"control 6", "control 0x00000006"},
      {"control -1", "control 0xFFFFFFFF"},
      {"control 4294967295", "control 0xFFFFFFFF"},
      {"control -2147483648", "control 0x80000000"},
      {"set 616 int:5", "set 616 tag 2 int 5 instance none"},
      {"set 616 int:-2147483648", "set 616 tag 2 int -2147483648 instance none"},
      {"set 616 int:0xFFFFFFFF", "set 616 tag 2 int -1 instance none"},
      {"set 0x268 int:-0x10", "set 616 tag 2 int -16 instance none"},
      {"set 207 str:abc 2.201", "set 207 tag 4 octets 616263 instance 2.201"},
      {R"(set 207 str:"a \"b\" \\c")", "set 207 tag 4 octets 6120226222205c63 instance none"},
      {R"(set 207 str:"a\nb")", "set 207 tag 4 octets 615c6e62 instance none"},
      {R"(set 207 str:back\slash)", "set 207 tag 4 octets 6261636b5c736c617368 instance none"},
      {"set 207 str:", "set 207 tag 4 octets none instance none"},
      {R"(set 207 str:"")", "set 207 tag 4 octets none instance none"},
      {"set 224 hex:00FF10", "set 224 tag 4 octets 00ff10 instance none"},
      {R"(set 224 hex:"00 ff  10")", "set 224 tag 4 octets 00ff10 instance none"},
      {"set 224 hex:", "set 224 tag 4 octets none instance none"},
      {"set 609 type:5 2.3", "set 609 tag 5 empty instance 2.3"},
      {"set pager-number str:5550123", "set 627 tag 4 octets 35353530313233 instance none"},
      {"set critical-error-ok int:2 2.200", "set 609 tag 2 int 2 instance 2.200"},
      {"set 614 int:1 2.4294967295.7", "set 614 tag 2 int 1 instance 2.4294967295.7"},
      {"event", "event corr=0 fans=0 temp=0 ftps=0 crit=0"},
      {"event crit=2 corr=0x10", "event corr=16 fans=0 temp=0 ftps=0 crit=2"},
      {"event fans=65535 temp=1 ftps=1", "event corr=0 fans=65535 temp=1 ftps=1 crit=0"},
      {"log critical 3 0102030405060708 head", "log critical slot 3 entry 0102030405060708 head"},
      {R"(log corrected 0 "01 02 03 04 05 06 07 08")", "log corrected slot 0 entry 0102030405060708"},
      {"ev ZTHSTS text:1", "ev ZTHSTS hex 31"},
      {R"(ev ZTHASSET text:"two words")", "ev ZTHASSET hex 74776f20776f726473"},
      {"ev ZTHCSM hex:01030f5f0100", "ev ZTHCSM hex 01030f5f0100"},
      {"ev ZTHRLM absent", "ev ZTHRLM absent"},
      {R"(fault {"ioctl": "0x000720DA", "count": 1})", R"(fault {"count":1,"ioctl":"0x000720DA"})"},
      {R"(fault   {"registry": "set", "path": "SYSTEM\\Morvex"} )",
       R"(fault {"path":"SYSTEM\\Morvex","registry":"set"})"},
      {"advance 10000", "advance 10000"},
      {"advance 0x10", "advance 16"},
      {"settle", "settle"},
      {"show", "show"},
      {R"(show Health\Component)", R"(show Health\Component)"},
      {R"(show "Std_Equip\Component\EISA\Slot")", R"(show Std_Equip\Component\EISA\Slot)"},
      {"dump Std_Equip", "dump Std_Equip"},
      {"events", "events"},
      {"machine", "machine"},
      {"reboot", "reboot"},
      {"export-store out.reg", "export-store out.reg"},
      {R"(export-events "my events.jsonl")", "export-events my events.jsonl"},
      {"export-machine state.json", "export-machine state.json"},
      {"show --json Health", "show --json Health"},
      {"dump --json", "dump --json"},
      {"export-store --json store.json", "export-store --json store.json"},
      {"expect result 0", "expect result 0x00000000"},
      {"expect result -1", "expect result 0xFFFFFFFF"},
      {"expect event 0x84350100", "expect event 0x84350100"},
      {"expect event MVX_BAD_COMMAND", "expect event MVX_BAD_COMMAND"},
      {R"(expect absent Std_Equip)", R"(expect absent Std_Equip)"},
      {R"(expect value Health\Component\CPR Cpr asrStatus="ASR enabled" timeout=10)",
       R"(expect value Health\Component\CPR Cpr asrStatus=[ASR enabled] timeout=[10])"},
      {"help set", "help set"},
      {"help show", "help show"},
      {"quit", "quit"},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(c.line);
    ParseError error;
    const std::optional<Command> command = ParseLine(c.line, 7, &error);
    // Stops before the command is dereferenced, and prints the parser's own reason.
    ASSERT_TRUE(command.has_value()) << error.message;
    EXPECT_EQ(Describe(*command), c.parsed);
    // ParseLine does not count lines: it stores the number its caller gives, here an arbitrary 7.
    EXPECT_EQ(command->line, 7u);
  }
}

TEST(ScriptParser, KeepsTheLineAsWrittenForTheEcho) {
  ParseError error;
  // The ends are trimmed, including the carriage return of a file with CRLF line ends. Runs of
  // spaces inside the line stay, both between words and within quotes, so the echo shows what was
  // written.
  const std::optional<Command> c = ParseLine("   set 207   str:\"a  b\"  \r", 1, &error);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->text, "set 207   str:\"a  b\"");
}

struct BadLine {
  const char* line;
  const char* message;  // part of the message
};

// A refused line gives no command, a reason that starts with the command or names the word at
// fault, and the caller's line number.
TEST(ScriptParser, RefusesBadLinesWithTheReason) {
  // Many cases sit just past a limit: 0x100000000 and -2147483649 are each one outside the range
  // of control, and 65536 is one past the largest event count. Others pin strictness: command
  // names are case-sensitive, a number may not have trailing letters, an option or count may not
  // be given twice, and a quote may open a text but not start in the middle of one.
  const BadLine cases[] = {
      {"strat", "unknown command: strat"},
      {"Start", "unknown command: Start"},
      {"start now", "start takes no arguments"},
      {"settle 5", "settle takes no arguments"},
      {"control", "usage: control N"},
      {"control 1 2", "usage: control N"},
      {"control 0x100000000", "control: 0x100000000 is not a 32-bit number"},
      {"control -2147483649", "control: -2147483649 is not a 32-bit number"},
      {"control 12abc", "control: 12abc is not a 32-bit number"},
      {"control 0x", "control: 0x is not a 32-bit number"},
      {"set 616", "usage: set TYPE VALUE [INSTANCE]"},
      {"set 616 int:1 2.3 4", "usage: set TYPE VALUE [INSTANCE]"},
      {R"(set 207 str:"abc)", "unterminated quoted text"},
      {R"(set 207 str:ab"c")", "a quote may only open a text"},
      {R"(set 207 str:"ab"c)", "text after the closing quote"},
      {"event corr=1 corr=2", "event: corr given twice"},
      {"event volts=3", "event: not one of corr=N"},
      {"event corr", "event: not one of corr=N"},
      {"event corr=65536", "event: corr: 65536 is not a number from 0 to 65535"},
      {"log fatal 1 0102030405060708", "log: the log is critical or corrected"},
      {"log critical 1", "usage: log critical|corrected SLOT HEX [head]"},
      {"log critical 1 01020304", "log: an entry is 8 bytes, not 4"},
      {"log critical 1 0102030405060708 tail", "log: the last word may only be head"},
      {"log critical x 0102030405060708", "log: slot: x is not a number"},
      {"ev ZTHSTS", "usage: ev NAME hex:BYTES|text:TEXT|absent"},
      {"ev ZTHSTS hex:", "ev: a firmware variable holds at least one byte"},
      {"ev ZTHSTS text:", "ev: a firmware variable holds at least one byte"},
      {"ev ZTHSTS value:1", "ev: the value is hex:BYTES, text:TEXT or absent"},
      {R"(ev "" absent)", "ev: the variable name is empty"},
      {"fault", "usage: fault JSON"},
      {"fault {bad", "fault: not valid JSON"},
      {"fault [1, 2]", "fault: the fault is a JSON object"},
      {"advance", "usage: advance MS"},
      {"advance -5", "advance: -5 is not a number"},
      {"advance 1.5", "advance: 1.5 is not a number"},
      {"show a b", "usage: show [--json] [KEY]"},
      {"dump a b", "usage: dump [--json] [KEY]"},
      {"show --raw Health", "show: unknown option --raw (the only option is --json)"},
      {"dump --decoded", "dump: unknown option --decoded (the only option is --json)"},
      {"show --json --json", "show: --json given twice"},
      {"export-store", "usage: export-store [--json] FILE"},
      {"export-store --xml a.reg", "export-store: unknown option --xml"},
      {"help me", "help: me is no command (help lists them)"},
      {"help show now", "usage: help [COMMAND|set]"},
      {"expect", "usage: expect result N"},
      {"expect result", "usage: expect result N"},
      {"expect result x", "expect result: x is not a 32-bit number"},
      {"expect weather fine", "expect: result, value, event or absent, not weather"},
      {"expect event", "usage: expect event CODE"},
      {"expect absent", "usage: expect absent KEY"},
      {"expect value System SoftwareRevisions", "usage: expect value KEY VALUE FIELD=WORD..."},
      {"expect value System SoftwareRevisions count", "expect value: not FIELD=WORD: count"},
      {"expect value System SoftwareRevisions =3", "expect value: not FIELD=WORD: =3"},
      {R"(export-events "")", "export-events: the file name is empty"},
      {"export-machine a b", "usage: export-machine FILE"},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.line);
    ParseError error;
    EXPECT_FALSE(ParseLine(c.line, 12, &error).has_value());
    // The table holds the part of the message that matters, since some go on with a hint or the
    // full usage.
    EXPECT_THAT(error.message, HasSubstr(c.message));
    // The number must be set on failure too, as a caller has no command to take it from.
    EXPECT_EQ(error.line, 12u);
  }
}

// Each malformed SET value is named once, with what it should be.
TEST(ScriptParser, AMalformedSetValueGetsOneClearMessage) {
  // Here the whole message is compared. 256 and 4294967296 are each the first number past their
  // range. Hex digits must stand side by side in pairs, so "0 a" is refused although spaces
  // between whole pairs are allowed. An instance may not have an empty part, whether at its start,
  // in its middle or at its end.
  const std::pair<const char*, const char*> cases[] = {
      {"set 616 5", "set: the value is int:N, str:TEXT, hex:BYTES or type:T, not 5"},
      {"set 616 bogus:1", "set: the value is int:N, str:TEXT, hex:BYTES or type:T, not bogus:1"},
      {"set pager-numbr str:1", "set: no SET type is named pager-numbr (help set lists them)"},
      {"set Pager str:1", "set: no SET type is named Pager (help set lists them)"},
      {"set -1 int:1", "set: type: -1 is not a number from 0 to 4294967295"},
      {"set 616 int:4294967296", "set: int: 4294967296 is not a 32-bit number from -2147483648 to 4294967295"},
      {"set 616 int:", "set: int: the number is missing (-2147483648 to 4294967295)"},
      {"set 609 type:300", "set: type: 300 is not a number from 0 to 255"},
      {"set 609 type:256", "set: type: 256 is not a number from 0 to 255"},
      {"set 609 type:", "set: type: the number is missing (0 to 255)"},
      {"set 224 hex:0g", "set: hex: not a hex digit: 'g'"},
      {"set 224 hex:abc", "set: hex: hex digits come in pairs: abc"},
      {R"(set 224 hex:"0 a")", "set: hex: hex digits come in pairs: 0 a"},
      {R"(set 207 str:"abc)", "unterminated quoted text: str:\"abc"},
      {"set 609 int:1 2..3", "set: instance: empty sub-identifier in 2..3"},
      {"set 609 int:1 .2", "set: instance: empty sub-identifier in .2"},
      {"set 609 int:1 2.", "set: instance: empty sub-identifier in 2."},
      {"set 609 int:1 2.x", "set: instance: x is not a number from 0 to 4294967295"},
      {"set 609 int:1 2.4294967296", "set: instance: 4294967296 is not a number from 0 to 4294967295"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    ParseError error;
    EXPECT_FALSE(ParseLine(line, 1, &error).has_value());
    EXPECT_EQ(error.message, message);
    // Such doubled marks appear when a prefix is joined to a message that already has one, or to
    // an empty word. The message has just been compared with the table, so this also guards the
    // table against an ugly text being entered as the expected one.
    for (const char* doubled : {"::", ": :", "..", "  ", ",,"}) {
      // A message may quote the script back. For "2..3" it has to contain "..", so a mark that the
      // line itself holds is excused for that case.
      if (std::string_view(line).find(doubled) == std::string_view::npos) {
        EXPECT_THAT(error.message, Not(HasSubstr(doubled)));
      }
    }
  }
}

// Commands given on one line are turned into script text, so that they go through the same parser
// as a file.
TEST(ScriptParser, TheCommandsOfDashCAreOneLineEach) {
  // Each semicolon outside quotes becomes a newline and nothing else changes. The space after it
  // stays, as the parser trims lines anyway, and ";;" leaves a blank line, which the parser skips.
  // Inside quotes a semicolon is text, and an escaped quote does not end the quotes: in "a\";b"
  // the semicolon is still inside.
  const std::pair<const char*, const char*> cases[] = {
      {"start; show System", "start\n show System"},
      {"start;;stop", "start\n\nstop"},
      {R"(set 207 str:"a;b"; stop)", "set 207 str:\"a;b\"\n stop"},
      {R"(set 207 str:"a\";b"; stop)", "set 207 str:\"a\\\";b\"\n stop"},
      {"start\nstop", "start\nstop"},
  };
  for (const auto& [commands, script] : cases) EXPECT_EQ(CommandsAsScript(commands), script) << commands;
}

// ParseLine gives no command both for a line with nothing to do and for a bad one. The empty
// message is what tells a caller that the line may be passed over.
TEST(ScriptParser, SkipsBlankLinesAndComments) {
  for (const char* line : {"", "   ", "\t\r", "# start", "   # set 207 str:x"}) {
    ParseError error;
    EXPECT_FALSE(ParseLine(line, 1, &error).has_value()) << line;
    EXPECT_TRUE(error.message.empty()) << line;
  }
}

TEST(ScriptParser, ParsesAWholeScriptWithLineNumbers) {
  // Mixes CRLF and LF line ends and leaves the last line open, which must still be parsed.
  const std::string text =
      "# a tour\r\n"
      "start\r\n"
      "\r\n"
      "set 616 int:3 2.1\r\n"
      "   advance 500\n"
      "stop";  // no newline at the end
  std::vector<Command> commands;
  std::string error;
  ASSERT_TRUE(ParseScript(text, "tour.mvx", &commands, &error)) << error;
  // Has to be exact before the loop, which uses the same index in the table of four expected
  // entries.
  ASSERT_EQ(commands.size(), 4u);
  // Comment and blank lines yield no command but are counted, so the numbers run 2, 4, 5, 6 and
  // match what an editor shows.
  const std::pair<uint32_t, std::string> expected[] = {
      {2, "control 0x00000001"}, {4, "set 616 tag 2 int 3 instance 2.1"}, {5, "advance 500"}, {6, "control 0x00000004"}};
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].line, expected[i].first);
    EXPECT_EQ(Describe(commands[i]), expected[i].second);
  }
  // The line ended in CRLF, and no carriage return may be left in the text that is echoed.
  EXPECT_EQ(commands[1].text, "set 616 int:3 2.1");
}

TEST(ScriptParser, AWholeScriptStopsAtTheFirstBadLine) {
  std::vector<Command> commands;
  std::string error;
  EXPECT_FALSE(ParseScript("start\n# fine\nadvance 10\nstrat\nset 1 bogus\n", "demo.mvx", &commands, &error));
  EXPECT_EQ(error, "demo.mvx:4: unknown command: strat (help lists them)");
  EXPECT_TRUE(commands.empty());
}

TEST(ScriptNumbers, DecimalAndHexWithinTheirBounds) {
  constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
  // The limit is inclusive: 10 passes with a maximum of 10 and 11 does not. The whole text must be
  // the number, so a sign, a leading space, a trailing letter or a bare "0x" gives no value. The
  // largest 64-bit number passes in both notations, while one more, which would wrap round to 0,
  // must be refused.
  const std::tuple<const char*, uint64_t, std::optional<uint64_t>> unsignedCases[] = {
      {"0", 10, 0},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"0x1f", 255, 31},
      {"0X1F", 255, 31},
      {"0x100", 255, std::nullopt},
      {"0x", kMax64, std::nullopt},
      {"", kMax64, std::nullopt},
      {"+1", kMax64, std::nullopt},
      {" 1", kMax64, std::nullopt},
      {"1a", kMax64, std::nullopt},
      {"18446744073709551615", kMax64, kMax64},
      {"18446744073709551616", kMax64, std::nullopt},
      {"0xFFFFFFFFFFFFFFFF", kMax64, kMax64},
      {"0x10000000000000000", kMax64, std::nullopt},
  };
  for (const auto& [text, max, expected] : unsignedCases)
    EXPECT_EQ(ParseUnsigned(text, max), expected) << text;

  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64s = std::numeric_limits<int64_t>::max();
  // The minus sign comes before the 0x, as in -0x5. The lowest 64-bit value needs its own case:
  // its magnitude, 9223372036854775808, is one more than the highest value, so it cannot be read
  // as a positive number first and negated afterwards. A minus sign alone is no number, and -0 is
  // plain 0.
  const std::tuple<const char*, int64_t, int64_t, std::optional<int64_t>> signedCases[] = {
      {"-0", -5, 5, 0},
      {"-5", -5, 5, -5},
      {"-6", -5, 5, std::nullopt},
      {"-0x5", -5, 5, -5},
      {"6", -5, 5, std::nullopt},
      {"-1", 0, 5, std::nullopt},
      {"-", kMin64, kMax64s, std::nullopt},
      {"-9223372036854775808", kMin64, kMax64s, kMin64},
      {"-9223372036854775809", kMin64, kMax64s, std::nullopt},
      {"9223372036854775807", kMin64, kMax64s, kMax64s},
      {"9223372036854775808", kMin64, kMax64s, std::nullopt},
  };
  for (const auto& [text, min, max, expected] : signedCases)
    EXPECT_EQ(ParseSigned(text, min, max), expected) << text;
}

}  // namespace
}  // namespace mvxhost
