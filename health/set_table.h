// Every SET type the agent handles, declared once: its number, a stable name,
// the module and handler that carry it out, the value it takes, and one
// request that the default machine carries out.
//
// The dispatch (SubServiceSetData), the module constants kSet..., the host's
// help and SET by name, the fuzz target, the benchmarks and the fault sweep
// all read this table. It needs nothing of the agent but the SET shapes, so
// the host includes it as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "health/reboot_codes.h"
#include "health/subservice.h"

namespace mvx {

// The handler that carries out a type's request.
enum class SetHandler : uint8_t {
  FormFactor,     // setFormFactor (morvex_board)
  Reboot,         // setReboot (set)
  CritCondition,  // setCritCondition (criterr)
  CorrCondition,  // setCorrCondition (corrmem)
  Asr,            // setAsr (set)
  Thermal,        // setTherm (csm)
  PostClear,      // setPsm (postmsg)
};

// What value a type accepts; anything else is refused.
enum class SetRule : uint8_t {
  IntegerRange,      // an INTEGER from `lowest` to `highest`
  ConfirmationCode,  // an INTEGER, one of the two restart confirmation codes
  Text,              // an OCTET STRING of at most `longest` bytes, each of `characters` (any when null)
};

// One request of the type that the default machine carries out, and the
// firmware variable (with its text) to set before start so that it can.
struct SetSample {
  uint32_t subIds[2];
  uint32_t subIdCount;
  int32_t integer;    // for an INTEGER value
  const char* text;   // for an OCTET STRING value; null for an INTEGER
  const char* variable;
  const char* variableText;
};

// A stored record's field that a SET request changes: the record's layout
// name and the field's name, as health/records/ declares them.
// Both names are string literals; an empty record name is no field. (Names
// rather than pointers: GCC's undefined-behaviour checks keep a comparison
// of a pointer with null out of constant expressions.)
struct SetField {
  std::string_view record;
  std::string_view field;
};
inline constexpr size_t kSetAlsoFields = 4;
// As a field name: the record's values themselves, which the request removes
// or adds.
inline constexpr std::string_view kWholeRecord = "*";

struct SetType {
  uint32_t number;
  const char* name;    // stable, kebab-case
  const char* module;  // the health/ module that owns the handler
  SetHandler handler;
  SetRule rule;
  int32_t lowest;
  int32_t highest;
  uint32_t longest;
  const char* characters;
  const char* meaning;  // what the request does, one line
  SetSample sample;
  // The field the value is written to, which an SNMP column of the record
  // carries to this type; none for a request that changes no record (the
  // restart).
  SetField column{};
  // The other fields the request may change with it (ASR switched on with a
  // way of calling out, a log entry's condition with the health summary).
  SetField also[kSetAlsoFields]{};
};

// The fields `type` changes: its column, then the others.
struct SetFieldList {
  SetField fields[1 + kSetAlsoFields];
  size_t count;
  constexpr const SetField* begin() const { return fields; }
  constexpr const SetField* end() const { return fields + count; }
};
constexpr SetFieldList SetFields(const SetType& type) {
  SetFieldList list{};
  if (!type.column.record.empty()) list.fields[list.count++] = type.column;
  for (const SetField& f : type.also)
    if (!f.record.empty()) list.fields[list.count++] = f;
  return list;
}

namespace set_table_detail {
constexpr SetSample Integer(int32_t value, const char* variable = nullptr,
                            const char* variableText = nullptr) {
  return {{0, 0}, 0, value, nullptr, variable, variableText};
}
constexpr SetSample LogEntry(uint32_t index, int32_t value) {
  return {{2, index}, 2, value, nullptr, nullptr, nullptr};
}
constexpr SetSample Octets(const char* text) { return {{0, 0}, 0, 0, text, nullptr, nullptr}; }

constexpr SetType Range(uint32_t number, const char* name, const char* module, SetHandler handler,
                        int32_t lowest, int32_t highest, const char* meaning, SetSample sample) {
  return {number, name, module, handler, SetRule::IntegerRange, lowest, highest, 0, nullptr,
          meaning, sample};
}
constexpr SetType Text(uint32_t number, const char* name, const char* module, SetHandler handler,
                       uint32_t longest, const char* characters, const char* meaning,
                       SetSample sample) {
  return {number, name, module, handler, SetRule::Text, 0, 0, longest, characters, meaning, sample};
}
// The type `t` writing its value to `column` and changing the `also` fields
// with it.
constexpr SetType Writes(SetType t, SetField column, SetField a = {}, SetField b = {}, SetField c = {},
                         SetField d = {}) {
  t.column = column;
  t.also[0] = a;
  t.also[1] = b;
  t.also[2] = c;
  t.also[3] = d;
  return t;
}
}  // namespace set_table_detail

namespace set_table_detail {
// In order of number.
inline constexpr SetType kSetTypesTable[] = {
    Writes(Range(207, "form-factor", "morvex_board", SetHandler::FormFactor, 2, 7,
                 "the system board's form factor, in the SystemBoard record and the firmware", Integer(5)),
           {"SystemBoard", "formFactor"}),
    {224, "reboot", "set", SetHandler::Reboot, SetRule::ConfirmationCode, 0, 0, 0, nullptr,
     "restarts the machine, when the SystemBoard record allows remote SET requests",
     Integer(kRebootCodeBootVariable)},
    Writes(Range(609, "critical-error-ok", "criterr", SetHandler::CritCondition, 2, 2,
                 "marks critical error entry N (instance 2.N) as dealt with (2 ok)", LogEntry(200, 2)),
           {"CriticalErr", "condition"}, {"CriticalErr", "rawEntry"}, {"CriticalErr", "text"}),
    Writes(Range(614, "corrected-memory-reset", "corrmem", SetHandler::CorrCondition, 0, 0,
                 "resets the count of corrected memory entry N (instance 2.N)", LogEntry(198, 0)),
           {"CorrectedMem", "count"}, {"CorrectedMem", "rawEntry"}, {"CorrectedMem", "text"}),
    Writes(Range(616, "asr-status", "set", SetHandler::Asr, 3, 4,
                 "switches ASR off (3) or on (4); off also switches its ways of calling out off", Integer(3)),
           {"Cpr", "asrStatus"}, {"Cpr", "pgnState"}, {"Cpr", "disState"}, {"Cpr", "dosState"}),
    Writes(Range(622, "asr-reset-state", "set", SetHandler::Asr, 4, 4,
                 "clears the reset state ASR recorded (4 cleared)", Integer(4, "ZTHRST", "1")),
           {"Cpr", "rstState"}, {"Cpr", "asrCondition"}),
    Writes(Range(623, "asr-boot-os", "set", SetHandler::Asr, 2, 3, "the boot OS switch off (2) or on (3)",
                 Integer(2)),
           {"Cpr", "bosState"}),
    Writes(Range(625, "asr-reset-count", "set", SetHandler::Asr, 0, 0, "resets the count of resets ASR made",
                 Integer(0)),
           {"Cpr", "resetCount"}, {"Cpr", "asrCondition"}),
    Writes(Range(626, "pager", "set", SetHandler::Asr, 2, 3,
                 "the pager switch off (2) or on (3); on also switches ASR on", Integer(2)),
           {"Cpr", "pgnState"}, {"Cpr", "asrStatus"}),
    Writes(Text(627, "pager-number", "set", SetHandler::Asr, 60, nullptr, "the number ASR pages",
                Octets("5550199")),
           {"Cpr", "pnmText"}),
    Writes(Range(628, "com-port", "set", SetHandler::Asr, 1, 2, "the serial port ASR calls out on", Integer(2)),
           {"Cpr", "comPort"}),
    Writes(Text(630, "pager-message", "set", SetHandler::Asr, 8, "1234567890#*", "the digits of the pager message",
                Octets("42#")),
           {"Cpr", "msgDigits"}),
    Writes(Range(633, "dial-in", "set", SetHandler::Asr, 2, 3,
                 "the dial-in switch off (2) or on (3); on also switches ASR on", Integer(3)),
           {"Cpr", "disState"}, {"Cpr", "asrStatus"}),
    Writes(Range(634, "dial-out", "set", SetHandler::Asr, 2, 3,
                 "the dial-out switch off (2) or on (3); on also switches ASR on", Integer(2)),
           {"Cpr", "dosState"}, {"Cpr", "asrStatus"}),
    Writes(Text(635, "dial-out-number", "set", SetHandler::Asr, 40, nullptr, "the number ASR dials out to",
                Octets("5550100")),
           {"Cpr", "donText"}),
    Writes(Range(636, "network", "set", SetHandler::Asr, 2, 3, "the network switch off (2) or on (3)", Integer(2)),
           {"Cpr", "netState"}),
    Writes(Range(638, "thermal-mode", "csm", SetHandler::Thermal, 2, 3,
                 "the thermal mode bit of ZTHCSM clear (2) or set (3)", Integer(3)),
           {"Thermal", "thermalMode"}),
    Writes(Text(652, "post-messages-clear", "postmsg", SetHandler::PostClear, 0, nullptr,
                "an empty text clears the POST messages", Octets("")),
           {"LastCriticalErr", "postBytes"}, {"LastCriticalErr", "postStatus"}, {"PostMsg", kWholeRecord}),
};
}  // namespace set_table_detail
inline constexpr const auto& kSetTypes = set_table_detail::kSetTypesTable;

// The type of `number`, for constant expressions: a number the table does
// not hold does not compile. (Compile-time checks read the table through
// this rather than through FindSetType, because GCC's undefined-behaviour
// checks keep a comparison of its pointer with null out of constant
// expressions.)
constexpr const SetType& SetTypeOf(uint32_t number) {
  for (const SetType& t : kSetTypes)
    if (t.number == number) return t;
  throw "no SET type of this number";
}

// The type of `number`; null for a type the agent does not handle.
constexpr const SetType* FindSetType(uint32_t number) {
  for (const SetType& t : kSetTypes)
    if (t.number == number) return &t;
  return nullptr;
}

// The type named `name`; null when no type has that name.
constexpr const SetType* FindSetType(std::string_view name) {
  for (const SetType& t : kSetTypes)
    if (name == t.name) return &t;
  return nullptr;
}

// The number of the type named `name`, at compile time: a name that is not
// in the table does not compile.
consteval uint32_t SetTypeNumber(std::string_view name) {
  // Searched here rather than through FindSetType (see SetTypeOf).
  for (const SetType& t : kSetTypes)
    if (name == t.name) return t.number;
  throw "no SET type of this name";
}

// The ASN.1 tag of the value a type takes.
constexpr uint8_t SetValueTag(const SetType& type) {
  return type.rule == SetRule::Text ? kAsnOctetString : kAsnInteger;
}

// Whether a value is one `type` takes at all: its ASN.1 tag, and an INTEGER
// within the range or one of the confirmation codes, or an OCTET STRING of
// at most `longest` bytes, each one of `characters`. The dispatch refuses
// any other value before a handler sees it; whether a value the rule allows
// is carried out depends on the machine's present state.
constexpr bool FitsRule(const SetType& type, uint8_t tag, int64_t integer, std::string_view octets) {
  if (tag != SetValueTag(type)) return false;
  switch (type.rule) {
    case SetRule::IntegerRange:
      return integer >= type.lowest && integer <= type.highest;
    case SetRule::ConfirmationCode:
      return integer == kRebootCodeBootVariable || integer == kRebootCodeCmos;
    case SetRule::Text:
      if (octets.size() > type.longest) return false;
      if (type.characters == nullptr) return true;
      for (const char c : octets)
        if (c == '\0' || std::string_view(type.characters).find(c) == std::string_view::npos) return false;
      return true;
  }
  return false;
}

// The same for a request's value. A text of some length with no bytes to
// read does not fit.
inline bool ValueFitsRule(const SetType& type, const SetValue& value) {
  if (value.valueType == kAsnOctetString) {
    if (value.octetLength != 0 && value.octets == nullptr) return false;
    const std::string_view octets =
        value.octetLength == 0 ? std::string_view()
                               : std::string_view(reinterpret_cast<const char*>(value.octets), value.octetLength);
    return FitsRule(type, value.valueType, 0, octets);
  }
  return FitsRule(type, value.valueType, value.intValue, {});
}

// The value rule and meaning as one line, e.g.
// "INTEGER 2 to 7: the system board's form factor, ...".
inline std::string SetRuleText(const SetType& type) {
  std::string rule;
  switch (type.rule) {
    case SetRule::IntegerRange:
      rule = "INTEGER " + std::to_string(type.lowest);
      if (type.highest != type.lowest) rule += " to " + std::to_string(type.highest);
      break;
    case SetRule::ConfirmationCode:
      rule = "INTEGER, one of the two restart confirmation codes";
      break;
    case SetRule::Text:
      if (type.longest == 0) {
        rule = "OCTET STRING, empty";
      } else {
        rule = "OCTET STRING of at most " + std::to_string(type.longest) + " characters";
        if (type.characters != nullptr) rule += std::string(" of \"") + type.characters + "\"";
      }
      break;
  }
  return rule + ": " + type.meaning;
}

namespace set_table_detail {
constexpr bool IsKebabCase(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  char previous = 0;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && !(c == '-' && previous != '-')) return false;
    previous = c;
  }
  return true;
}

