#include "snmp/set_mapping.h"

#include <algorithm>

namespace mvxsnmp {
namespace {

uint8_t ColumnTag(const Column& c) {
  return c.syntax == Syntax::Text || c.syntax == Syntax::Octets ? kTagOctetString : kTagInteger;
}

bool Declared(const Column& c, const SetVariable& v) {
  switch (c.syntax) {
    case Syntax::Enum:
      return std::any_of(c.labels.begin(), c.labels.end(), [&](const EnumLabel& l) { return l.value == v.integer; });
    case Syntax::Signed:
    case Syntax::Unsigned:
      return v.integer >= c.low && v.integer <= c.high;
    case Syntax::Text:
    case Syntax::Octets:
      return true;  // the length was checked before the call
  }
  return false;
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
  return SnmpError::NoError;
}

SnmpError ResultError(uint32_t result, const Column& column, const SetVariable& variable) {
  switch (result) {
    case mvx::kSetDone:
      return SnmpError::NoError;
    case mvx::kSetNoSuchType:
      return SnmpError::NotWritable;
    case mvx::kSetRefused:
      return Declared(column, variable) ? SnmpError::InconsistentValue : SnmpError::WrongValue;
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
    value.octets = variable.octets.data();
    value.octetLength = static_cast<uint32_t>(variable.octets.size());
  } else {
    value.intValue = static_cast<int32_t>(variable.integer);
  }
  return value;
}

}  // namespace mvxsnmp
