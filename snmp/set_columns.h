// Which record fields a management station may write, and the SET type that
// carries each write to the agent.
#pragma once

#include <cstdint>
#include <span>

namespace mvxsnmp {

struct WritableField {
  const char* record;  // RecordDesc::name
  const char* field;   // FieldDesc::name
  uint32_t setType;
};

std::span<const WritableField> WritableFields();

// Instance records whose rows are named by a field of theirs rather than by
// the value's instance number: the log entries keep their index while newer
// entries arrive, and the log SETs name an entry by that index.
struct IndexField {
  const char* record;
  const char* field;
};

std::span<const IndexField> IndexFields();

// The SET type of the remote restart, the one write that is no field.
uint32_t RestartSetType();

}  // namespace mvxsnmp
