// Reading machine files: every bad file is refused before anything runs,
// with the file, the field and what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "machine/json_text.h"
#include "machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace {

using machinetest::Build;

// The field is compared for equality, while says only has to occur somewhere in the message, so
// wording around it can change without touching the table. The json pointer is not owned: whatever
// it points into has to live as long as the table.
struct BadFile {
  const char* json;
  const char* field;
  const char* says;  // a piece of the message
};

// Gives "00 " once per byte, so Hex(2) is "00 00 " with a blank at the end. The blanks do not
// count as bytes, which lets a caller ask for an exact length one past a limit.
std::string Hex(size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += "00 ";
  return out;
}

// 256 bytes where at most 255 are accepted, the smallest length that is refused. This string and
// the two after it must stay defined above kBadFiles: the table stores their c_str() pointers
// while it is initialised, and objects in one source file are initialised in order of definition.
// Being const, they never reallocate under those pointers.
const std::string kLongSit = R"({"rom": {"system_info": [{"type": 5, "hex": ")" + Hex(256) + R"("}]}})";
// 81 characters against a limit of 80, again one too many, so a check that is off by one would let
// it through.
const std::string kLongType = R"({"eisa": {"slots": [{"slot": 0, "functions": [{"type": ")" +
                              std::string(81, 'T') + R"("}]}]}})";
// 205 bytes against a limit of 204. The complaint has to come from the length alone, as the
// function holds no other field that could be refused first.
const std::string kLongFreeform = R"({"eisa": {"slots": [{"slot": 0, "functions": [{"freeform": ")" +
                                  Hex(205) + R"("}]}]}})";