constexpr bool SampleFitsRule(const SetType& t) {
  const SetSample& s = t.sample;
  return s.text != nullptr ? FitsRule(t, kAsnOctetString, 0, s.text) : FitsRule(t, kAsnInteger, s.integer, {});
}

// In order of number, each number and name once, every name kebab-case,
// every sample within its rule, every field named whole, and one module for
// each handler.
constexpr bool TableIsSound() {
  for (size_t i = 0; i < std::size(kSetTypes); ++i) {
    const SetType& t = kSetTypes[i];
    if (i > 0 && kSetTypes[i - 1].number >= t.number) return false;
    if (!IsKebabCase(t.name)) return false;
    for (size_t k = 0; k < i; ++k)
      if (std::string_view(kSetTypes[k].name) == t.name) return false;
    if (!SampleFitsRule(t) || t.sample.subIdCount > 2) return false;
    for (const SetField& f : SetFields(t))
      if (f.field.empty()) return false;
    if (t.lowest > t.highest) return false;
    for (size_t k = 0; k < i; ++k)
      if (kSetTypes[k].handler == t.handler && std::string_view(kSetTypes[k].module) != t.module)
        return false;
  }
  return true;
}
static_assert(TableIsSound(), "the SET table: order, names and samples");
}  // namespace set_table_detail

