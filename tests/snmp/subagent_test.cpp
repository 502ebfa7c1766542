// mvxsnmp end to end: a real snmpd with the subagent on the default machine,
// read and written through Net-SNMP's library and tools, compared with what
// mvxhost makes of the same machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "health/reboot_codes.h"
#include "snmp/mib_model.h"
#include "snmp_world.h"

namespace {

using namespace snmptest;
using mvxsnmp::Column;
using mvxsnmp::Group;
using mvxsnmp::Syntax;
using nlohmann::json;
using Oid = std::vector<uint32_t>;

// This has to be a macro because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would run on. It goes first in a test body,
// before a World is built.
#define REQUIRE_NET_SNMP()                                                   \
  if (!NetSnmpToolsPresent()) GTEST_SKIP() << "Net-SNMP's snmpd, snmptrapd or tools are not installed"

// Both pointers lead into the model that TheMib() hands out and own nothing. Both are null when
// the name was not found.
struct Found {
  const Group* group;
  const Column* column;
};

// Searches group by group and takes the first column with exactly this name, so a name has to be
// unique across groups to be reached reliably.
Found Find(const std::string& name) {
  for (const Group& g : mvxsnmp::TheMib().groups)
    for (const Column& c : g.columns)
      if (c.name == name) return {&g, &c};
  // ADD_FAILURE marks the test as failed but lets it go on, which a function returning a value
  // needs: the fatal FAIL() only compiles in a void function.
  ADD_FAILURE() << "no column " << name;
  return {nullptr, nullptr};
}

// The OID of `name` at row `row` (0 for a scalar).
Oid At(const std::string& name, uint32_t row = 0) {
  const Found f = Find(name);
  Oid o = Root();
  // The failure is already recorded by Find, so the bare root is enough to let the caller finish.
  if (f.group == nullptr) return o;
  // A table cell has one more level than a scalar, the row entry (always 1): column 3 of group 2
  // at row 201 ends in 1.2.1.3.201, while a scalar with the same numbers ends in 1.2.3.0. For a
  // scalar `row` is ignored.
  if (f.group->table)
    o.insert(o.end(), {1, f.group->number, 1, f.column->number, row});
  else
    o.insert(o.end(), {1, f.group->number, f.column->number, 0});
  return o;
}

// The restart request sits in branch 3, apart from the record groups in branch 1, so Find and At
// cannot build its OID.
Oid Restart() {
  Oid o = Root();
  o.insert(o.end(), {3, 1, 0});
  return o;
}

// Pass `length` when the bytes hold a NUL. Without it strlen decides, and "\x7f\x00\x00\x01" would
// shrink to its first byte.
std::vector<uint8_t> Bytes(const char* text, size_t length = std::string::npos) {
  const std::string s(text, length == std::string::npos ? std::strlen(text) : length);
  return {s.begin(), s.end()};
}

// Turns the UTF-8 text of the JSON back into the single bytes that SNMP serves. It is right only
// up to U+00FF, where a character takes at most two bytes: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
std::vector<uint8_t> Latin1(const std::string& utf8) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    // ASCII is copied as it is, and so is a last byte, since a lead byte there has no second byte
    // to join with.
    if (c < 0x80 || i + 1 == utf8.size()) {
      out.push_back(c);
    } else {
      // The ++i consumes the continuation byte, so the loop's own step moves on to the next
      // character.
      out.push_back(static_cast<uint8_t>(((c & 0x03) << 6) | (static_cast<uint8_t>(utf8[++i]) & 0x3F)));
    }
  }
  return out;
}

// Two digits make one byte, so "0aff" gives 0x0A, 0xFF. An odd last digit is dropped, and stoul
// throws when a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Whether the served value is the host's decoded field: `value` is the field's
// member of the record's "fields" (a number, a text, or the bytes as hex,
// dates too).
bool Matches(const Column& c, const json& value, const Got& got) {
  // The type tag is compared along with the value: an unsigned column served as INTEGER fails even
  // when the number is right.
  switch (c.syntax) {
    case Syntax::Enum:
    case Syntax::Signed:
      return got.type == ASN_INTEGER && got.integer == value.get<int64_t>();
    case Syntax::Unsigned:
      return got.type == ASN_UNSIGNED && got.integer == value.get<int64_t>();
    case Syntax::Text:
      return got.type == ASN_OCTET_STR && got.octets == Latin1(value.get<std::string>());
    // Octets leave the switch for the check below, which also demands the full field length.
    case Syntax::Octets:
      break;
  }
  // The length is held against the model's field size and not only against the host's hex, so
  // bytes served short or with trailing zeros cut off are caught.
  if (got.type != ASN_OCTET_STR || got.octets.size() != c.field->size) return false;
  return got.octets == FromHex(value.get<std::string>());
}