// The field column fixes how a path is spelled: dots between keys, [n] counted from 0 for list
// elements, and a quoted, escaped key in brackets for file paths, as in files["C:\\X"]. Numbers
// are reported in decimal whatever form they were written in: the register value "0x100" is told
// as 256. Where a section is wrong as a whole, or lacks something, the path stops at the section
// or element, as with faults[0] when its status is absent.
const BadFile kBadFiles[] = {
    {R"({"bogus": 1})", "bogus", "unknown section"},
    {R"({"name": 5})", "name", "must be a text"},
    {R"({"clock": {"start": "1995-3-15"}})", "clock.start", "1995-03-15T13:00:00"},
    {R"({"rom": {"signature": "MORVEXX"}})", "rom.signature", "at most 6"},
    {R"({"rom": {"sinature": "MORVEX"}})", "rom.sinature", "unknown field"},
    {R"({"rom": {"family_type": "3"}})", "rom.family_type", "two characters"},
    {R"({"rom": {"fixed_disk_types": [{"type": 0}]}})", "rom.fixed_disk_types[0].type", "start at 1"},
    {R"({"rom": {"system_info_offset": 16}})", "rom.system_info_offset", "system_info is missing"},
    {R"({"rom": {"system_info": [{"type": 5}], "system_info_offset": "0xFFFC"}})", "rom.system_info",
     "does not fit"},
    {R"({"bios_data_area": {"serial": [1, 2, 3, 4, 5]}})", "bios_data_area.serial", "at most 4"},
    {R"({"bios_data_area": {"ebda_bitmap_9c": 1}})", "bios_data_area.ebda_bitmap_9c", "ebda_segment"},
    {R"({"physical_memory": [{"address": "0xFFFFFFFF", "hex": "00 00"}]})", "physical_memory[0]", "4 GB"},
    {R"({"physical_memory": [{"text": "x"}]})", "physical_memory[0]", "address"},
    {R"({"cmos": {"registers": {"0x80": 1}}})", "cmos.registers.0x80", "CMOS register"},
    {R"({"cmos": {"hex": "0g"}})", "cmos.hex", "hex digit pairs"},
    {R"({"cmos": {"hex": "01 2"}})", "cmos.hex", "hex digit pairs"},
    {R"({"cmos": {"registers": {"1": "0x100"}}})", "cmos.registers.1", "256 is too large: must be at most 255"},
    {R"({"cmos": {"registers": {"1": "12a"}}})", "cmos.registers.1", "not a decimal or 0x hex"},
    {R"({"ports": {"0x70": {"latch": 1}}})", "ports.0x70", "CMOS"},
    {R"({"ports": {"0x10000": {"value": 1}}})", "ports.0x10000", "port number"},
    {R"({"ports": {"0xC94": {"latch": 1, "stream": []}}})", "ports.0xC94", "exactly one"},
    {R"({"ports": {"0xC9B": {"indexed_by": "0xC94"}}})", "ports.0xC9B.indexed_by", "latch port"},
    {R"({"ports": {"0xC94": {"latch": 1}, "0xC9B": {"indexed_by": "0xC94", "values": {"16": 1}}}})",
     "ports.0xC9B.values.16", "index"},
    {R"({"firmware_variables": {"ZTHSTS": {"text": "1", "hex": "31"}}})", "firmware_variables.ZTHSTS.hex",
     "not both"},
    {R"({"firmware_variables": {"ZTHSTS": {"status": "0x8g"}}})", "firmware_variables.ZTHSTS.status",
     "not a decimal or 0x hex"},
    {R"({"health_info": {"support": -1}})", "health_info.support", "negative"},
    {R"({"health_info": {"support": 1.5}})", "health_info.support", "whole number"},
    {R"({"health_info": {"driver_version": [1]}})", "health_info.driver_version", "[major, minor]"},
    {R"({"health_info": {"hex": ")" "00000000000000000000000000000000000000000000000000000000000000000000"
     R"("}})", "health_info.hex", "at most 33"},
    {R"({"error_logs": {"critical": {"slots": 300}}})", "error_logs.critical.slots", "300 is too large: must be at most 256"},
    {R"({"error_logs": {"critical": {"slots": 8, "entries": {"8": "0000000000000000"}}}})",
     "error_logs.critical.entries.8", "\"8\" is not a slot of this log (0 to 7)"},
    {R"({"error_logs": {"critical": {"entries": {"0": "0000000000000000"}}}})",
     "error_logs.critical.entries.0", "\"0\" is not a slot of this log (it has no slots)"},
    {R"({"error_logs": {"corrected": {"slots": 4, "entries": {"1": "00 01"}}}})",
     "error_logs.corrected.entries.1", "8 bytes"},
    {R"({"error_logs": {"pending": {}}})", "error_logs.pending", "unknown field"},
    {R"({"asset": {"text": "01234567890123456789"}})", "asset.text", "at most 19"},
    {R"({"asset": {}})", "asset", "asset text"},
    {R"({"eisa": {}})", "eisa", "configuration_data or slots"},
    {R"({"eisa": {"configuration_data": "00", "slots": []}})", "eisa.slots", "not both"},
    {R"({"eisa": {"slots": [{"id": "ABC1234"}]}})", "eisa.slots[0]", "logical slot number"},
    {R"({"eisa": {"slots": [{"slot": 256}]}})", "eisa.slots[0].slot", "256 is too large: must be at most 255"},
    {R"({"eisa": {"slots": [{"slot": 0}, {"slot": 0}]}})", "eisa.slots[1].slot", "described twice"},
    {R"({"eisa": {"slots": [{"slot": 1, "id": "abc1234"}]}})", "eisa.slots[0].id", "board identifier"},
    {R"({"eisa": {"slots": [{"slot": 1, "id": "ABC12345"}]}})", "eisa.slots[0].id", "board identifier"},
    {R"({"eisa": {"slots": [{"slot": 1, "kind": "ghost"}]}})", "eisa.slots[0].kind", "slot kind"},
    {R"({"eisa": {"slots": [{"slot": 2, "return_code": "0x83", "functions": []}]}})",
     "eisa.slots[0].functions", "return code is not 0"},
    {kLongType.c_str(), "eisa.slots[0].functions[0].type", "at most 80"},
    {kLongFreeform.c_str(), "eisa.slots[0].functions[0].freeform", "at most 204"},
    {R"({"eisa": {"slots": [{"slot": 0, "functions": [{"memory": [{"size_kb": 1}], "freeform": "00"}]}]}})",
     "eisa.slots[0].functions[0].freeform", "memory"},
    {R"({"eisa": {"slots": [{"slot": 0, "functions": [{"memory": [{"start": "0x100001"}]}]}]}})",
     "eisa.slots[0].functions[0].memory[0].start", "multiple of 256"},
    {R"({"eisa": {"slots": [{"slot": 0, "functions": [{"memory": [{"size_kb": 65537}]}]}]}})",
     "eisa.slots[0].functions[0].memory[0].size_kb", "65537 is too large: must be at most 65536"},
    {R"({"eisa": {"slots": [{"slot": 0, "functions": [{"memory": []}]}]}})",
     "eisa.slots[0].functions[0].memory", "1 to 9"},
    {R"({"eisa": {"slots": [{"slot": 0, "functions": [{"raw_hex": "00"}]}]}})",
     "eisa.slots[0].functions[0].raw_hex", "320"},
    {R"({"eisa": {"slots": [{"slot": 0, "functions": [{"raw_hex": "00", "type": "CPU"}]}]}})",
     "eisa.slots[0].functions[0].type", "raw_hex"},
    {kLongSit.c_str(), "rom.system_info[0].hex", "at most 255"},
    {R"({"utilisation": {"samples": [[1, 2]]}})", "utilisation.samples[0]", "[a, b, c]"},
    {R"({"registry": "[HKEY_LOCAL_MACHINE\\X]"})", "registry", "must begin"},
    {R"({"files": {"C:\\X": {"directory": true, "text": "a"}}})", R"(files["C:\\X"].text)", "directory"},
    {R"({"system": {"shutdown_privilege": 1}})", "system.shutdown_privilege", "true or false"},
    {R"({"event_logs": {"reachable": "CONSOLE1"}})", "event_logs.reachable", "must be a list"},
    {R"({"faults": [{"ioctl": "0x000720DA"}]})", "faults[0]", "status"},
    {R"({"faults": [{"ioctl": "HLTH_NOTHING", "status": 1}]})", "faults[0].ioctl", "not a decimal"},
    {R"({"faults": [{"ioctl": 1, "open": "x", "status": 1}]})", "faults[0]", "exactly one"},
    {R"({"faults": [{"registry": "rename", "path": "X", "status": 5}]})", "faults[0].registry",
     "registry operation"},
    {R"({"faults": [{"registry": "set", "status": 5}]})", "faults[0]", "key path"},
    {R"({"faults": [{"alloc": 0}]})", "faults[0].alloc", "from 1"},
    {R"({"faults": [{"alloc": 2, "status": 8}]})", "faults[0].status", "no status"},
    // Numbers too large for their field, however they are written.
    {R"({"system": {"shutdown_error": 4294967296}})", "system.shutdown_error", "4294967296 is too large: must be at most 4294967295"},
    {R"({"system": {"shutdown_error": "0x100000000"}})", "system.shutdown_error", "4294967296 is too large: must be at most 4294967295"},
    {R"({"system": {"shutdown_error": 99999999999999999999999}})", "system.shutdown_error", "is too large: must be at most 4294967295"},
    {R"({"system": {"shutdown_error": "99999999999999999999999"}})", "system.shutdown_error", "is too large: must be at most 4294967295"},
    // A key given twice, wherever it stands: the reader would keep only one.
    {R"({"name": "a", "name": "b"})", "name", "is given twice in the same object"},
    {R"({"rom": {"date": "06/26/92", "version_letter": "E", "date": "01/01/93"}})", "rom.date", "given twice"},
    {R"({"eisa": {"slots": [{"slot": 0}, {"slot": 1, "id": "ABC1234", "id": "ABC1235"}]}})", "eisa.slots[1].id", "given twice"},
    {R"({"ports": {"0xC94": {"latch": 1}, "0xC94": {"latch": 2}}})", "ports.0xC94", "given twice"},
    {R"({"files": {"C:\\A": {"text": "a"}, "C:\\A": {"text": "b"}}})", R"(files["C:\\A"])", "given twice"},
    {R"({"utilisation": {"samples": [[1, 2, 3], [4, 5, 6]], "counter": 1, "counter": 2}})", "utilisation.counter", "given twice"},
};

