#include "host/script.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

#include "health/set_table.h"
#include "health/subservice.h"
#include "machine/bounded_read.h"
#include "machine/json_text.h"

namespace mvxhost {
namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr uint32_t kUint32Max = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kUint16Max = std::numeric_limits<uint16_t>::max();
// An instance longer than this is not an object-identifier suffix anyone sends.
constexpr size_t kMaxSubIds = 128;
// What the size limit's complaint calls a script.
constexpr char kScriptKind[] = "a script";

// The verbs, their forms and what they do: the one table behind the parser's
// dispatch and the `help` text.
struct VerbInfo {
  // Compared exactly, so verbs are case-sensitive.
  const char* word;
  Verb verb;
  uint32_t control;  // the SubServiceControl command of the named controls, else 0
  // Shown after "usage: " when the argument count is wrong, and as the left column of the command
  // summary.
  const char* usage;
  const char* summary;
};

constexpr VerbInfo kVerbs[] = {
    {"start", Verb::Control, mvx::kCmdStart, "start", "SubServiceControl with 1"},
    {"continue", Verb::Control, mvx::kCmdContinue, "continue", "SubServiceControl with 2"},
    {"pause", Verb::Control, mvx::kCmdPause, "pause", "SubServiceControl with 3"},
    {"stop", Verb::Control, mvx::kCmdStop, "stop", "SubServiceControl with 4"},
    {"interrogate", Verb::Control, mvx::kCmdInterrogate, "interrogate", "SubServiceControl with 5"},
    {"control", Verb::Control, 0, "control N", "SubServiceControl with N (any 32-bit value)"},
    {"set", Verb::Set, 0, "set TYPE VALUE [INSTANCE]",
     "SubServiceSetData; TYPE is a number or a name (help set lists them); VALUE is int:N, str:TEXT, "
     "str:\"TEXT\", hex:BYTES or type:T; INSTANCE is dotted sub-identifiers such as 2.201"},
    {"event", Verb::Event, 0, "event [corr=N] [fans=N] [temp=N] [ftps=N] [crit=N]",
     "the driver completes the pending wait request with this health event (queued when none is pending)"},
    {"log", Verb::Log, 0, "log critical|corrected SLOT HEX [head]",
     "the firmware stores the 8 bytes HEX in SLOT of that log; with head, the log's head becomes SLOT"},
    {"ev", Verb::Ev, 0, "ev NAME hex:BYTES|text:TEXT|absent", "sets or removes a firmware variable"},
    {"fault", Verb::Fault, 0, "fault JSON", "adds one fault, in the form of the machine file's faults entries"},
    {"advance", Verb::Advance, 0, "advance MS", "moves virtual time forward"},
    {"settle", Verb::Settle, 0, "settle", "waits until every agent thread is blocked (as after every command)"},
    {"show", Verb::Show, 0, "show [--json] [KEY]",
     "the store, or one key of it, decoded record by record; with --json as one JSON document"},
    {"dump", Verb::Dump, 0, "dump [--json] [KEY]", "the same values as raw hex with offsets"},
    {"events", Verb::Events, 0, "events", "the event log entries so far, decoded, with message texts"},
    {"machine", Verb::Machine, 0, "machine", "the simulated machine's state (as export-machine)"},
    {"reboot", Verb::Reboot, 0, "reboot",
     "stops the agent if running, unloads it, power-cycles the world and the machine, loads it again"},
    {"export-store", Verb::ExportStore, 0, "export-store [--json] FILE",
     "writes the store as .reg text now; with --json decoded, as show --json"},
    {"export-events", Verb::ExportEvents, 0, "export-events FILE", "writes the event log as JSON lines now"},
    {"export-machine", Verb::ExportMachine, 0, "export-machine FILE", "writes the machine's state as JSON now"},
    {"expect", Verb::Expect, 0,
     "expect result N | value KEY VALUE FIELD=WORD... | event CODE | absent KEY",
     "checks the last agent result, fields of a stored record (by word, text or number), that an event of "
     "CODE (or its name) was logged, or that KEY does not exist; fails the run when it does not hold"},
    {"help", Verb::Help, 0, "help [COMMAND|set]",
     "this list; help COMMAND the form of one command and what it does; help set lists the SET types"},
    {"quit", Verb::Quit, 0, "quit", "ends the run"},
};

const VerbInfo* FindVerb(std::string_view word) {
  for (const VerbInfo& v : kVerbs)
    if (word == v.word) return &v;
  return nullptr;
}

// Returns the first row of the verb, so for Verb::Control it cannot tell which control word was
// typed. The last line only guarantees a valid reference for a verb without a row.
const VerbInfo& InfoOf(Verb verb) {
  for (const VerbInfo& v : kVerbs)
    if (v.verb == verb) return v;
  return kVerbs[0];
}

// Counting '\r' as blank lets scripts with CRLF line ends parse like any other.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the same characters and lives no longer than they do.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Serves decimal input too: ParseUnsigned refuses a digit that is not below its base.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case digits per byte, high half first: 0x0A 0xFF gives "0aff". No bytes give an empty
// string.
std::string HexText(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// A failure inside one line's parse; the message is what the user reads.
struct LineError {
  // Must not be empty: ParseScript tells a failed line from a blank one by the message alone.
  std::string message;
};

// Splits the arguments into raw tokens at blanks outside double quotes.
// Quotes and escapes stay in the tokens; the field parsers read them.
std::vector<std::string_view> Tokens(std::string_view rest) {
  // The tokens are views into rest, which must outlive them. Quotes may open in mid-token, so
  // FIELD="two words" stays one token.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    if (i == rest.size()) break;
    const size_t start = i;
    bool quoted = false;
    while (i < rest.size() && (quoted || !IsBlank(rest[i]))) {
      if (rest[i] == '"') {
        // A quote toggles the state instead of ending the token; only a blank outside quotes ends
        // it. CommandsAsScript follows the same quoting rules, and the two must stay in step.
        quoted = !quoted;
      } else if (quoted && rest[i] == '\\' && i + 1 < rest.size()) {
        // As a result a quoted path that ends in a backslash must double it, or the closing quote
        // counts as escaped and the text as unterminated.
        ++i;  // the escaped character never ends the quote
      }
      ++i;
    }
    if (quoted) throw LineError{"unterminated quoted text: " + std::string(rest.substr(start))};
    out.push_back(rest.substr(start, i - start));
  }
  return out;
}

// A text field: one word without quotes, or a double-quoted text filling the
// whole field, in which \" and \\ stand for " and \ (any other backslash is
// itself, so that key paths need no doubling).
std::string ParseText(std::string_view raw, const std::string& what) {
  // An empty field comes back as an empty string without an error; callers that need a name test
  // for that themselves.
  if (raw.empty() || raw.front() != '"') {
    if (raw.find('"') != std::string_view::npos)
      throw LineError{what + ": a quote may only open a text: " + std::string(raw)};
    return std::string(raw);
  }
  std::string out;
  size_t i = 1;
  for (; i < raw.size() && raw[i] != '"'; ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // Steps over the backslash only before a quote or another backslash, so the line below appends
    // the escaped character; otherwise it appends the backslash itself. The field "a\"b\c" yields
    // a"b\c.
    if (i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) ++i;
    out += raw[i];
  }
  // Possible even though Tokens balanced the quotes, since the cut at '=' can fall inside them:
  // F"x="y leaves "y with no closing quote.
  if (i >= raw.size()) throw LineError{what + ": unterminated quoted text: " + std::string(raw)};
  // i stands on the closing quote, which must be the last character of the field.
  if (i + 1 != raw.size())
    throw LineError{what + ": text after the closing quote: " + std::string(raw)};
  return out;
}

// Hex digit pairs; in a quoted field, blanks may stand between the pairs.
std::vector<uint8_t> ParseHex(std::string_view raw, const std::string& what) {
  const bool quoted = !raw.empty() && raw.front() == '"';
  const std::string text = quoted ? ParseText(raw, what) : std::string(raw);
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < text.size()) {
    if (quoted && IsBlank(text[i])) {
      ++i;
      continue;
    }
    // Comes before the digits are read, so text[i + 1] is inside the string. It refuses an odd
    // digit at the end and a pair split by a blank, such as "0 1".
    if (i + 1 == text.size() || IsBlank(text[i + 1]))
      throw LineError{what + ": hex digits come in pairs: " + text};
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0)
      throw LineError{what + ": not a hex digit: '" + std::string(1, text[hi < 0 ? i : i + 1]) + "'"};
    // The first digit is the high half: "4d" is 4*16+13 = 77.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

// "WHAT: RAW is not KIND from BOUNDS", or "WHAT: the number is missing
// (BOUNDS)".
[[noreturn]] void NotANumber(std::string_view raw, const std::string& what, const char* kind,
                             const std::string& bounds) {
  // Covers forms whose number was left out, such as int: or corr= with nothing behind. Since this
  // function does not return, its callers may dereference their optional right after the call.
  if (raw.empty()) throw LineError{what + ": the number is missing (" + bounds + ")"};
  throw LineError{what + ": " + std::string(raw) + " is not " + kind + " from " + bounds};
}

// The throwing form of ParseUnsigned: whatever it returns is at most max, so callers can narrow
// the result to a type that holds max.
uint64_t Unsigned(std::string_view raw, uint64_t max, const std::string& what) {
  const std::optional<uint64_t> n = ParseUnsigned(raw, max);
  if (!n) NotANumber(raw, what, "a number", "0 to " + std::to_string(max));
  return *n;
}

// A 32-bit value written as a signed decimal or as its unsigned pattern.
uint32_t Word32(std::string_view raw, const std::string& what) {
  const std::optional<int64_t> n = ParseSigned(raw, kInt32Min, kUint32Max);
  if (!n) NotANumber(raw, what, "a 32-bit number", std::to_string(kInt32Min) + " to " + std::to_string(kUint32Max));
  // The cast keeps the low 32 bits, so -1 and 4294967295 both become 0xFFFFFFFF.
  return static_cast<uint32_t>(*n);
}

// Both bounds are inclusive. A verb without arguments gets its own message, because its usage text
// would be the bare word.
void NeedCount(const std::vector<std::string_view>& args, size_t min, size_t max, const VerbInfo& info) {
  if (args.size() >= min && args.size() <= max) return;
  if (max == 0) throw LineError{std::string(info.word) + " takes no arguments"};
  throw LineError{std::string("usage: ") + info.usage};
}

// Splits at the dots: "2.201" gives {2, 201}. The order is kept and the list is never empty on
// return.
std::vector<uint32_t> ParseInstance(std::string_view raw) {
  std::vector<uint32_t> out;
  size_t start = 0;
  while (true) {
    const size_t dot = raw.find('.', start);
    // Without a further dot the count is npos, which takes everything to the end.
    const std::string_view part = raw.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches a leading, doubled or trailing dot: "2." still goes round once more with an empty
    // part.
    if (part.empty())
      throw LineError{"set: instance: empty sub-identifier in " + std::string(raw)};
    out.push_back(static_cast<uint32_t>(Unsigned(part, kUint32Max, "set: instance")));
    // Tested after the push, so 128 sub-identifiers pass and the 129th is refused.
    if (out.size() > kMaxSubIds)
      throw LineError{"set: instance: more than " + std::to_string(kMaxSubIds) + " sub-identifiers"};
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// The prefix of the value fixes form and tag together; the type is not consulted, so a value that
// does not suit its type can be sent on purpose to see the agent's answer.
void ParseSet(const std::vector<std::string_view>& args, Command* c) {
  NeedCount(args, 2, 3, InfoOf(Verb::Set));
  SetSpec& s = c->set;
  // A type by number (any, as the agent's callers may send any) or by its
  // name in the SET table.
  const std::string_view type = args[0];
  // A leading '-' goes to the number parser as well, so -1 is reported as out of range and not as
  // an unknown name.
  if (!type.empty() && ((type.front() >= '0' && type.front() <= '9') || type.front() == '-')) {
    s.type = static_cast<uint32_t>(Unsigned(type, kUint32Max, "set: type"));
  } else if (const mvx::SetType* known = mvx::FindSetType(type)) {
    s.type = known->number;
  } else {
    throw LineError{"set: no SET type is named " + std::string(type) + " (help set lists them)"};
  }
  const std::string_view v = args[1];
  if (v.starts_with("int:")) {
    s.form = ValueForm::Integer;
    s.tag = mvx::kAsnInteger;
    // Word32 accepts the unsigned pattern too, so int:4294967295 is stored as -1.
    s.integer = static_cast<int32_t>(Word32(v.substr(4), "set: int"));
  } else if (v.starts_with("str:")) {
    s.form = ValueForm::Octets;
    s.tag = mvx::kAsnOctetString;
    const std::string text = ParseText(v.substr(4), "set: str");
    // Only the characters themselves are copied, without a terminating NUL.
    s.octets.assign(text.begin(), text.end());
  } else if (v.starts_with("hex:")) {
    s.form = ValueForm::Octets;
    s.tag = mvx::kAsnOctetString;
    s.octets = ParseHex(v.substr(4), "set: hex");
  } else if (v.starts_with("type:")) {
    // A tag from 0 to 255 with no value behind it; Describe shows it as "empty".
    s.form = ValueForm::TagOnly;
    s.tag = static_cast<uint8_t>(Unsigned(v.substr(5), 0xFF, "set: type"));
  } else {
    throw LineError{"set: the value is int:N, str:TEXT, hex:BYTES or type:T, not " + std::string(v)};
  }
  // Without a third argument the instance list is left as it was, and Describe prints an empty one
  // as "none".
  if (args.size() == 3) s.instance = ParseInstance(args[2]);
}

// There is no count check: a bare "event" is valid, and fields that are not named keep the values
// the Command came with. The order of the pairs is free.
void ParseEvent(const std::vector<std::string_view>& args, Command* c) {
  struct Field {
    const char* key;
    uint16_t mvx::HealthEventRecord::*member;
  };
  // Pointers to members let one loop fill whichever field the key names; a new field needs a row
  // here and its place in Describe.
  static constexpr Field kFields[] = {
      {"corr", &mvx::HealthEventRecord::corrErrCount},   {"fans", &mvx::HealthEventRecord::fanFailMask},
      {"temp", &mvx::HealthEventRecord::tempCondition},  {"ftps", &mvx::HealthEventRecord::ftpsCondition},
      {"crit", &mvx::HealthEventRecord::critErrCount},
  };
  bool seen[std::size(kFields)] = {};
  for (std::string_view arg : args) {
    const size_t eq = arg.find('=');
    const std::string_view key = arg.substr(0, eq);
    size_t f = 0;
    while (f < std::size(kFields) && key != kFields[f].key) ++f;
    // Without an '=' the key is the whole argument, so that is tested here too; "corr" alone is
    // refused although the name is known.
    if (eq == std::string_view::npos || f == std::size(kFields))
      throw LineError{"event: not one of corr=N fans=N temp=N ftps=N crit=N: " + std::string(arg)};
    if (seen[f]) throw LineError{"event: " + std::string(key) + " given twice"};
    seen[f] = true;
    // The bound is the field's own maximum, so the cast loses nothing.
    c->event.*kFields[f].member =
        static_cast<uint16_t>(Unsigned(arg.substr(eq + 1), kUint16Max, "event: " + std::string(key)));
  }
}

void ParseLog(const std::vector<std::string_view>& args, Command* c) {
  NeedCount(args, 3, 4, InfoOf(Verb::Log));
  if (args[0] == "critical") {
    c->log = mvx::kLogCritical;
  } else if (args[0] == "corrected") {
    c->log = mvx::kLogCorrected;
  } else {
    throw LineError{"log: the log is critical or corrected, not " + std::string(args[0])};
  }
  // Any 32-bit slot passes here; whether the log has such a slot is not checked in this parser.
  c->slot = static_cast<uint32_t>(Unsigned(args[1], kUint32Max, "log: slot"));
  const std::vector<uint8_t> bytes = ParseHex(args[2], "log: entry");
  // The exact size must hold before the copy, because entry has a fixed length and would otherwise
  // be overrun or partly filled.
  if (bytes.size() != c->entry.size())
    throw LineError{"log: an entry is " + std::to_string(c->entry.size()) + " bytes, not " +
                    std::to_string(bytes.size())};
  std::copy(bytes.begin(), bytes.end(), c->entry.begin());
  if (args.size() == 4) {
    if (args[3] != "head") throw LineError{"log: the last word may only be head, not " + std::string(args[3])};
    c->makeHead = true;
  }
}

void ParseEv(const std::vector<std::string_view>& args, Command* c) {
  NeedCount(args, 2, 2, InfoOf(Verb::Ev));
  c->name = ParseText(args[0], "ev: name");
  if (c->name.empty()) throw LineError{"ev: the variable name is empty"};
  const std::string_view v = args[1];
  if (v == "absent") {
    // An empty optional means "remove the variable", as opposed to one that holds bytes.
    c->variable.reset();
    return;
  }
  if (v.starts_with("hex:")) {
    c->variable = ParseHex(v.substr(4), "ev: hex");
  } else if (v.starts_with("text:")) {
    const std::string text = ParseText(v.substr(5), "ev: text");
    c->variable = std::vector<uint8_t>(text.begin(), text.end());
  } else {
    throw LineError{"ev: the value is hex:BYTES, text:TEXT or absent, not " + std::string(v)};
  }
  // Applies to hex: and text: with nothing behind them, so a set variable is never confused with a
  // removed one.
  if (c->variable->empty())
    throw LineError{"ev: a firmware variable holds at least one byte (absent removes it)"};
}

void ParseFault(std::string_view rest, Command* c) {
  if (rest.empty()) throw LineError{std::string("usage: ") + InfoOf(Verb::Fault).usage};
  try {
    // As strictly as a machine file: a key given twice or text nested past
    // the limit stops the script before it runs.
    c->fault = machine::detail::ParseStrictJson(rest);
  } catch (const machine::detail::FieldError& e) {
    throw LineError{e.field.empty() ? "fault: " + e.message
                                    : machine::detail::SubPath("faults", e.field) + ": " + e.message};
  }
  if (!c->fault.is_object()) throw LineError{"fault: the fault is a JSON object"};
}

// The options of show, dump and export-store: --json only. An argument
// that starts with "--" is an option, never a key (no key's name does).
void TakeJsonOption(std::vector<std::string_view>* args, const VerbInfo& info, Command* c) {
  // Looks at leading arguments only: in "show KEY --json" the option stays behind as a second
  // argument and the count check refuses it. A key in quotes starts with '"' and so is not taken
  // for an option.
  while (!args->empty() && args->front().starts_with("--")) {
    if (args->front() != "--json")
      throw LineError{std::string(info.word) + ": unknown option " + std::string(args->front()) +
                      " (the only option is --json)"};
    if (c->json) throw LineError{std::string(info.word) + ": --json given twice"};
    c->json = true;
    // Removes the option, so the NeedCount that follows counts only the key or file. Call this
    // before it.
    args->erase(args->begin());
  }
}

// Each kind has its own count check and usage text, as the argument counts differ; only the
// members that belong to the kind are filled.
void ParseExpect(const std::vector<std::string_view>& args, Command* c) {
  const VerbInfo& info = InfoOf(Verb::Expect);
  if (args.empty()) throw LineError{std::string("usage: ") + info.usage};
  ExpectCheck& e = c->expect;
  const std::string_view what = args[0];
  if (what == "result") {
    if (args.size() != 2) throw LineError{"usage: expect result N"};
    e.kind = ExpectKind::Result;
    // Read as a 32-bit pattern, so a failure code can be given as a negative number, as
    // hexadecimal or as unsigned decimal.
    e.result = Word32(args[1], "expect result");
  } else if (what == "event") {
    if (args.size() != 2) throw LineError{"usage: expect event CODE (a number or a name such as MVX_BAD_COMMAND)"};
    e.kind = ExpectKind::Event;
    // A leading digit means a code, anything else a name. An empty symbol later marks the numeric
    // case, which is why an empty name is refused below.
    if (!args[1].empty() && args[1].front() >= '0' && args[1].front() <= '9') {
      e.result = static_cast<uint32_t>(Unsigned(args[1], kUint32Max, "expect event"));
    } else {
      e.symbol = ParseText(args[1], "expect event");
      if (e.symbol.empty()) throw LineError{"usage: expect event CODE (a number or a name such as MVX_BAD_COMMAND)"};
    }
  } else if (what == "absent") {
    if (args.size() != 2) throw LineError{"usage: expect absent KEY"};
    e.kind = ExpectKind::Absent;
    e.key = ParseText(args[1], "expect absent: key");
  } else if (what == "value") {
    if (args.size() < 4) throw LineError{"usage: expect value KEY VALUE FIELD=WORD..."};
    e.kind = ExpectKind::Value;
    e.key = ParseText(args[1], "expect value: key");
    e.value = ParseText(args[2], "expect value: value name");
    // The fields begin after "value", the key and the value name; the count check above ensures at
    // least one.
    for (size_t i = 3; i < args.size(); ++i) {
      // Cuts at the first '=', so the expected word may contain more of them; eq == 0 would mean a
      // field without a name.
      const size_t eq = args[i].find('=');
      if (eq == std::string_view::npos || eq == 0)
        throw LineError{"expect value: not FIELD=WORD: " + std::string(args[i])};
      const std::string field(args[i].substr(0, eq));
      e.fields.emplace_back(field, ParseText(args[i].substr(eq + 1), "expect value: " + field));
    }
  } else {
    throw LineError{"expect: result, value, event or absent, not " + std::string(what)};
  }
}

// {2, 201} becomes "2.201", the form ParseInstance reads; an empty list becomes "none".
std::string JoinInstance(const std::vector<uint32_t>& ids) {
  if (ids.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(ids[i]);
  }
  return out;
}

Command ParseCommand(std::string_view text, uint32_t line) {
  Command c;
  c.text = std::string(text);
  c.line = line;
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  const std::string_view word = text.substr(0, end);
  const std::string_view rest = Trim(text.substr(end));
  const VerbInfo* info = FindVerb(word);
  if (info == nullptr) throw LineError{"unknown command: " + std::string(word) + " (help lists them)"};
  c.verb = info->verb;
  if (c.verb == Verb::Fault) {
    ParseFault(rest, &c);
    return c;
  }
  std::vector<std::string_view> args = Tokens(rest);
  switch (c.verb) {
    case Verb::Control:
      if (info->control != 0) {
        NeedCount(args, 0, 0, *info);
        c.control = info->control;
      } else {
        NeedCount(args, 1, 1, *info);
        c.control = Word32(args[0], "control");
      }
      break;
    case Verb::Set:
      ParseSet(args, &c);
      break;
    case Verb::Event:
      ParseEvent(args, &c);
      break;
    case Verb::Log:
      ParseLog(args, &c);
      break;
    case Verb::Ev:
      ParseEv(args, &c);
      break;
    case Verb::Advance:
      NeedCount(args, 1, 1, *info);
      c.ms = Unsigned(args[0], std::numeric_limits<uint32_t>::max() * uint64_t{1000}, "advance");
      break;
    case Verb::Show:
    case Verb::Dump:
      TakeJsonOption(&args, *info, &c);
      NeedCount(args, 0, 1, *info);
      if (!args.empty()) c.name = ParseText(args[0], std::string(info->word) + ": key");
      break;
    case Verb::ExportStore:
      TakeJsonOption(&args, *info, &c);
      [[fallthrough]];
    case Verb::ExportEvents:
    case Verb::ExportMachine:
      NeedCount(args, 1, 1, *info);
      c.name = ParseText(args[0], std::string(info->word) + ": file");
      if (c.name.empty()) throw LineError{std::string(info->word) + ": the file name is empty"};
      break;
    case Verb::Fault:
      break;
    case Verb::Expect:
      ParseExpect(args, &c);
      break;
    case Verb::Help:
      NeedCount(args, 0, 1, *info);
      if (!args.empty() && args[0] != "set") {
        if (FindVerb(args[0]) == nullptr)
          throw LineError{"help: " + std::string(args[0]) + " is no command (help lists them)"};
        c.name = std::string(args[0]);
      }
      c.helpSet = !args.empty() && args[0] == "set";
      break;
    case Verb::Settle:
    case Verb::Events:
    case Verb::Machine:
    case Verb::Reboot:
    case Verb::Quit:
      NeedCount(args, 0, 0, *info);
      break;
  }
  return c;
}

}  // namespace

// Accepts decimal, or hexadecimal after 0x, with no sign, blanks or separators. Input that is
// empty, malformed or above max gives no value; the caller words the message.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
  unsigned base = 10;
  // Needs a digit after the prefix: "0x" alone is taken as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : text) {
    const int d = HexDigit(ch);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // If value exceeds max / base, the product would exceed max, so the multiplication below
    // cannot overflow.
    if (value > max / base) return std::nullopt;
    value *= base;
    // Compares by subtraction, which cannot wrap. With max 255, "256" reaches 250 and 6 is more
    // than the 5 left, so it is refused; "255" just fits.
    if (static_cast<uint64_t>(d) > max - value) return std::nullopt;
    value += static_cast<uint64_t>(d);
  }
  return value;
}

