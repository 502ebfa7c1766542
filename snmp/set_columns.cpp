#include "snmp/set_columns.h"

#include <array>

#include "health/set_table.h"

namespace mvxsnmp {
namespace {

// The writable fields are the SET table's columns: each type that writes a
// record field makes that field writable, carried to that type. (The
// table's names are string literals, so their data are C strings.)
constexpr size_t kWritableCount = [] {
  size_t n = 0;
  for (const mvx::SetType& t : mvx::kSetTypes)
    if (!t.column.record.empty()) ++n;
  return n;
}();

constexpr std::array<WritableField, kWritableCount> kWritable = [] {
  std::array<WritableField, kWritableCount> out{};
  size_t n = 0;
  for (const mvx::SetType& t : mvx::kSetTypes)
    if (!t.column.record.empty()) out[n++] = {t.column.record.data(), t.column.field.data(), t.number};
  return out;
}();

constexpr IndexField kIndexFields[] = {
    {"CriticalErr", "index"},
    {"CorrectedMem", "index"},
};

}  // namespace

std::span<const WritableField> WritableFields() { return kWritable; }
std::span<const IndexField> IndexFields() { return kIndexFields; }
uint32_t RestartSetType() { return mvx::kSetReboot; }

}  // namespace mvxsnmp