// Runs the whole table through ParseMachine and checks three things for an entry: no machine comes
// back, the error has the exact file and field, and the message holds the expected piece.
TEST(MachineFile, BadFilesNameTheFieldAndWhatIsWrong) {
  for (const BadFile& bad : kBadFiles) {
    // Failures inside the loop would all point at the same lines, so the trace adds the text that
    // was being parsed.
    SCOPED_TRACE(bad.json);
    // A fresh error for each text: with a shared one, a field or message left from the entry
    // before could satisfy the checks.
    machine::LoadError error;
    EXPECT_EQ(machine::ParseMachine(bad.json, "bad.json", &error), nullptr);
    EXPECT_EQ(error.file, "bad.json");
    EXPECT_EQ(error.field, bad.field);
    EXPECT_NE(error.message.find(bad.says), std::string::npos) << error.message;
    // Describe() joins file, field and message with ": ". The expected value is built from
    // error.message itself, so this pins the layout and leaves the wording to the check above.
    EXPECT_EQ(error.Describe(), std::string("bad.json: ") + bad.field + ": " + error.message);
  }
}

// Covers refusals that belong to no field. The field is then empty and Describe() drops that part,
// giving "file: message" without a doubled colon.
TEST(MachineFile, SyntaxErrorsAndUnreadableFiles) {
  machine::LoadError error;
  EXPECT_EQ(machine::ParseMachine("{\"name\": \n}", "broken.json", &error), nullptr);
  EXPECT_EQ(error.field, "");
  EXPECT_NE(error.message.find("not valid JSON"), std::string::npos);
  EXPECT_NE(error.message.find("line 2"), std::string::npos) << error.message;
  EXPECT_EQ(error.Describe(), "broken.json: " + error.message);
  // A number past what a double holds is told with the place where it starts.
  EXPECT_EQ(machine::ParseMachine("{\n  \"name\": \"a\",\n  \"x\":   1234e999}", "huge.json", &error), nullptr);
  // The column is that of the number's first digit: on the third line two blanks, "x" in columns 3
  // to 5, the colon in 6 and three blanks put 1234e999 at column 10.
  EXPECT_EQ(error.message, "not valid JSON: parse error at line 3, column 10: number overflow parsing '1234e999'");

  // Loading by path reports the path as it was passed in as the file, and ends the message with
  // the system's own text for the error.
  EXPECT_EQ(machine::LoadMachineFile("no-such-dir/none.json", &error), nullptr);
  EXPECT_EQ(error.file, "no-such-dir/none.json");
  EXPECT_EQ(error.message, "cannot be read: No such file or directory");
  // On Linux a directory can be opened for reading and fails only when it is read, so this reaches
  // a different failure from the missing file above. Both must come out as "cannot be read".
  EXPECT_EQ(machine::LoadMachineFile("/", &error), nullptr);
  EXPECT_EQ(error.message, "cannot be read: Is a directory");
}