// Parses the digits as an unsigned magnitude, then applies the sign. max must not be negative, as
// it is converted to unsigned. A second '-' is no digit and fails.
std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // With no negative range even "-0" is refused.
  if (negative && min >= 0) return std::nullopt;
  // Magnitudes up to 2^63 fit the unsigned parse; the bounds then apply.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
  const std::optional<uint64_t> magnitude = ParseUnsigned(text, limit);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<int64_t>(*magnitude);
  // Zero is handled apart because the subtraction below would wrap around.
  if (*magnitude == 0) return 0;
  // Negating one less and then subtracting 1 reaches the minimum without overflow: a magnitude of
  // 2^63 has no positive int64_t form.
  return -static_cast<int64_t>(*magnitude - 1) - 1;
}

std::optional<Command> ParseLine(std::string_view text, uint32_t line, ParseError* error) {
  if (text.size() > kMaxScriptLineBytes) {
    *error = ParseError{line, "the line is longer than the " + machine::LimitText(kMaxScriptLineBytes) +
                                  " a script line may have"};
    return std::nullopt;
  }
  text = Trim(text);
  if (text.empty() || text.front() == '#') return std::nullopt;
  try {
    return ParseCommand(text, line);
  } catch (const LineError& e) {
    *error = ParseError{line, e.message};
    return std::nullopt;
  }
}

