// The host's script language: one command a line, parsed whole before
// anything runs so that a bad line stops the run before the world is touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "hlthif/hlthreq.h"

namespace mvxhost {

enum class Verb : uint8_t {
  Control,        // start, continue, pause, stop, interrogate, control N
  Set,            // set TYPE VALUE [INSTANCE]
  Event,          // event [corr=N] [fans=N] [temp=N] [ftps=N] [crit=N]
  Log,            // log critical|corrected SLOT HEX [head]
  Ev,             // ev NAME hex:BYTES|text:TEXT|absent
  Fault,          // fault JSON
  Advance,        // advance MS
  Settle,         // settle
  Show,           // show [--json] [KEY]
  Dump,           // dump [KEY]
  Events,         // events
  Machine,        // machine
  Reboot,         // reboot
  ExportStore,    // export-store FILE
  ExportEvents,   // export-events FILE
  ExportMachine,  // export-machine FILE
  Expect,         // expect result N | value KEY VALUE FIELD=WORD... | event CODE | absent KEY
  Help,           // help [set]
  Quit,           // quit
};

// What an expect command checks.
enum class ExpectKind : uint8_t {
  Result,  // the last agent result is N
  Value,   // fields of a stored value have these words, texts or numbers
  Event,   // an event of this code (or symbolic name) is in the event log
  Absent,  // the key does not exist
};

struct ExpectCheck {
  ExpectKind kind = ExpectKind::Result;
  uint32_t result = 0;                 // Result; Event: the code when given as a number
  std::string symbol;                  // Event: the symbolic name when given as a name
  std::string key;                     // Value, Absent
  std::string value;                   // Value: the value's name
  std::vector<std::pair<std::string, std::string>> fields;  // Value: FIELD=WORD
};

// What a SET value holds.
enum class ValueForm : uint8_t {
  Integer,  // int:N
  Octets,   // str:TEXT or hex:BYTES
  TagOnly,  // type:T
};

struct SetSpec {
  uint32_t type = 0;
  ValueForm form = ValueForm::Integer;
  uint8_t tag = 0;  // the ASN.1 tag the value carries
  int32_t integer = 0;
  std::vector<uint8_t> octets;
  std::vector<uint32_t> instance;  // sub-identifiers; empty: a count of 0
};

// One parsed command. Only the fields of its verb are meaningful.
struct Command {
  Verb verb = Verb::Settle;
  std::string text;  // the line as written, without surrounding blanks
  uint32_t line = 0;

  uint32_t control = 0;             // Control
  SetSpec set;                      // Set
  mvx::HealthEventRecord event{};   // Event
  uint32_t log = 0;                 // Log: mvx::kLogCritical or mvx::kLogCorrected
  uint32_t slot = 0;                // Log
  std::array<uint8_t, mvx::kLogEntrySize> entry{};  // Log
  bool makeHead = false;            // Log
  std::string name;                 // Ev: variable name; Show, Dump: key; Export*: file; Help: a command word
  bool json = false;                // Show, Dump, ExportStore: JSON instead of text
  bool helpSet = false;             // Help: the SET types instead of the commands
  ExpectCheck expect;                // Expect
  std::optional<std::vector<uint8_t>> variable;  // Ev: the bytes, or none to remove it
  nlohmann::json fault;             // Fault
  uint64_t ms = 0;                  // Advance
};

// The parsed form in one normalised line ("set 207 tag 4 octets 616263
// instance 2.201"), for diagnostics and tests.
std::string Describe(const Command& command);

struct ParseError {
  uint32_t line = 0;
  std::string message;
};

// Limits of scripts read from outside, so that time and memory stay bounded:
// the whole text (a file, standard input, -c), about 110 MB once parsed when
// every line is the shortest command; and one line, also at the prompt and
// on mvxsnmp's control channel.
inline constexpr size_t kMaxScriptBytes = size_t{1} << 20;
inline constexpr size_t kMaxScriptLineBytes = size_t{64} << 10;

// Reads a script file ("-": standard input) of at most kMaxScriptBytes.
// False with *error "PATH: REASON" ("stdin: ..." for standard input).
bool ReadScriptFile(const std::string& path, std::string* text, std::string* error);

// Parses one line. A blank line or a comment gives nullopt with no error;
// a bad line (one longer than kMaxScriptLineBytes among them) gives nullopt
// with *error set.
std::optional<Command> ParseLine(std::string_view text, uint32_t line, ParseError* error);

// Parses a whole script. On the first bad line returns false with *error
// set to "SOURCE:LINE: MESSAGE", for a text longer than kMaxScriptBytes to
// "SOURCE: MESSAGE"; nothing is returned then.
bool ParseScript(std::string_view text, const std::string& sourceName,
                 std::vector<Command>* commands, std::string* error);

// The commands of -c: separated by ';' (outside double quotes) or new lines,
// one script line each, so that "-c:2" names the second command.
std::string CommandsAsScript(std::string_view commands);

// The verbs' words, for completion.
std::vector<std::string> CommandWords();

// Each SET type of the agent's SET table, for help set and completion: its
// number, name, value kind, rule ("INTEGER 2 to 7: the system board's form
// factor, ...") and a command that carries out its sample request.
struct SetTypeLine {
  uint32_t number;
  std::string name;
  std::string kind;
  std::string rule;
  std::string sample;
};
std::vector<SetTypeLine> SetTypeLines();

// One line per command: its form and what it does (the `help` text).
const std::vector<std::pair<std::string, std::string>>& CommandSummary();

// Numbers of the script and the command line: decimal or 0x hex.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max);
// Decimal or hex with an optional minus sign, within [min, max].
std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max);

}  // namespace mvxhost
