// How a SET through SNMP reaches the agent: the checks made before the agent
// is called, the value handed to SubServiceSetData, and the SNMP error its
// result becomes.
#pragma once

#include <cstdint>
#include <vector>

#include "health/subservice.h"
#include "snmp/store_reader.h"

namespace mvxsnmp {

// SNMP error-status values (RFC 3416).
enum class SnmpError : uint8_t {
  NoError = 0,
  GenErr = 5,
  WrongType = 7,
  WrongLength = 8,
  WrongValue = 10,
  NoCreation = 11,
  InconsistentValue = 12,
  ResourceUnavailable = 13,
  NotWritable = 17,
};

// ASN.1 tags of the values a write may carry, as the agent's SET interface
// names them.
inline constexpr uint8_t kTagInteger = mvx::kAsnInteger;
inline constexpr uint8_t kTagOctetString = mvx::kAsnOctetString;

// One variable of a SET request, as it arrived.
struct SetVariable {
  uint8_t tag = 0;
  int64_t integer = 0;
  std::vector<uint8_t> octets;
};

// The checks made before the agent sees the request: a writable object
// (notWritable), an instance that exists (noCreation: rows are the agent's,
// never made by a SET), the column's ASN.1 type (wrongType), for strings a
// length that fits the field (wrongLength), and for a DisplayString text
// nothing outside NVT ASCII, no NUL and no CR but before an LF (wrongValue).
SnmpError CheckSet(const std::optional<Target>& target, const SetVariable& variable);

// The SNMP error of the agent's result: 0 done, 1 no such type (notWritable),
// 2 refused (wrongValue when the value is not one the SET type takes, by
// the agent's SET table; inconsistentValue when it is, and the agent refused
// it in the machine's present state), 3 stopped (resourceUnavailable).
SnmpError ResultError(uint32_t result, const Column& column, const SetVariable& variable);

// The agent's SET value for `variable`; it points into `variable`.
mvx::SetValue AgentValue(const SetVariable& variable);

}  // namespace mvxsnmp