bool ReadScriptFile(const std::string& path, std::string* text, std::string* error) {
  if (!machine::ReadBounded(path, kMaxScriptBytes, kScriptKind, text, error)) {
    *error = (path == "-" ? std::string("stdin") : path) + ": " + *error;
    return false;
  }
  return true;
}

bool ParseScript(std::string_view text, const std::string& sourceName, std::vector<Command>* commands,
                 std::string* error) {
  if (text.size() > kMaxScriptBytes) {
    *error = sourceName + ": " + machine::TooLargeText(kMaxScriptBytes, kScriptKind);
    return false;
  }
  std::vector<Command> out;
  uint32_t line = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++line;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ParseError failure;
    std::optional<Command> c = ParseLine(text.substr(start, end - start), line, &failure);
    if (c) {
      out.push_back(std::move(*c));
    } else if (!failure.message.empty()) {
      *error = sourceName + ":" + std::to_string(failure.line) + ": " + failure.message;
      return false;
    }
    start = end + 1;
  }
  *commands = std::move(out);
  return true;
}

std::string Describe(const Command& c) {
  const std::string word = InfoOf(c.verb).word;
  char buf[64];
  switch (c.verb) {
    case Verb::Control:
      std::snprintf(buf, sizeof buf, "control 0x%08X", static_cast<unsigned>(c.control));
      return buf;
    case Verb::Set: {
      std::string out = "set " + std::to_string(c.set.type) + " tag " + std::to_string(c.set.tag);
      switch (c.set.form) {
        case ValueForm::Integer:
          out += " int " + std::to_string(c.set.integer);
          break;
        case ValueForm::Octets:
          out += " octets " + (c.set.octets.empty() ? std::string("none")
                                                    : HexText(c.set.octets.data(), c.set.octets.size()));
          break;
        case ValueForm::TagOnly:
          out += " empty";
          break;
      }
      return out + " instance " + JoinInstance(c.set.instance);
    }
    case Verb::Event:
      std::snprintf(buf, sizeof buf, "event corr=%u fans=%u temp=%u ftps=%u crit=%u",
                    unsigned{c.event.corrErrCount}, unsigned{c.event.fanFailMask},
                    unsigned{c.event.tempCondition}, unsigned{c.event.ftpsCondition},
                    unsigned{c.event.critErrCount});
      return buf;
    case Verb::Log:
      return std::string("log ") + (c.log == mvx::kLogCritical ? "critical" : "corrected") + " slot " +
             std::to_string(c.slot) + " entry " + HexText(c.entry.data(), c.entry.size()) +
             (c.makeHead ? " head" : "");
    case Verb::Ev:
      return "ev " + c.name +
             (c.variable ? " hex " + HexText(c.variable->data(), c.variable->size()) : std::string(" absent"));
    case Verb::Fault:
      return "fault " + c.fault.dump();
    case Verb::Advance:
      return "advance " + std::to_string(c.ms);
    case Verb::Show:
    case Verb::Dump:
    case Verb::ExportStore: {
      const std::string head = c.json ? word + " --json" : word;
      return c.name.empty() ? head : head + " " + c.name;
    }
    case Verb::Expect:
      switch (c.expect.kind) {
        case ExpectKind::Result:
          std::snprintf(buf, sizeof buf, "expect result 0x%08X", static_cast<unsigned>(c.expect.result));
          return buf;
        case ExpectKind::Event:
          if (!c.expect.symbol.empty()) return "expect event " + c.expect.symbol;
          std::snprintf(buf, sizeof buf, "expect event 0x%08X", static_cast<unsigned>(c.expect.result));
          return buf;
        case ExpectKind::Absent:
          return "expect absent " + c.expect.key;
        case ExpectKind::Value: {
          std::string out = "expect value " + c.expect.key + " " + c.expect.value;
          for (const auto& [field, word] : c.expect.fields) out += " " + field + "=[" + word + "]";
          return out;
        }
      }
      return word;
    case Verb::Help:
      return c.helpSet ? word + " set" : c.name.empty() ? word : word + " " + c.name;
    case Verb::ExportEvents:
    case Verb::ExportMachine:
      return c.name.empty() ? word : word + " " + c.name;
    case Verb::Settle:
    case Verb::Events:
    case Verb::Machine:
    case Verb::Reboot:
    case Verb::Quit:
      return word;
  }
  return word;
}