// Text from outside is read within limits: a size cap, a depth cap, NUL
// bytes and ill-formed UTF-8 named as such, each with where it is.
std::string Nested(size_t depth, const std::string& open, const std::string& close) {
  // The "0" in the middle gives the innermost level a value: Nested(2, "[", "]") is "[[0]]". An
  // opening piece that ends in a key, such as {"slots": , needs it to be well formed.
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += open;
  out += "0";
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Builds the repeated tail of an expected path; zero times gives an empty string.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MachineFile, TextBeyondTheLimitsIsRefusedWithWhereAndWhichLimit) {
  // The lengths below follow this constant, but the expected messages spell out 32, so a change of
  // the limit has to be made in those texts too.
  const size_t limit = machine::detail::kMaxJsonDepth;
  // The enclosing object is itself a level, so limit lists inside it make limit + 1. With a limit
  // of 32, the list that goes too far is the 32nd, and its path is physical_memory followed by 31
  // times [0].
  const std::string deepLists = "{\"physical_memory\": " + Nested(limit, "[", "]") + "}";
  const std::string deepObjects = "{\"eisa\": " + Nested(limit, "{\"slots\": ", "}") + "}";
  const std::string withNul = std::string("{\"name\":\n\n  \"a") + '\0' + "b\"}";
  struct Case {
    std::string text;
    std::string field;
    std::string says;
  } const cases[] = {
      // One level past the limit: the path of the list or object that would open.
      {deepLists, "physical_memory" + Repeat("[0]", limit - 1), "more than 32 levels deep, the limit"},
      {deepObjects, "eisa" + Repeat(".slots", limit - 1), "more than 32 levels deep, the limit"},
      {"{\"faults\": [{}, {}, " + Nested(limit, "[", "]") + "]}", "faults[2]" + Repeat("[0]", limit - 2),
       "levels deep"},
      // The parser would take a NUL for the end of the text.
      {std::string("\0{}", 3), "", "holds a NUL byte at line 1, column 1"},
      {withNul, "", "holds a NUL byte at line 3, column 5"},
      // Ill-formed UTF-8 in a string, shown as escapes, never as raw bytes.
      {"{\"name\": \"\xff\"}", "", "ill-formed UTF-8 byte; last read: '\"\\xff'"},
      {"{\"name\": \"\xc0\x80\"}", "", "ill-formed UTF-8"},       // an overlong NUL
      {"{\"name\": \"\xed\xa0\x80\"}", "", "ill-formed UTF-8"},   // a UTF-16 surrogate
      {"{\"name\": \"\xe2\x82\"}", "", "ill-formed UTF-8"},       // a sequence cut short
      {"{\"name\": \"\xf4\x90\x80\x80\"}", "", "ill-formed UTF-8"},  // past U+10FFFF
      {"{\"name\" \xe2\x82\xac: 1}", "", "not valid JSON"},        // outside a string
      {"{\"name\": \"a\x01\"}", "", "control character U+0001"},
  };
  // The texts go in as std::string with their full length, which the cases holding a NUL byte
  // depend on.
  for (const Case& c : cases) {
    // The trace is made from the expectations and not from the text, which may hold NUL or
    // ill-formed bytes and would garble the test output.
    SCOPED_TRACE(c.field + " / " + c.says);
    machine::LoadError error;
    EXPECT_EQ(machine::ParseMachine(c.text, "limits.json", &error), nullptr);
    EXPECT_EQ(error.field, c.field);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    // The message must be printable ASCII throughout. A raw byte from 0x80 up fails the test
    // whether char is signed (it is then negative) or unsigned (above 0x7F), and line breaks and
    // control characters fail as well.
    for (const char ch : error.message) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << error.message;
  }
  // At the limit itself the text parses.
  EXPECT_NO_THROW(machine::detail::ParseStrictJson(Nested(limit, "[", "]")));
  // There is no enclosing object here, so limit openings are exactly limit levels. The repeated
  // key "a" is no duplicate, since it occurs once in each object.
  EXPECT_NO_THROW(machine::detail::ParseStrictJson(Nested(limit, "{\"a\": ", "}")));
  // Well-formed UTF-8 of every length passes.
  sim::ScopedWorld world;
  machine::LoadError error;
  // The name holds sequences of two, three and four bytes, in that order, the counterpart to the
  // ill-formed ones above.
  EXPECT_NE(machine::ParseMachine("{\"name\": \"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbb\"}", "utf8.json", &error),
            nullptr)
      << error.Describe();
}

