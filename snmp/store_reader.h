// The live store seen through the MIB: exact and next lookups for GET,
// GETNEXT and GETBULK, and the object a SET names. Each lookup reads whole
// registry values (a value is replaced whole under the registry's lock), so a
// record being rewritten is seen old or new, never mixed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "snmp/mib_model.h"

namespace mvxsnmp {

struct Value {
  Oid oid;
  const Column* column = nullptr;
  int64_t integer = 0;           // Enum, Signed, Unsigned
  std::vector<uint8_t> octets;   // Text, Octets
};

enum class Miss : uint8_t { NoSuchObject, NoSuchInstance };

// The object a SET names: its column, whether the instance exists, and the
// suffix the agent takes as the instance (column and row below the entry or
// group).
struct Target {
  const Column* column = nullptr;
  bool exists = false;
  std::vector<uint32_t> instance;
};

// One view of the store for each request: each table is read once, at its
// first use, so the variables of one request come from one read per table.
// A table read is kept for the requests after it while the registry has not
// changed since (sim::RegistryChangeCount): a walk, one request per value,
// reads each table once rather than once per value.
class StoreReader {
 public:
  explicit StoreReader(const Mib& mib);

  // Starts a request: the tables read before are dropped when the registry
  // has changed since they were read.
  void BeginRequest();

  std::optional<Value> Get(const Oid& oid, Miss* miss);
  // The first value after `oid` in the subtree; none past the last.
  std::optional<Value> Next(const Oid& oid);
  // None when `oid` names no object of the module.
  std::optional<Target> Find(const Oid& oid);

 private:
  struct Row {
    uint32_t index;
    std::vector<uint8_t> data;
  };
  struct Table {
    bool read = false;
    std::vector<Row> rows;  // in index order
  };
  const std::vector<Row>& Rows(const Group& group);
  const Row* FindRow(const Group& group, uint32_t index);
  Value Make(const Group& group, const Column& column, const Row& row) const;
  Value Restart() const;
  std::optional<Value> NextIn(const Group& group, const Oid& oid);

  const Mib& mib_;
  std::vector<Table> tables_;  // by group number - 1
  uint64_t readSince_ = 0;     // the registry's change count when they were dropped last
};

}  // namespace mvxsnmp