// Replaces each ';' outside quotes by a line break, so start; ev A text:"x;y" becomes two lines
// and the quoted ';' survives. Each command then counts as a line of its own in error messages.
std::string CommandsAsScript(std::string_view commands) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < commands.size(); ++i) {
    const char ch = commands[i];
    if (ch == '"') {
      quoted = !quoted;
    } else if (quoted && ch == '\\' && i + 1 < commands.size()) {
      // Copies the backslash and the next character together, so an escaped quote does not flip
      // the state.
      out += ch;
      out += commands[++i];
      continue;
    } else if (ch == '\n') {
      quoted = false;  // a quote never spans lines; the parser reports it
    }
    out += !quoted && ch == ';' ? '\n' : ch;
  }
  return out;
}

// Builds for each SET type an example command in the syntax ParseSet reads, from the sample in the
// agent's own table.
std::vector<SetTypeLine> SetTypeLines() {
  std::vector<SetTypeLine> out;
  for (const mvx::SetType& t : mvx::kSetTypes) {
    const mvx::SetSample& sample = t.sample;
    std::string command = std::string("set ") + t.name + " ";
    if (sample.text != nullptr) {
      const std::string_view text = sample.text;
      // Quotes are added only when needed: for an empty text or one with a blank, a quote or a
      // backslash.
      if (!text.empty() && text.find_first_of(" \t\"\\") == std::string_view::npos) {
        command += "str:" + std::string(text);
      } else {
        command += "str:\"";
        // Escapes exactly the two characters ParseText unescapes, so a\b is written "a\\b" and
        // reads back unchanged.
        for (const char ch : text) command += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
        command += "\"";
      }
    } else {
      command += "int:" + std::to_string(sample.integer);
    }
    // Bounded by the sample's count and by the array's size, whichever is smaller. A blank sets
    // off the first number and dots join the others, as in " 2.201".
    for (uint32_t i = 0; i < sample.subIdCount && i < std::size(sample.subIds); ++i)
      command += (i == 0 ? " " : ".") + std::to_string(sample.subIds[i]);
    // Any tag other than the octet string's is labelled INTEGER.
    out.push_back({t.number, t.name, mvx::SetValueTag(t) == mvx::kAsnOctetString ? "OCTET STRING" : "INTEGER",
                   mvx::SetRuleText(t), command});
  }
  return out;
}

// The bare verbs in table order, including each named control.
std::vector<std::string> CommandWords() {
  std::vector<std::string> out;
  for (const VerbInfo& v : kVerbs) out.emplace_back(v.word);
  return out;
}

const std::vector<std::pair<std::string, std::string>>& CommandSummary() {
  // Built once on the first call and then constant, so the returned reference stays good for later
  // callers.
  static const std::vector<std::pair<std::string, std::string>> summary = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const VerbInfo& v : kVerbs) out.emplace_back(v.usage, v.summary);
    return out;
  }();
  return summary;
}

}  // namespace mvxhost
