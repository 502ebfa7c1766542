// The SNMP view of the store kept from request to request: each request sees
// one read of each table, and a change of the store reaches the next request.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "snmp/mib_model.h"
#include "snmp/store_reader.h"

namespace {

using mvxsnmp::Column;
using mvxsnmp::Group;
using mvxsnmp::Oid;

// The first group of single records with an integer column, and that column.
struct Scalar {
  const Group* group = nullptr;
  const Column* column = nullptr;
};

Scalar FirstIntegerScalar() {
  for (const Group& g : mvxsnmp::TheMib().groups) {
    if (g.table) continue;
    for (const Column& c : g.columns)
      if (c.field != nullptr && c.syntax == mvxsnmp::Syntax::Unsigned && c.field->size >= 1) return {&g, &c};
  }
  return {};
}

class StoreReaderAcrossRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    scalar_ = FirstIntegerScalar();
    ASSERT_NE(scalar_.group, nullptr) << "no group of single records with an unsigned column";
    const auto& r = *scalar_.group->record;
    path_ = std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\") + r.keyPath;
    oid_ = mvxsnmp::TheMib().root;
    oid_.insert(oid_.end(), {1, scalar_.group->number, scalar_.column->number, 0});
  }

  // Stores the record with `value` in the column's lowest byte.
  void Store(uint8_t value) {
    const auto& r = *scalar_.group->record;
    std::vector<uint8_t> data(r.desc->size, 0);
    data[scalar_.column->field->offset] = value;
    sim::RegistryPut(path_, {r.valueName, plat::kRegBinary, data});
  }

  std::optional<int64_t> Read(mvxsnmp::StoreReader& reader) {
    mvxsnmp::Miss miss{};
    const std::optional<mvxsnmp::Value> v = reader.Get(oid_, &miss);
    if (!v) return std::nullopt;
    return v->integer;
  }

  sim::ScopedWorld world_;
  Scalar scalar_;
  std::string path_;
  Oid oid_;
};

TEST_F(StoreReaderAcrossRequests, ARequestSeesOneReadAndTheNextSeesTheChange) {
  Store(7);
  mvxsnmp::StoreReader reader(mvxsnmp::TheMib());
  reader.BeginRequest();
  EXPECT_EQ(Read(reader), 7);

  // Rewritten while a request is served: that request keeps what it read.
  Store(9);
  EXPECT_EQ(Read(reader), 7);
  reader.BeginRequest();
  EXPECT_EQ(Read(reader), 9);

  // The next value after the one before it is the same value, as the walk
  // finds it.
  const Oid before(oid_.begin(), oid_.end() - 1);
  reader.BeginRequest();
  const std::optional<mvxsnmp::Value> next = reader.Next(before);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->oid, oid_);
  EXPECT_EQ(next->integer, 9);
}

TEST_F(StoreReaderAcrossRequests, ARecordRemovedOrReplacedInANewWorldIsNotServedFromAnOldRead) {
  Store(3);
  mvxsnmp::StoreReader reader(mvxsnmp::TheMib());
  reader.BeginRequest();
  ASSERT_EQ(Read(reader), 3);

  // The store deleted: the record is gone from the next request on.
  plat::RegistryDeleteTree(plat::RegistryLocalMachine(), "SYSTEM\\Morvex");
  reader.BeginRequest();
  EXPECT_EQ(Read(reader), std::nullopt);

  // A new world holding the same record with other data.
  Store(4);
  reader.BeginRequest();
  ASSERT_EQ(Read(reader), 4);
  sim::WorldCreate();
  Store(5);
  reader.BeginRequest();
  EXPECT_EQ(Read(reader), 5);
}

}  // namespace