// The types by name, for the modules that handle them.
inline constexpr uint32_t kSetFormFactor = SetTypeNumber("form-factor");
inline constexpr uint32_t kSetReboot = SetTypeNumber("reboot");
inline constexpr uint32_t kSetCritCondition = SetTypeNumber("critical-error-ok");
inline constexpr uint32_t kSetCorrCondition = SetTypeNumber("corrected-memory-reset");
inline constexpr uint32_t kSetAsrStatus = SetTypeNumber("asr-status");
inline constexpr uint32_t kSetResetState = SetTypeNumber("asr-reset-state");
inline constexpr uint32_t kSetBootOs = SetTypeNumber("asr-boot-os");
inline constexpr uint32_t kSetResetCount = SetTypeNumber("asr-reset-count");
inline constexpr uint32_t kSetPager = SetTypeNumber("pager");
inline constexpr uint32_t kSetPagerNumber = SetTypeNumber("pager-number");
inline constexpr uint32_t kSetComPort = SetTypeNumber("com-port");
inline constexpr uint32_t kSetMessageDigits = SetTypeNumber("pager-message");
inline constexpr uint32_t kSetDialIn = SetTypeNumber("dial-in");
inline constexpr uint32_t kSetDialOut = SetTypeNumber("dial-out");
inline constexpr uint32_t kSetDialOutNumber = SetTypeNumber("dial-out-number");
inline constexpr uint32_t kSetNetwork = SetTypeNumber("network");
inline constexpr uint32_t kSetThermalMode = SetTypeNumber("thermal-mode");
inline constexpr uint32_t kSetPostClear = SetTypeNumber("post-messages-clear");

}  // namespace mvx
