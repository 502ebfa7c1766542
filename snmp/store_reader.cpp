#include "snmp/store_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/store_view.h"
#include "host/registry_reader.h"

namespace mvxsnmp {
namespace {

constexpr uint32_t kRecordsArc = 1;
constexpr uint32_t kRequestsArc = 3;
constexpr uint32_t kEntryArc = 1;

bool Readable(const Column& c) { return c.access == Access::ReadOnly || c.access == Access::ReadWrite; }

// The part of `oid` below `prefix`, or none when it is not below it.
std::optional<std::vector<uint32_t>> Below(const Oid& oid, const Oid& prefix) {
  if (oid.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), oid.begin())) return std::nullopt;
  return std::vector<uint32_t>(oid.begin() + static_cast<std::ptrdiff_t>(prefix.size()), oid.end());
}

Oid Join(const Oid& prefix, std::initializer_list<uint32_t> tail) {
  Oid out = prefix;
  out.insert(out.end(), tail);
  return out;
}

}  // namespace

Oid StoreReader::ColumnPrefix(const Group& group, const Column& column) const {
  return group.table ? Join(mib_.root, {kRecordsArc, group.number, kEntryArc, column.number})
                     : Join(mib_.root, {kRecordsArc, group.number, column.number});
}

const std::vector<StoreReader::Row>& StoreReader::Rows(const Group& group) {
  auto found = rows_.find(group.number);
  if (found != rows_.end()) return found->second;
  std::vector<Row> rows;
  const mvxhost::StoredRecord& r = *group.record;
  const std::string path = mvxhost::reg::SystemPath(r.keyPath);
  // A value that does not have the record's size is not decoded (the host
  // shows it as bytes); none of its fields is served.
  if (!group.table) {
    std::optional<mvxhost::reg::StoredValue> v = mvxhost::reg::Value(path, r.valueName);
    if (v && v->data.size() == r.desc->size) rows.push_back({0, std::move(v->data)});
  } else {
    const Column& index = group.columns[group.indexColumn - 1];
    for (mvxhost::reg::StoredValue& v : mvxhost::reg::Values(path)) {
      const std::optional<uint32_t> instance = mvxhost::InstanceNumber(r, v.name);
      if (!instance || v.data.size() != r.desc->size) continue;
      const uint32_t n = index.field == nullptr ? *instance
                                                : static_cast<uint32_t>(mvxhost::FieldInteger(*index.field, v.data.data()));
      rows.push_back({n, std::move(v.data)});
    }
    // Two values with one index (stale instances of an earlier start): the
    // first in enumeration order stands, as the agent's own search finds it.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.index == b.index; }),
               rows.end());
  }
  return rows_.emplace(group.number, std::move(rows)).first->second;
}

const StoreReader::Row* StoreReader::FindRow(const Group& group, uint32_t index) {
  const std::vector<Row>& rows = Rows(group);
  auto it = std::lower_bound(rows.begin(), rows.end(), index, [](const Row& r, uint32_t i) { return r.index < i; });
  return it != rows.end() && it->index == index ? &*it : nullptr;
}

Value StoreReader::Make(const Group& group, const Column& column, const Row& row) {
  Value v;
  v.oid = ColumnPrefix(group, column);
  v.oid.push_back(row.index);
  v.column = &column;
  const mvx::records::FieldDesc& f = *column.field;
  const uint8_t* p = row.data.data() + f.offset;
  switch (column.syntax) {
    case Syntax::Enum:
    case Syntax::Signed:
    case Syntax::Unsigned:
      v.integer = mvxhost::FieldInteger(f, row.data.data());
      break;
    case Syntax::Text:
      v.octets.assign(p, static_cast<const uint8_t*>(std::find(p, p + f.size, uint8_t{0})));
      break;
    case Syntax::Octets:
      v.octets.assign(p, p + f.size);
      break;
  }
  return v;
}

Value StoreReader::Restart() const {
  Value v;
  v.oid = Join(mib_.root, {kRequestsArc, mib_.restartRequest.number, 0});
  v.column = &mib_.restartRequest;
  return v;
}

std::optional<Value> StoreReader::Get(const Oid& oid, Miss* miss) {
  *miss = Miss::NoSuchObject;
  const std::optional<Target> t = Find(oid);
  if (!t || !Readable(*t->column)) return std::nullopt;
  *miss = Miss::NoSuchInstance;
  if (!t->exists) return std::nullopt;
  if (t->column == &mib_.restartRequest) return Restart();
  const auto below = Below(oid, Join(mib_.root, {kRecordsArc}));
  const Group& g = mib_.groups[(*below)[0] - 1];
  return Make(g, *t->column, *FindRow(g, g.table ? oid.back() : 0));
}

std::optional<Value> StoreReader::Next(const Oid& oid) {
  for (const Group& g : mib_.groups) {
    if (Join(mib_.root, {kRecordsArc, g.number + 1}) <= oid) continue;  // past this group
    for (const Column& c : g.columns) {
      if (!Readable(c)) continue;
      const std::vector<Row>& rows = Rows(g);
      if (rows.empty()) break;
      const Oid prefix = ColumnPrefix(g, c);
      if (!g.table) {
        if (Join(prefix, {0}) > oid) return Make(g, c, rows.front());
        continue;
      }
      // Rows stand in index order: the first whose OID comes after `oid`.
      const auto it = std::partition_point(rows.begin(), rows.end(),
                                           [&](const Row& r) { return Join(prefix, {r.index}) <= oid; });
      if (it != rows.end()) return Make(g, c, *it);
    }
  }
  const Value restart = Restart();
  if (restart.oid > oid) return restart;
  return std::nullopt;
}

std::optional<Target> StoreReader::Find(const Oid& oid) {
  if (const auto req = Below(oid, Join(mib_.root, {kRequestsArc}))) {
    if (req->size() < 1 || (*req)[0] != mib_.restartRequest.number) return std::nullopt;
    return Target{&mib_.restartRequest, *req == std::vector<uint32_t>{mib_.restartRequest.number, 0}, *req};
  }
  const auto below = Below(oid, Join(mib_.root, {kRecordsArc}));
  if (!below || below->empty() || (*below)[0] < 1 || (*below)[0] > mib_.groups.size()) return std::nullopt;
  const Group& g = mib_.groups[(*below)[0] - 1];
  // Scalars: G C 0; tables: G 1 C I.
  const size_t columnAt = g.table ? 2 : 1;
  if (below->size() <= columnAt || (g.table && (*below)[1] != kEntryArc)) return std::nullopt;
  const uint32_t number = (*below)[columnAt];
  if (number < 1 || number > g.columns.size()) return std::nullopt;
  Target t;
  t.column = &g.columns[number - 1];
  t.instance.assign(below->begin() + static_cast<std::ptrdiff_t>(columnAt), below->end());
  const bool oneSubId = below->size() == columnAt + 2;
  t.exists = oneSubId && (g.table ? FindRow(g, below->back()) != nullptr : below->back() == 0 && !Rows(g).empty());
  return t;
}

}  // namespace mvxsnmp