// The parser's complaint quotes the token it read, which can be as long as the
// text: a long one is cut to its start, with where and why, and its end.
TEST(MachineFile, AComplaintAboutALongTokenShowsItsStartAndEnd) {
  // Far longer than any message should be, so a token quoted in full breaks the size bound at the
  // end of the loop. The repeated digit makes it easy to see which part of the token was kept.
  const std::string many(100000, '7');
  // The expected columns follow from the texts: ten characters come before the sevens in {"name":
  // ", so what follows 100000 of them is at column 100011. A bad byte right after the quote is at
  // 11, and there reading stops before the sevens, so the quoted token is short.
  struct Case {
    std::string text;
    std::string start;  // the complaint begins so
    std::string end;    // and ends so
  } const cases[] = {
      {"{\"name\": \"" + many + "\x01\"}",
       "not valid JSON: parse error at line 1, column 100011: syntax error while parsing value - invalid string: "
       "control character U+0001 (SOH)",
       "777<U+0001>'"},
      {"{\"name\": \"" + many, "not valid JSON: parse error at line 1, column 100011:", "777'"},
      {"{\"name\": 1" + many + "}", "not valid JSON: parse error at line 1, column 10: number overflow parsing '1777",
       "777'"},
      {"{\"name\": \"\xff" + many + "\xfe\"}", "not valid JSON: parse error at line 1, column 11:",
       "ill-formed UTF-8 byte; last read: '\"\\xff'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    machine::LoadError error;
    EXPECT_EQ(machine::ParseMachine(c.text, "long.json", &error), nullptr);
    EXPECT_TRUE(error.message.starts_with(c.start)) << error.message;
    EXPECT_TRUE(error.message.ends_with(c.end)) << error.message;
    // The bound covers the whole message, explanation and both kept ends of the token included,
    // for tokens of about 100000 characters.
    EXPECT_LT(error.message.size(), 400u) << error.message;
  }
}

TEST(MachineFile, TheSizeLimitHoldsForTextAndFiles) {
  sim::ScopedWorld world;
  machine::LoadError error;
  // Exactly at the limit (a valid machine padded with blanks), then one byte more.
  std::string atLimit = R"({"name": "padded"})";
  // Blanks after the closing brace are allowed in JSON, so padding changes the size and nothing
  // else. The string is reused below as the content of the file.
  atLimit.resize(machine::kMaxMachineFileBytes, ' ');
  EXPECT_NE(machine::ParseMachine(atLimit, "at-limit.json", &error), nullptr) << error.Describe();
  // The extra blank goes into a temporary, so atLimit keeps its exact size. The text is still
  // valid JSON, which leaves its length as the sole reason for refusal.
  EXPECT_EQ(machine::ParseMachine(atLimit + " ", "over.json", &error), nullptr);
  EXPECT_EQ(error.Describe(), "over.json: is larger than the 4 MiB (4194304 bytes) a machine file may have");

  // A device that never ends is read only up to the limit.
  EXPECT_EQ(machine::LoadMachineFile("/dev/zero", &error), nullptr);
  // The content is all NUL bytes, yet the size is what is reported: the length is judged before
  // the content is looked at.
  EXPECT_EQ(error.Describe(), "/dev/zero: is larger than the 4 MiB (4194304 bytes) a machine file may have");
  const std::string path = ::testing::TempDir() + "machine_parse_limit.json";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded. A named stream could still hold part of the text in its buffer.
  std::ofstream(path, std::ios::binary) << atLimit;
  EXPECT_NE(machine::LoadMachineFile(path, &error), nullptr) << error.Describe();
  // Append mode keeps the padded text and adds one byte to it; without it the file would be cut
  // down to a single blank.
  std::ofstream(path, std::ios::binary | std::ios::app) << " ";
  EXPECT_EQ(machine::LoadMachineFile(path, &error), nullptr);
  EXPECT_EQ(error.message, "is larger than the 4 MiB (4194304 bytes) a machine file may have");
  std::remove(path.c_str());
}

// Parse time grows with the size of the text, not with its square: four
// times the entries take about four times as long (the median of five runs
// each, against a bound that a quadratic parse, sixteen times, exceeds).
TEST(MachineFile, ParseTimeIsLinearInTheSize) {
  using Clock = std::chrono::steady_clock;
  // Builds a list of small, equally shaped entries, so the length of the text grows in step with
  // their number. The addresses are written as decimal strings four apart: 1048576, 1048580 and so
  // on.
  const auto text = [](size_t entries) {
    std::string out = R"({"physical_memory": [)";
    for (size_t i = 0; i < entries; ++i)
      out += (i ? ", " : "") + std::string(R"({"address": ")") + std::to_string(0x100000 + 4 * i) +
             R"(", "hex": "01 02 03 04"})";
    return out + "]}";
  };
  // Returns the third of five sorted times, so up to two runs disturbed by other load on the
  // machine do not move the result.
  const auto median = [](const std::string& json) {
    std::vector<double> seconds;
    for (int run = 0; run < 5; ++run) {
      const auto start = Clock::now();
      const nlohmann::json parsed = machine::detail::ParseStrictJson(json);
      // The time is taken before parsed is checked or destroyed, so freeing the tree is not
      // counted.
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      EXPECT_TRUE(parsed.is_object());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[2];
  };
  const std::string small = text(20000), large = text(80000);
  // An entry takes about 46 characters with its separator, so 80000 of them make roughly 3.7
  // million, just under the 4194304 allowed. Raising the counts or lengthening an entry can push
  // the text past what a machine file may hold.
  ASSERT_LT(large.size(), machine::kMaxMachineFileBytes);
  const double ratio = median(large) / median(small);
  RecordProperty("ratio", std::to_string(ratio));
  // Linear growth gives about 4 and quadratic about 16, so 9 leaves room for noise on either side.
  // The ratio, not the seconds, is checked, which makes the test independent of how fast the
  // machine is.
  EXPECT_LT(ratio, 9.0) << "four times the entries took " << ratio << " times as long";
}

