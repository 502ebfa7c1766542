// The MIB module's objects, derived from the record descriptions and the key
// table: one group per stored record, a scalar per field of a single record,
// a table with one column per field of an instance record. The generator
// writes the module text from this model and the subagent serves the store
// through it, so the two cannot disagree.
//
//   ROOT.0.1         mvxEventNotification
//   ROOT.1.G.C.0     field C of the single record of group G
//   ROOT.1.G.1.C.I   field C of the instance record whose row index is I
//   ROOT.2.N         the notification's objects (accessible for notify)
//   ROOT.3.1.0       mvxRestartRequest
//   ROOT.4           conformance
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "health/records/layout.h"
#include "host/record_table.h"

namespace mvxsnmp {

using Oid = std::vector<uint32_t>;

// What a column's values are on the wire.
enum class Syntax : uint8_t {
  Enum,      // INTEGER with named numbers
  Signed,    // Integer32
  Unsigned,  // Unsigned32
  Text,      // DisplayString: the bytes before the first NUL
  Octets,    // OCTET STRING: the field's bytes
};

enum class Access : uint8_t { NotAccessible, ReadOnly, ReadWrite, ForNotify };

struct EnumLabel {
  int64_t value;
  std::string label;  // made from the value's word
};

struct Column {
  uint32_t number = 0;  // below the entry (tables) or the group (scalars)
  std::string name;
  const mvx::records::FieldDesc* field = nullptr;  // null: the row's instance number
  Syntax syntax = Syntax::Unsigned;
  int64_t low = 0, high = 0;  // value range, or size range of the strings
  std::vector<EnumLabel> labels;
  Access access = Access::ReadOnly;
  uint32_t setType = 0;  // the SET type a write sends; 0 when not writable
  std::string description;
};

struct Group {
  uint32_t number = 0;  // below ROOT.1
  std::string name;     // "mvxCpu"
  const mvxhost::StoredRecord* record = nullptr;
  bool table = false;
  // Tables: the number of the not-accessible column that holds the row index:
  // a field of the record, or an extra last column for the value's instance
  // number. 0 for a group of scalars.
  uint32_t indexColumn = 0;
  std::vector<Column> columns;
  std::string description;
};

// The arcs below the module's root (mvxHealthMib), as the module names them,
// and below them.
inline constexpr uint32_t kNotificationsArc = 0;      // mvxNotifications
inline constexpr uint32_t kRecordsArc = 1;            // mvxRecords: the groups of the stored records
inline constexpr uint32_t kEventsArc = 2;             // mvxEvents: the objects a notification carries
inline constexpr uint32_t kRequestsArc = 3;           // mvxRequests: the restart
inline constexpr uint32_t kConformanceArc = 4;        // mvxConformance
inline constexpr uint32_t kEntryArc = 1;              // a table's entry, below the table
inline constexpr uint32_t kEventNotificationArc = 1;  // mvxEventNotification, below mvxNotifications
inline constexpr uint32_t kGroupsArc = 1;             // mvxGroups, below mvxConformance
inline constexpr uint32_t kCompliancesArc = 2;        // mvxCompliances, below mvxConformance
// mvxHealthMib is this arc below enterprises (1.3.6.1.4.1).
inline constexpr uint32_t kEnterprisesOid[] = {1, 3, 6, 1, 4, 1};

struct Mib {
  Oid root;  // enterprises.ARC
  std::vector<Group> groups;
  Column restartRequest;              // ROOT.3.1
  std::vector<Column> eventObjects;   // ROOT.2.N
};

// The module for the enterprise arc the build sets.
const Mib& TheMib();

// The module's name and the enterprise arc.
inline constexpr char kModuleName[] = "MVX-HEALTH-MIB";
uint32_t EnterpriseArc();

// The identifier the module uses for a word ("not supported" ->
// "notSupported", "CMOS 0x28 bit 0x80 set" -> "cmos0x28Bit0x80Set").
std::string Label(const std::string& word);

}  // namespace mvxsnmp
