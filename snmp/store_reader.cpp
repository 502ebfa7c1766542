#include "snmp/store_reader.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "host/registry_reader.h"
#include "host/store_view.h"
#include "platform/sim/registry_control.h"

namespace mvxsnmp {
namespace {

bool Readable(const Column& c) { return c.access == Access::ReadOnly || c.access == Access::ReadWrite; }

// The part of `oid` below `prefix`, or none when it is not below it.
std::optional<std::vector<uint32_t>> Below(const Oid& oid, const Oid& prefix) {
  // The size test keeps std::equal from reading past a short OID. An OID equal to the prefix gives
  // an empty tail, not none, so callers check for that before taking an element.
  if (oid.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), oid.begin())) return std::nullopt;
  return std::vector<uint32_t>(oid.begin() + static_cast<std::ptrdiff_t>(prefix.size()), oid.end());
}

Oid Join(const Oid& prefix, std::initializer_list<uint32_t> tail) {
  Oid out = prefix;
  out.insert(out.end(), tail);
  return out;
}

// Sub-identifiers below the root, held without a heap block.
struct Tail {
  uint32_t ids[5];
  size_t size;
  std::span<const uint32_t> span() const { return {ids, size}; }
};

// A value's OID below the root: records arc, group, (entry arc,) column,
// row index (0 for a scalar).
Tail ValueTail(const Group& g, uint32_t column, uint32_t row) {
  return g.table ? Tail{{kRecordsArc, g.number, kEntryArc, column, row}, 5}
                 : Tail{{kRecordsArc, g.number, column, 0}, 4};
}

// What every OID of group `g`, or of its column `column`, comes before: the
// next group's, or the next column's, prefix.
Tail GroupEnd(const Group& g) { return {{kRecordsArc, g.number + 1}, 2}; }
Tail ColumnEnd(const Group& g, uint32_t column) {
  return g.table ? Tail{{kRecordsArc, g.number, kEntryArc, column + 1}, 4}
                 : Tail{{kRecordsArc, g.number, column + 1}, 3};
}

// Compares the OID `root` + `tail` with `oid` as OIDs are ordered
// (sub-identifier by sub-identifier, a prefix first), without building it.
int Compare(const Oid& root, std::span<const uint32_t> tail, const Oid& oid) {
  size_t i = 0;
  for (const std::span<const uint32_t> part : {std::span<const uint32_t>(root), tail}) {
    for (const uint32_t id : part) {
      if (i == oid.size()) return 1;
      if (id != oid[i]) return id < oid[i] ? -1 : 1;
      ++i;
    }
  }
  return i == oid.size() ? 0 : -1;
}

}  // namespace

StoreReader::StoreReader(const Mib& mib)
    : mib_(mib), tables_(mib.groups.size()), readSince_(sim::RegistryChangeCount()) {}

void StoreReader::BeginRequest() {
  // The count is taken before any table of this request is read: a change
  // while one is read moves it past the count the table is kept under, and
  // the next request reads the table again.
  const uint64_t now = sim::RegistryChangeCount();
  if (now == readSince_) return;
  readSince_ = now;
  for (Table& t : tables_) {
    t.read = false;
    t.rows.clear();
  }
}

const std::vector<StoreReader::Row>& StoreReader::Rows(const Group& group) {
  Table& table = tables_[group.number - 1];
  if (table.read) return table.rows;
  std::vector<Row>& rows = table.rows;
  rows.clear();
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
  table.read = true;
  return rows;
}

// The binary search depends on the order Rows leaves; the pointer returned points into the cached
// rows.
const StoreReader::Row* StoreReader::FindRow(const Group& group, uint32_t index) {
  const std::vector<Row>& rows = Rows(group);
  auto it = std::lower_bound(rows.begin(), rows.end(), index, [](const Row& r, uint32_t i) { return r.index < i; });
  return it != rows.end() && it->index == index ? &*it : nullptr;
}

Value StoreReader::Make(const Group& group, const Column& column, const Row& row) const {
  Value v;
  const Tail tail = ValueTail(group, column.number, row.index);
  v.oid.reserve(mib_.root.size() + tail.size);
  v.oid = mib_.root;
  v.oid.insert(v.oid.end(), tail.ids, tail.ids + tail.size);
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

// The miss reason is set ahead of the check it belongs to, so it means something only when no
// value is returned.
std::optional<Value> StoreReader::Get(const Oid& oid, Miss* miss) {
  *miss = Miss::NoSuchObject;
  const std::optional<Target> t = Find(oid);
  if (!t || !Readable(*t->column)) return std::nullopt;
  *miss = Miss::NoSuchInstance;
  if (!t->exists) return std::nullopt;
  // Compared by address, since targets point into the model. The restart belongs to no group and
  // must leave before the group lookup below.
  if (t->column == &mib_.restartRequest) return Restart();
  const auto below = Below(oid, Join(mib_.root, {kRecordsArc}));
  const Group& g = mib_.groups[(*below)[0] - 1];
  // FindRow cannot give null here, because exists already confirmed the row in the same cached
  // group.
  return Make(g, *t->column, *FindRow(g, g.table ? oid.back() : 0));
}

std::optional<Value> StoreReader::Next(const Oid& oid) {
  // Groups stand in number order: those whose every OID is at or before
  // `oid` are passed over.
  const auto first = std::partition_point(mib_.groups.begin(), mib_.groups.end(), [&](const Group& g) {
    return Compare(mib_.root, GroupEnd(g).span(), oid) <= 0;
  });
  for (auto g = first; g != mib_.groups.end(); ++g)
    if (std::optional<Value> v = NextIn(*g, oid)) return v;
  Value restart = Restart();
  if (restart.oid > oid) return restart;
  return std::nullopt;
}

std::optional<Value> StoreReader::NextIn(const Group& g, const Oid& oid) {
  // Columns stand in number order too.
  const auto first = std::partition_point(g.columns.begin(), g.columns.end(), [&](const Column& c) {
    return Compare(mib_.root, ColumnEnd(g, c.number).span(), oid) <= 0;
  });
  for (auto c = first; c != g.columns.end(); ++c) {
    if (!Readable(*c)) continue;
    const std::vector<Row>& rows = Rows(g);
    if (rows.empty()) return std::nullopt;
    // Rows stand in index order: the first whose OID comes after `oid`.
    const auto row = std::partition_point(rows.begin(), rows.end(), [&](const Row& r) {
      return Compare(mib_.root, ValueTail(g, c->number, r.index).span(), oid) <= 0;
    });
    if (row != rows.end()) return Make(g, *c, *row);
  }
  return std::nullopt;
}

std::optional<Target> StoreReader::Find(const Oid& oid) {
  if (const auto req = Below(oid, Join(mib_.root, {kRequestsArc}))) {
    if (req->size() < 1 || (*req)[0] != mib_.restartRequest.number) return std::nullopt;
    // Only the instance 0 exists. Other tails still yield a target, so the caller can tell a
    // missing instance from an unknown object.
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
  // The instance starts with the column number, as it does for the restart. ROOT.1.2.1.4.7 in a
  // table leaves 2 1 4 7 below the records arc: column 4, instance 4 7.
  t.instance.assign(below->begin() + static_cast<std::ptrdiff_t>(columnAt), below->end());
  const bool oneSubId = below->size() == columnAt + 2;
  // The shape is tested first, so an OID with a missing or extra sub-identifier is settled without
  // reading the store.
  t.exists = oneSubId && (g.table ? FindRow(g, below->back()) != nullptr : below->back() == 0 && !Rows(g).empty());
  return t;
}

}  // namespace mvxsnmp