TEST(MachineFile, LoadsFromAFileByPath) {
  const std::string path = ::testing::TempDir() + "machine_parse_test.json";
  std::ofstream(path) << R"({"name": "from a file", "cmos": {"registers": {"0x10": 64}}})";
  machine::LoadError error;
  const auto m = machine::LoadMachineFile(path, &error);
  // Removed before the assertion, which would leave the test at once on failure and the file
  // behind.
  std::remove(path.c_str());
  ASSERT_NE(m, nullptr) << error.Describe();
  EXPECT_EQ(m->Name(), "from a file");
}

// Numbers as JSON numbers, decimal strings and 0x hex strings; hex with
// blanks between the pairs; comments at every level ignored.
TEST(MachineFile, NumberAndHexFormsAndComments) {
  sim::ScopedWorld world;
  // In the raw string \t is a backslash and a t, which the JSON parser turns into a tab, so the
  // hex text is tried with single blanks, a double blank and a tab. The register keys mix forms as
  // well: "16", "0x11", "18" and "0X13" are the neighbours 16 to 19. The ignored comments hold a
  // text, a number and an object, so their type does not matter either.
  const auto m = Build(R"({
    "comment": "top",
    "name": "forms",
    "clock": {"comment": "c", "start": "1995-03-15T13:00:00"},
    "cmos": {"comment": "c", "hex": "0A 0b  0C\t0d",
             "registers": {"comment": 1, "16": 64, "0x11": "65", "18": "0x42", "0X13": "0X43"}},
    "firmware_variables": {"comment": {"hex": "00"}, "ZTHA": {"comment": "c", "hex": "DE ad"},
                           "ZTHB": {"text": "x y"}},
    "eisa": {"comment": "c", "slots": [{"comment": "c", "slot": 0,
             "functions": [{"comment": "c", "memory": [{"comment": "c", "size_kb": 1}]}]}]}
  })");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ClockStart(), "1995-03-15T13:00:00");
  const auto state = m->ExportState();
  // The export writes two lower-case digits per register without blanks, so the first four
  // registers are the first eight characters, whatever case the file used.
  EXPECT_EQ(state["cmos"].get<std::string>().substr(0, 8), "0a0b0c0d");
  // Register 16 starts at character 2 * 16 = 32. The values 64, "65", "0x42" and "0X43" are 0x40
  // to 0x43, so four number forms yield one unbroken run.
  EXPECT_EQ(state["cmos"].get<std::string>().substr(32, 8), "40414243");
  const auto& vars = state["firmware_variables"];
  EXPECT_EQ(vars.size(), 2u);  // "comment" is not a variable
  EXPECT_EQ(vars["ZTHA"], "dead");
  // A variable given as text is exported as the hex of its characters, 78 20 79 for "x y", with no
  // terminating NUL added.
  EXPECT_EQ(vars["ZTHB"], "782079");
}

