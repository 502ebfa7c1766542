// The host's script language: one command a line, parsed whole before
// anything runs so that a bad line stops the run before the world is touched.
#pragma once

#include <array>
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
  Help,           // help
  Quit,           // quit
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
  std::string name;                 // Ev: variable name; Show, Dump: key; Export*: file
  bool json = false;                // Show: one JSON document instead of text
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

// Parses one line. A blank line or a comment gives nullopt with no error;
// a bad line gives nullopt with *error set.
std::optional<Command> ParseLine(std::string_view text, uint32_t line, ParseError* error);

// Parses a whole script. On the first bad line returns false with *error
// set to "SOURCE:LINE: MESSAGE"; nothing is returned then.
bool ParseScript(std::string_view text, const std::string& sourceName,
                 std::vector<Command>* commands, std::string* error);

// One line per command: its form and what it does (the `help` text).
const std::vector<std::pair<std::string, std::string>>& CommandSummary();

// Numbers of the script and the command line: decimal or 0x hex.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max);
// Decimal or hex with an optional minus sign, within [min, max].
std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max);

}  // namespace mvxhost
