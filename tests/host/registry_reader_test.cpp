// The hosts' reader of the registry through the platform's calls: it gives
// what the simulated registry holds (values, subkeys, the .reg text), and
// its reads are the host's, which no injected failure reaches and no call
// counter counts.
#include "host/registry_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"

namespace mvxhost {
namespace {

constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health";

std::vector<uint8_t> Utf16(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (const char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// A small store: values of every type the agent writes, in an order that is
// not the names', and subkeys whose case differs.
void PutStore() {
  sim::RegistryPut(kKey, {"Zeta", plat::kRegBinary, {1, 2, 3}});
  sim::RegistryPut(kKey, {"Count", plat::kRegDword, {0x2a, 0, 0, 0}});
  sim::RegistryPut(kKey, {"Name", plat::kRegSz, Utf16(std::u16string(u"Topsail \"7\"\0", 12))});
  sim::RegistryPut(kKey, {"Destination", plat::kRegMultiSz, Utf16(std::u16string(u"A1\0B2\0\0", 7))});
  sim::RegistryPut(kKey, {"", plat::kRegBinary, {}});
  sim::RegistryPut(std::string(kKey) + "\\thermal", {"Status", plat::kRegBinary, {9}});
  sim::RegistryPut(std::string(kKey) + "\\Component\\CPR", {"Cpr", plat::kRegBinary, {4, 0xFF}});
  sim::RegistryPut(std::string(kKey) + "\\Component\\Empty", {"", plat::kRegNone, {}});
}

TEST(RegistryReader, GivesWhatTheRegistryHolds) {
  sim::ScopedWorld world;
  PutStore();
  const std::vector<sim::RegistryValue> direct = sim::RegistryValues(kKey);
  const std::vector<reg::StoredValue> read = reg::Values(kKey);
  ASSERT_EQ(read.size(), direct.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, direct[i].name);
    EXPECT_EQ(read[i].type, direct[i].type) << read[i].name;
    EXPECT_EQ(read[i].data, direct[i].data) << read[i].name;
  }
  EXPECT_EQ(reg::Subkeys(kKey), (std::vector<std::string>{"Component", "thermal"}));
  EXPECT_EQ(reg::Subkeys(std::string(kKey) + "\\COMPONENT"), sim::RegistrySubkeys(std::string(kKey) + "\\Component"));
  const std::optional<reg::StoredValue> name = reg::Value(std::string(kKey), "name");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->data, Utf16(std::u16string(u"Topsail \"7\"\0", 12)));
  EXPECT_FALSE(reg::Value(kKey, "Absent").has_value());
  EXPECT_TRUE(reg::KeyExists("hkey_local_machine\\system\\morvex\\health\\"));
  EXPECT_FALSE(reg::KeyExists(std::string(kKey) + "\\Absent"));
  EXPECT_FALSE(reg::KeyExists("HKEY_CURRENT_USER\\SYSTEM"));
  EXPECT_FALSE(reg::KeyExists("HKEY_LOCAL_MACHINEX\\SYSTEM"));
  EXPECT_TRUE(reg::Values(std::string(kKey) + "\\Absent").empty());
  // The .reg text is the simulation's own export of the same subtree.
  EXPECT_EQ(reg::ExportText(kKey), sim::RegistryExport(kKey));
  EXPECT_EQ(reg::ExportText(std::string(kKey) + "\\Absent"), "Windows Registry Editor Version 5.00\n\n");
}

TEST(RegistryReader, TheHostsReadsAreNeitherFailedNorCounted) {
  sim::ScopedWorld world;
  PutStore();
  // Every kind of call the reader makes fails on the store's key.
  for (const sim::RegistryOperation op :
       {sim::RegistryOperation::Open, sim::RegistryOperation::Query, sim::RegistryOperation::Enum}) {
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::Registry;
    fault.name = "SYSTEM\\Morvex\\Health";
    fault.operation = op;
    fault.status = 5;
    sim::FaultAdd(fault);
  }
  const uint64_t before = sim::Counters().registryOperations;
  EXPECT_EQ(reg::Values(kKey).size(), 5u);
  EXPECT_EQ(reg::Subkeys(kKey).size(), 2u);
  EXPECT_TRUE(reg::Value(kKey, "Count").has_value());
  EXPECT_NE(reg::ExportText(kKey).find("\"Count\"=dword:0000002a"), std::string::npos);
  EXPECT_EQ(sim::Counters().registryOperations, before);
  EXPECT_TRUE(sim::InjectedFailures().empty());

  // The agent's own calls still meet the faults.
  plat::UniqueKey key;
  EXPECT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM\\Morvex\\Health", plat::RegAccess::Read,
                                  key.put()),
            5u);
  EXPECT_EQ(sim::InjectedFailures().size(), 1u);
  EXPECT_GT(sim::Counters().registryOperations, before);
}

TEST(RegistryReader, TextBeyondAnsiReadsAsThePlatformGivesIt) {
  sim::ScopedWorld world;
  sim::RegistryPut(kKey, {"Where", plat::kRegSz, Utf16(std::u16string(u"caf\u00e9 \u20ac\0", 7))});
  const std::optional<reg::StoredValue> where = reg::Value(kKey, "Where");
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->data, Utf16(std::u16string(u"caf\u00e9 ?\0", 7)));
}

}  // namespace
}  // namespace mvxhost