TEST(MachineFile, AbsentSectionsMeanAbsentHardware) {
  sim::ScopedWorld world;
  // An empty object is a valid machine: no section is required, and what is left out gets the
  // values checked below.
  const auto m = Build("{}");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Name(), "");
  EXPECT_FALSE(m->EisaConfiguration().has_value());
  const auto state = m->ExportState();
  // 256 digits stand for 128 registers, all zero, so the export has its full length even when no
  // CMOS section was given.
  EXPECT_EQ(state["cmos"], std::string(256, '0'));
  EXPECT_TRUE(state["firmware_variables"].empty());
  // A log that is not described is still exported, with no slots, rather than being left out of
  // the state.
  EXPECT_EQ(state["error_logs"]["critical"]["slots"], 0);
  EXPECT_EQ(state["asr_enabled"], false);
}

TEST(MachineFile, TheDefaultMachineParses) {
  const std::string& text = machine::DefaultMachineText();
  ASSERT_FALSE(text.empty());
  // Nothing may stand before the opening brace, neither a blank nor a byte order mark.
  EXPECT_EQ(text.front(), '{');
  // Parsed here with the JSON library directly, so a look at the raw text does not depend on the
  // machine reader, which ignores the comment being checked for.
  const auto root = nlohmann::json::parse(text);
  EXPECT_TRUE(root.contains("comment"));
  sim::ScopedWorld world;
  const auto m = Build(text);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->Name().empty());
}

}  // namespace