// Checks `walk` against the host's `show --json`: every field of every
// decoded record, at its OID, and nothing else but the restart request.
void ExpectWalkIsStore(const Walk& walk, const json& store) {
  // Collects each OID the store calls for, so that the walk can be checked in the other direction
  // after the loops.
  std::set<Oid> expected;
  for (const json& key : store["keys"]) {
    for (const json& value : key["values"]) {
      // A value without "fields" was not decoded into a record, so it has no columns to look for.
      if (!value.contains("fields")) continue;
      const std::string path = key["path"], name = value["name"];
      for (const Group& g : mvxsnmp::TheMib().groups) {
        const mvxhost::StoredRecord& r = *g.record;
        if (path != std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\") + r.keyPath) continue;
        const std::optional<uint32_t> instance = mvxhost::InstanceNumber(r, name);
        // A table's record is recognised by an instance number in its value name, a single record
        // by the name itself. Both tests are needed because the key path alone does not tell which
        // value of the key belongs to the group.
        if (g.table ? !instance : name != r.valueName) continue;
        uint32_t row = 0;
        if (g.table) {
          // indexColumn counts from 1, the vector from 0.
          const Column& index = g.columns[g.indexColumn - 1];
          // When the index column is a field of the record, the row is that field's value, which
          // may differ from the number in the value name. Otherwise the instance number is the
          // row.
          row = index.field != nullptr ? value["fields"][index.field->name].get<uint32_t>() : *instance;
        }
        for (const Column& c : g.columns) {
          // Columns with no field behind them or marked not accessible are not expected in a walk.
          // Were one served after all, the reverse check below would report it.
          if (c.field == nullptr || c.access == mvxsnmp::Access::NotAccessible) continue;
          Oid o = Root();
          if (g.table)
            o.insert(o.end(), {1, g.number, 1, c.number, row});
          else
            o.insert(o.end(), {1, g.number, c.number, 0});
          expected.insert(o);
          const auto got = walk.find(o);
          // Reported without stopping, so one run lists all the missing cells; the continue keeps
          // the end iterator from being dereferenced.
          if (got == walk.end()) {
            ADD_FAILURE() << c.name << "." << row << " (" << path << " " << name << ") is missing from the walk";
            continue;
          }
          const json& field = value["fields"][c.field->name];
          EXPECT_TRUE(Matches(c, field, got->second)) << c.name << "." << row << ": the walk differs from " << field.dump();
        }
      }
    }
  }
  // The restart request belongs to no stored record, so it is added by hand before the reverse
  // check.
  expected.insert(Restart());
  for (const auto& [o, got] : walk) EXPECT_TRUE(expected.count(o)) << "the walk has a value the store has not";
  EXPECT_EQ(walk.size(), expected.size());
  // ASSERT, because walk.at() on the next line would throw if the entry were missing.
  ASSERT_TRUE(walk.count(Restart()));
  EXPECT_EQ(walk.at(Restart()), (Got{ASN_INTEGER, 0, {}}));
}

// The subagent and the host both run on the manual clock, so times stored in records agree and the
// two stores can be compared value by value.
TEST(SnmpSubagent, WalksReturnEveryValueOfTheHostsStore) {
  REQUIRE_NET_SNMP();
  World w({"--clock", "manual"});
  ASSERT_TRUE(w.ok()) << w.error();
  std::string text;
  // Only the JSON is used here; the .reg text that HostStore returns is dropped.
  HostStore({"start"}, &text);
  const json store = json::parse(text);
  Client reader(w.port(), "public");
  Walk bulk, next;
  ASSERT_TRUE(reader.WalkAll(Root(), &bulk, true));
  ASSERT_TRUE(reader.WalkAll(Root(), &next, false));
  // Nothing writes to the store between the two walks, so any difference comes from the way of
  // walking.
  EXPECT_EQ(bulk, next) << "GETBULK and GETNEXT walks differ";
  ExpectWalkIsStore(bulk, store);

  // The tools with the module show named columns and enum words.
  const std::string mibs = std::string(MVX_MIB_DIR) + ":" + MVX_MIB_DIR + "/base";
  const std::string peer = "127.0.0.1:" + std::to_string(w.port());
  std::string out;
  ASSERT_EQ(RunCommand({"snmpwalk", "-v2c", "-c", "public", "-M", mibs, "-m", "MVX-HEALTH-MIB", peer,
                        "MVX-HEALTH-MIB::mvxCpr"}, &out), 0) << out;
  // snmpwalk prints the word asrEnabled only when it has loaded the module; without it the line
  // would show the bare number 4.
  EXPECT_NE(out.find("MVX-HEALTH-MIB::mvxCprAsrStatus.0 = INTEGER: asrEnabled(4)"), std::string::npos) << out;
  ASSERT_EQ(RunCommand({"snmptable", "-v2c", "-c", "public", "-M", mibs, "-m", "MVX-HEALTH-MIB", "-Cb", peer,
                        "MVX-HEALTH-MIB::mvxFanTableTable"}, &out), 0) << out;
  // The heading is looked for without its mvx prefix because -Cb cuts off what the column names
  // have in common.
  EXPECT_NE(out.find("FanStatus"), std::string::npos) << out;
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
  // A clean end: no sanitizer report, no failed command.
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

// One request in a form that both sides can send: VarOf turns it into an SNMP variable, HostSet
// into a line of the host's script. `text` is null for an integer; "" is a real, empty string.
struct SetCase {
  const char* column;
  uint32_t row;
  uint8_t type;
  int64_t integer;
  const char* text;
  int error;  // SNMP error status
};

// The SET the host's script makes of the same request.
std::string HostSet(const SetCase& c) {
  // The column must exist in the model, because its set type and number are read directly from
  // what Find returns.
  const Found f = Find(c.column);
  std::string line = "set " + std::to_string(f.column->setType) + " ";
  // ComPort set to 2 becomes "set T int:2 C.0", where T is the column's set type and C its number;
  // a text goes in quotes instead.
  line += c.type == ASN_INTEGER ? "int:" + std::to_string(c.integer) : "str:\"" + std::string(c.text) + "\"";
  return line + " " + std::to_string(f.column->number) + "." + std::to_string(c.row);
}

// strlen sets the length, so a text holding a NUL cannot be given this way; such cases use Bytes
// with a length.
Client::Var VarOf(const SetCase& c) {
  Client::Var v{At(c.column, c.row), c.type, c.integer, {}};
  if (c.text != nullptr) v.octets.assign(c.text, c.text + std::strlen(c.text));
  return v;
}

// The same requests go to the live subagent over SNMP and to a fresh host as a script, and the two
// final stores must be equal as text. Order matters, because whether a request is accepted can
// depend on the ones before it.
TEST(SnmpSubagent, SetsOfEveryTypeChangeTheStoreAsTheHostsSetsDo) {
  REQUIRE_NET_SNMP();
  World w({"--clock", "manual"});
  ASSERT_TRUE(w.ok()) << w.error();
  // In order, on the default machine: each done or refused as the agent says.
  const SetCase cases[] = {
      {"mvxSystemBoardFormFactor", 0, ASN_INTEGER, 5, nullptr, SNMP_ERR_NOERROR},
      {"mvxCriticalErrCondition", 201, ASN_INTEGER, 2, nullptr, SNMP_ERR_NOERROR},
      {"mvxCorrectedMemCount", 199, ASN_INTEGER, 0, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprBosState", 0, ASN_INTEGER, 2, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprResetCount", 0, ASN_INTEGER, 0, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprRstState", 0, ASN_INTEGER, 4, nullptr, SNMP_ERR_INCONSISTENTVALUE},  // reset state is off
      {"mvxCprPnmText", 0, ASN_OCTET_STR, 0, "5551234", SNMP_ERR_NOERROR},
      {"mvxCprComPort", 0, ASN_INTEGER, 2, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprMsgDigits", 0, ASN_OCTET_STR, 0, "12#*", SNMP_ERR_NOERROR},
      {"mvxCprDisState", 0, ASN_INTEGER, 3, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprDonText", 0, ASN_OCTET_STR, 0, "5550000", SNMP_ERR_NOERROR},
      {"mvxCprNetState", 0, ASN_INTEGER, 2, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprPgnState", 0, ASN_INTEGER, 2, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprDosState", 0, ASN_INTEGER, 2, nullptr, SNMP_ERR_NOERROR},
      {"mvxCprAsrStatus", 0, ASN_INTEGER, 3, nullptr, SNMP_ERR_NOERROR},
      {"mvxThermalThermalMode", 0, ASN_INTEGER, 3, nullptr, SNMP_ERR_NOERROR},
      {"mvxLastCriticalErrPostBytes", 0, ASN_OCTET_STR, 0, "", SNMP_ERR_NOERROR},
  };
  // Writing needs the v3 user; the "public" community can only read.
  Client admin(w.port(), w.admin());
  std::vector<std::string> host = {"start"};
  for (const SetCase& c : cases) {
    // EXPECT keeps the loop going after a mismatch, so each case still reaches both sides. Refused
    // requests go into the script too, since a refusal must leave the same store on either side.
    EXPECT_EQ(admin.Set({VarOf(c)}), c.error) << c.column;
    host.push_back(HostSet(c));
  }
  // The restart request: a wrong code is refused, the right one accepted.
  EXPECT_EQ(admin.Set({{Restart(), ASN_INTEGER, 1, {}}}), SNMP_ERR_WRONGVALUE);
  EXPECT_EQ(admin.Set({{Restart(), ASN_INTEGER, mvx::kRebootCodeCmos, {}}}), SNMP_ERR_NOERROR);
  // The restart request is not a column, so HostSet cannot build its line. The instance 1.0
  // matches the end of its OID, 3.1.0.
  const std::string restart = "set " + std::to_string(mvxsnmp::TheMib().restartRequest.setType);
  host.push_back(restart + " int:1 1.0");
  host.push_back(restart + " int:" + std::to_string(mvx::kRebootCodeCmos) + " 1.0");
  EXPECT_EQ(w.ExportStore(), HostStore(host));

  // A SET of several variables stops at the first refusal: the one before
  // it stays written, the one after it is not carried out.
  int index = 0;
  // The first variable is good, the second has a value the port does not take, and the third would
  // be good by itself. VarOf does not read the last member, the expected error.
  EXPECT_EQ(admin.Set({VarOf({"mvxCprPnmText", 0, ASN_OCTET_STR, 0, "999", 0}),
                       VarOf({"mvxCprComPort", 0, ASN_INTEGER, 7, nullptr, 0}),
                       VarOf({"mvxCprDonText", 0, ASN_OCTET_STR, 0, "888", 0})},
                      &index),
            SNMP_ERR_WRONGVALUE);
  // SNMP's error index counts from 1, so 2 is the second variable, mvxCprComPort.
  EXPECT_EQ(index, 2);
  Got got;
  ASSERT_EQ(admin.Get(At("mvxCprPnmText"), &got), 0);
  EXPECT_EQ(std::string(got.octets.begin(), got.octets.end()), "999");
  // 5550000 is what the table of cases above stored; 888 here would mean that the agent went on
  // after the refusal.
  ASSERT_EQ(admin.Get(At("mvxCprDonText"), &got), 0);
  EXPECT_EQ(std::string(got.octets.begin(), got.octets.end()), "5550000");
  // A clean end: no sanitizer report, no failed command.
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

TEST(SnmpSubagent, RefusedAndHostileRequestsGetAnErrorAndLeaveTheStoreAlone) {
  REQUIRE_NET_SNMP();
  World w({"--clock", "manual"});
  ASSERT_TRUE(w.ok()) << w.error();
  Client admin(w.port(), w.admin());
  const std::string before = w.ExportStore();
  // Needed for the later comparisons: two failed, empty exports would be equal and prove nothing.
  ASSERT_FALSE(before.empty());

  // Padded to MAX_OID_LEN, the longest OID SNMP allows. It is therefore a well-formed name that
  // reaches into a real column but matches no row.
  Oid tooDeep = At("mvxCriticalErrCondition", 200);
  while (tooDeep.size() < MAX_OID_LEN) tooDeep.push_back(7);
  Oid noObject = Root();
  noObject.insert(noObject.end(), {1, 999, 1, 0});
  Oid notifyObject = Root();
  notifyObject.insert(notifyObject.end(), {2, 1, 0});
  // 64 digits are refused for their length. The table also has a text of 61, which passes the
  // length check and is refused for its value, so the two limits are tested apart.
  const std::string longText(64, '5'), huge(1200, 'x');
  Oid formFactorOne = At("mvxSystemBoardFormFactor");
  formFactorOne.back() = 1;
  struct Case {
    const char* what;
    Client::Var var;
    int error;
  };
  // notWritable covers objects that are read-only or do not exist, noCreation a writable column
  // whose instance does not exist, and inconsistentValue a legal value that the present state
  // rules out. The NUL text is split into two literals because "\01234" would be read as the octal
  // escape \012 followed by "34"; its 8 bytes are 3 + 1 + 4.
  const Case cases[] = {
      {"text to an integer", {At("mvxSystemBoardFormFactor"), ASN_OCTET_STR, 0, Bytes("5")}, SNMP_ERR_WRONGTYPE},
      {"Unsigned32 to an INTEGER", {At("mvxSystemBoardFormFactor"), ASN_UNSIGNED, 5, {}}, SNMP_ERR_WRONGTYPE},
      {"Counter32", {At("mvxCprComPort"), ASN_COUNTER, 2, {}}, SNMP_ERR_WRONGTYPE},
      {"TimeTicks", {At("mvxCprComPort"), ASN_TIMETICKS, 2, {}}, SNMP_ERR_WRONGTYPE},
      {"IpAddress", {At("mvxCprComPort"), ASN_IPADDRESS, 0, Bytes("\x7f\x00\x00\x01", 4)}, SNMP_ERR_WRONGTYPE},
      {"an OID", {At("mvxThermalThermalMode"), ASN_OBJECT_ID, 0, {}}, SNMP_ERR_WRONGTYPE},
      {"NULL", {At("mvxCriticalErrCondition", 200), ASN_NULL, 0, {}}, SNMP_ERR_WRONGTYPE},
      {"an integer to a text", {At("mvxCprPnmText"), ASN_INTEGER, 5, {}}, SNMP_ERR_WRONGTYPE},
      {"a text past its field", {At("mvxCprPnmText"), ASN_OCTET_STR, 0, {longText.begin(), longText.end()}},
       SNMP_ERR_WRONGLENGTH},
      {"an oversized text", {At("mvxCprDonText"), ASN_OCTET_STR, 0, {huge.begin(), huge.end()}},
       SNMP_ERR_WRONGLENGTH},
      {"eight POST bytes and one", {At("mvxLastCriticalErrPostBytes"), ASN_OCTET_STR, 0, std::vector<uint8_t>(9)},
       SNMP_ERR_WRONGLENGTH},
      {"a read-only column", {At("mvxSystemBoardMachineType"), ASN_UNSIGNED, 1, {}}, SNMP_ERR_NOTWRITABLE},
      {"no such object", {noObject, ASN_INTEGER, 1, {}}, SNMP_ERR_NOTWRITABLE},
      {"a notification object", {notifyObject, ASN_UNSIGNED, 1, {}}, SNMP_ERR_NOTWRITABLE},
      {"a row past the end", {At("mvxCriticalErrCondition", 250), ASN_INTEGER, 2, {}}, SNMP_ERR_NOCREATION},
      {"a scalar's other instance", {formFactorOne, ASN_INTEGER, 5, {}}, SNMP_ERR_NOCREATION},
      {"128 sub-identifiers", {tooDeep, ASN_INTEGER, 2, {}}, SNMP_ERR_NOCREATION},
      {"a word the column has not", {At("mvxCprAsrStatus"), ASN_INTEGER, 7, {}}, SNMP_ERR_WRONGVALUE},
      {"a value the type never takes", {At("mvxSystemBoardFormFactor"), ASN_INTEGER, 9, {}}, SNMP_ERR_WRONGVALUE},
      {"a digit the pager cannot send", {At("mvxCprMsgDigits"), ASN_OCTET_STR, 0, Bytes("12A")}, SNMP_ERR_WRONGVALUE},
      {"a number longer than the pager takes", {At("mvxCprPnmText"), ASN_OCTET_STR, 0, Bytes(std::string(61, '5').c_str())},
       SNMP_ERR_WRONGVALUE},
      {"a condition already marked", {At("mvxCriticalErrCondition", 203), ASN_INTEGER, 2, {}},
       SNMP_ERR_INCONSISTENTVALUE},
      {"a row of 2^31", {At("mvxCriticalErrCondition", 0x80000000u), ASN_INTEGER, 2, {}}, SNMP_ERR_NOCREATION},
      // A DisplayString is NVT ASCII; a NUL would leave the field cut short.
      {"a NUL inside a text", {At("mvxCprDonText"), ASN_OCTET_STR, 0, Bytes("555\0" "1234", 8)}, SNMP_ERR_WRONGVALUE},
      {"a byte past ASCII", {At("mvxCprDonText"), ASN_OCTET_STR, 0, Bytes("555\xe9")}, SNMP_ERR_WRONGVALUE},
      {"a CR not before an LF", {At("mvxCprPnmText"), ASN_OCTET_STR, 0, Bytes("555\r1")}, SNMP_ERR_WRONGVALUE},
      {"a CR at the end", {At("mvxCprPnmText"), ASN_OCTET_STR, 0, Bytes("555\r")}, SNMP_ERR_WRONGVALUE},
  };
  // One variable per request, so each case gets a status of its own.
  for (const Case& c : cases) EXPECT_EQ(admin.Set({c.var}), c.error) << c.what;
  // A type error anywhere in the request stops all of it before the agent.
  EXPECT_EQ(admin.Set({{At("mvxSystemBoardFormFactor"), ASN_INTEGER, 5, {}},
                       {At("mvxCprComPort"), ASN_OCTET_STR, 0, Bytes("2")}}),
            SNMP_ERR_WRONGTYPE);
  // Reads of what is not there.
  Got got;
  // A read of something missing is not an error in v2c or v3: the status stays 0 and the value's
  // type tells whether the instance or the whole object is absent.
  EXPECT_EQ(admin.Get(At("mvxCriticalErrCondition", 250), &got), 0);
  EXPECT_EQ(got.type, SNMP_NOSUCHINSTANCE);
  EXPECT_EQ(admin.Get(tooDeep, &got), 0);
  EXPECT_EQ(got.type, SNMP_NOSUCHINSTANCE);
  EXPECT_EQ(admin.Get(noObject, &got), 0);
  EXPECT_EQ(got.type, SNMP_NOSUCHOBJECT);
  // Sub-identifiers of 2^31 and more are 32-bit ones like any other: a row
  // or instance that is not there, or an object that is not there.
  Oid bigGroup = Root();
  bigGroup.insert(bigGroup.end(), {1, 0x80000000u, 1, 0});
  Oid scalarBig = At("mvxSystemBoardFormFactor");
  scalarBig.back() = 0xFFFFFFFFu;
  const std::pair<Oid, int> big[] = {{At("mvxCriticalErrCondition", 0x80000000u), SNMP_NOSUCHINSTANCE},
                                     {At("mvxCriticalErrCondition", 0xFFFFFFFFu), SNMP_NOSUCHINSTANCE},
                                     {scalarBig, SNMP_NOSUCHINSTANCE},
                                     {bigGroup, SNMP_NOSUCHOBJECT}};
  for (const auto& [o, type] : big) {
    EXPECT_EQ(admin.Get(o, &got), 0);
    EXPECT_EQ(got.type, type) << o.back();
  }
  // After the last row of a column comes the next column's first.
  Oid nextName;
  // Row 2^31 must sort after all the real rows. Compared as a signed number it would be negative
  // and come before row 0, and GETNEXT would answer from the same column.
  ASSERT_EQ(admin.Next(At("mvxCriticalErrCondition", 0x80000000u), &nextName, &got), 0);
  Oid firstOfNext = At("mvxCriticalErrCondition", 0);
  // The last sub-identifier is the row, the one before it the column.
  ++firstOfNext[firstOfNext.size() - 2];
  // The row is left out of the comparison, so the check does not depend on which row the next
  // column starts with.
  EXPECT_EQ(Oid(nextName.begin(), nextName.end() - 1), Oid(firstOfNext.begin(), firstOfNext.end() - 1));
  // The read-only community cannot write at all.
  Client reader(w.port(), "public");
  EXPECT_EQ(reader.Set({{At("mvxSystemBoardFormFactor"), ASN_INTEGER, 5, {}}}), SNMP_ERR_NOACCESS);

  // A request whose OID is longer than SNMP allows, sent as raw bytes.
  std::vector<uint8_t> objectId = {0x2B, 6, 1, 4, 1, 0x81, 0xFD, 0x59};
  // Each added byte has its high bit clear and so is a sub-identifier of its own: these 140 alone
  // pass the limit of 128.
  objectId.resize(objectId.size() + 140, 1);
  // Wraps a body in a BER tag and length, for bodies up to 65535 bytes. The 148 bytes of objectId
  // become 06 82 00 94 and then the body.
  auto tlv = [](uint8_t tag, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out = {tag};
    if (body.size() < 128) {
      out.push_back(static_cast<uint8_t>(body.size()));
    } else {
      // 0x82 announces that the length follows in two bytes, high byte first.
      out.push_back(0x82);
      out.push_back(static_cast<uint8_t>(body.size() >> 8));
      out.push_back(static_cast<uint8_t>(body.size()));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A name paired with NULL, as a GET sends it.
  const std::vector<uint8_t> varbind = tlv(0x30, cat({tlv(0x06, objectId), tlv(0x05, {})}));
  // A GetRequest: request id, error status 0, error index 0, then the list holding the single
  // variable.
  const std::vector<uint8_t> pdu =
      tlv(0xA0, cat({tlv(0x02, {0x11}), tlv(0x02, {0}), tlv(0x02, {0}), tlv(0x30, varbind)}));
  // Version number 1 stands for v2c.
  const std::vector<uint8_t> message = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}), pdu}));
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(w.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the sending is checked and no answer is awaited; the GET that follows shows whether the
  // master and the subagent still serve.
  EXPECT_EQ(sendto(s, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(message.size()));
  close(s);

  // Still serving, and nothing changed.
  EXPECT_EQ(admin.Get(At("mvxSystemBoardFormFactor"), &got), 0);
  EXPECT_EQ(got.type, ASN_INTEGER);
  EXPECT_EQ(w.ExportStore(), before);

  // A stopped agent refuses: resourceUnavailable.
  EXPECT_EQ(w.Control("stop"), "result 0 (done)");
  // Control waits for the result line, so the agent has stopped before this SET goes out. The same
  // value is accepted while the agent runs, so the refusal comes from the stop alone.
  EXPECT_EQ(admin.Set({{At("mvxSystemBoardFormFactor"), ASN_INTEGER, 5, {}}}), SNMP_ERR_RESOURCEUNAVAILABLE);
  EXPECT_EQ(w.ExportStore(), before);
  // A clean end: no sanitizer report, no failed command.
  EXPECT_EQ(w.StopSubagent(), 0) << w.SubagentOutput();
}

}  // namespace

// The front end's answers that need no master: --version and --help on
// standard output with status 0, a bad option on standard error with status 2.
TEST(SnmpSubagent, AnswersVersionHelpAndBadOptionsWithoutAMaster) {
  // This test has no REQUIRE_NET_SNMP because it starts only mvxsnmp itself, and it names snmptest
  // in full because it stands outside the namespace with the using directive.
  std::string out;
  ASSERT_EQ(snmptest::RunCommand({MVXSNMP_EXE, "--version"}, &out), 0) << out;
  // MatchesRegex has to match the whole output, so an extra line fails as well as a missing one.
  EXPECT_THAT(out, testing::MatchesRegex("mvxsnmp [0-9]+\\.[0-9]+\\.[0-9]+\nagent [0-9]+\\.[0-9]+ \\(libmvxhlth\\.so\\)\n"
                                         "backend [^\n]*AgentX\nlibrary /[^\n]*libmvxhlth\\.so\n"));
  ASSERT_EQ(snmptest::RunCommand({MVXSNMP_EXE, "--help"}, &out), 0) << out;
  EXPECT_THAT(out, testing::StartsWith("usage: mvxsnmp [--agentx SOCKET]"));
  EXPECT_THAT(out, testing::HasSubstr("\nExit status:\n"));
  EXPECT_EQ(snmptest::RunCommand({MVXSNMP_EXE, "--json"}, &out), 2);
  EXPECT_THAT(out, testing::StartsWith("mvxsnmp: --json is not an option of mvxsnmp\nusage: mvxsnmp "));
}
