#include "snmp/set_mapping.h"

#include <string_view>

#include "health/set_table.h"

namespace mvxsnmp {
namespace {

uint8_t ColumnTag(const Column& c) {
  return c.syntax == Syntax::Text || c.syntax == Syntax::Octets ? kTagOctetString : kTagInteger;
}

// Whether the value is one the SET type takes at all (the agent's SET table);
// a refusal of such a value depends on the machine's present state.
bool WithinRule(const Column& c, const SetVariable& v) {
  const mvx::SetType* type = mvx::FindSetType(c.setType);
  if (type == nullptr) return false;
  const std::string_view octets(reinterpret_cast<const char*>(v.octets.data()), v.octets.size());
  return mvx::FitsRule(*type, v.tag, v.integer, octets);
}

// What a DisplayString may hold: NVT ASCII (bytes below 128), a CR only
// before an LF, and no NUL, which a text field would keep only the bytes
// before.
bool DisplayString(const std::vector<uint8_t>& octets) {
  for (size_t i = 0; i < octets.size(); ++i) {
    const uint8_t b = octets[i];
    if (b == 0 || b >= 0x80) return false;
    if (b == '\r' && (i + 1 == octets.size() || octets[i + 1] != '\n')) return false;
  }
  return true;
}

}  // namespace

SnmpError CheckSet(const std::optional<Target>& target, const SetVariable& variable) {
  if (!target || target->column->access != Access::ReadWrite) return SnmpError::NotWritable;
  if (!target->exists) return SnmpError::NoCreation;
  const Column& c = *target->column;
  if (variable.tag != ColumnTag(c)) return SnmpError::WrongType;
  if (variable.tag == kTagOctetString &&
      (static_cast<int64_t>(variable.octets.size()) < c.low || static_cast<int64_t>(variable.octets.size()) > c.high))
    return SnmpError::WrongLength;
  if (c.syntax == Syntax::Text && !DisplayString(variable.octets)) return SnmpError::WrongValue;
  return SnmpError::NoError;
}

SnmpError ResultError(uint32_t result, const Column& column, const SetVariable& variable) {
  switch (result) {
    case mvx::kSetDone:
      return SnmpError::NoError;
    case mvx::kSetNoSuchType:
      return SnmpError::NotWritable;
    case mvx::kSetRefused:
      // For a range of 1 to 5, a refused 9 gives WrongValue, while a refused 3 gives
      // InconsistentValue.
      return WithinRule(column, variable) ? SnmpError::InconsistentValue : SnmpError::WrongValue;
    case mvx::kSetStopped:
      return SnmpError::ResourceUnavailable;
    default:
      return SnmpError::GenErr;
  }
}

mvx::SetValue AgentValue(const SetVariable& variable) {
  mvx::SetValue value{};
  value.valueType = variable.tag;
  if (variable.tag == kTagOctetString) {
    // Borrowed, not copied: the variable must outlive the agent call and its octets must not
    // change before then.
    value.octets = variable.octets.data();
    value.octetLength = static_cast<uint32_t>(variable.octets.size());
  } else {
    value.intValue = static_cast<int32_t>(variable.integer);
  }
  return value;
}

}  // namespace mvxsnmp
