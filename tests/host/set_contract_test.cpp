// The SET contract of the SET table, through SubServiceSetData on the real
// agent and the default machine: every type's request changes exactly the
// record fields the table declares and nothing else in the store, and every
// value outside a type's rule is refused and leaves the store as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "health/set_table.h"
#include "host/record_table.h"
#include "host/registry_reader.h"
#include "host/script.h"
#include "host/session.h"

namespace mvxhost {
namespace {

using Store = std::map<std::pair<std::string, std::string>, reg::StoredValue>;

void Collect(const std::string& path, Store* store) {
  for (reg::StoredValue& v : reg::Values(path)) {
    const std::string name = v.name;
    store->emplace(std::make_pair(path, name), std::move(v));
  }
  for (const std::string& sub : reg::Subkeys(path)) Collect(path + "\\" + sub, store);
}

Store Snapshot() {
  Store store;
  Collect(std::string(reg::kStoreRoot), &store);
  return store;
}

// A value that came or went: "Record.*" for a record's value, else its key
// and name.
std::string Whole(const std::pair<std::string, std::string>& where) {
  const mvx::records::RecordDesc* desc = FindRecordDesc(where.first, where.second);
  if (desc != nullptr) return std::string(desc->name) + "." + std::string(mvx::kWholeRecord);
  return where.first + "\\" + where.second;
}

// What differs between two stores: "Record.field" for a field of a decoded
// record, "Record.*" for a record's value that came or went, the key and
// value name for any other value.
std::set<std::string> Changes(const Store& before, const Store& after) {
  std::set<std::string> out;
  for (const auto& [where, value] : after) {
    const auto old = before.find(where);
    const std::string place = where.first + "\\" + where.second;
    if (old == before.end()) {
      out.insert(Whole(where));
      continue;
    }
    if (old->second.type == value.type && old->second.data == value.data) continue;
    const mvx::records::RecordDesc* desc = FindRecordDesc(where.first, where.second);
    if (desc == nullptr || value.data.size() != desc->size || old->second.data.size() != desc->size) {
      out.insert(place);
      continue;
    }
    for (uint32_t i = 0; i < desc->fieldCount; ++i) {
      const mvx::records::FieldDesc& f = desc->fields[i];
      if (std::memcmp(old->second.data.data() + f.offset, value.data.data() + f.offset, f.size) != 0)
        out.insert(std::string(desc->name) + "." + f.name);
    }
  }
  for (const auto& [where, value] : before)
    if (!after.count(where)) out.insert(Whole(where));
  return out;
}

// A session of the real agent on the default machine, started with the
// firmware variables every sample needs.
class Agent {
 public:
  Agent() : session_(out_) {
    HostConfig config;
    config.libraryPath = MVX_AGENT_LIBRARY;
    std::string text;
    for (const mvx::SetType& t : mvx::kSetTypes)
      if (t.sample.variable != nullptr)
        text += std::string("ev ") + t.sample.variable + " text:" + t.sample.variableText + "\n";
    text += "start\n";
    std::vector<Command> script;
    std::string error;
    ok_ = ParseScript(text, "contract", &script, &error) && session_.Start(config, script, "contract", &error);
    for (const Command& c : script)
      if (ok_) ok_ = session_.Run(c, false) == Outcome::Done;
    if (!ok_) ADD_FAILURE() << error << out_.str();
  }
  bool ok() const { return ok_; }
  uint32_t Set(uint32_t type, const std::vector<uint32_t>& ids, const mvx::SetValue& value) {
    const mvx::SetInstance instance{static_cast<uint32_t>(ids.size()), ids.data()};
    uint32_t result = 0;
    std::string error;
    EXPECT_TRUE(session_.SetData(type, &instance, &value, &result, &error)) << error;
    return result;
  }

 private:
  std::ostringstream out_;
  Session session_;
  bool ok_ = false;
};

mvx::SetValue Integer(int32_t v) {
  mvx::SetValue value{};
  value.valueType = mvx::kAsnInteger;
  value.intValue = v;
  return value;
}

// `text` must outlive the request.
mvx::SetValue Octets(std::string_view text) {
  mvx::SetValue value{};
  value.valueType = mvx::kAsnOctetString;
  value.octets = reinterpret_cast<const uint8_t*>(text.data());
  value.octetLength = static_cast<uint32_t>(text.size());
  return value;
}

std::vector<uint32_t> Ids(const mvx::SetSample& s) { return {s.subIds, s.subIds + s.subIdCount}; }

std::string Name(const mvx::SetField& f) { return std::string(f.record) + "." + std::string(f.field); }

// Every field the table declares is a field of a stored record.
TEST(SetContract, TheTableNamesStoredFields) {
  std::set<std::string> known;
  for (const StoredRecord& r : StoredRecords()) {
    known.insert(std::string(r.desc->name) + "." + std::string(mvx::kWholeRecord));
    for (uint32_t i = 0; i < r.desc->fieldCount; ++i) known.insert(std::string(r.desc->name) + "." + r.desc->fields[i].name);
  }
  for (const mvx::SetType& t : mvx::kSetTypes)
    for (const mvx::SetField& f : mvx::SetFields(t)) EXPECT_TRUE(known.count(Name(f))) << t.name << ": " << Name(f);
}

// The sample of each type changes its column and nothing the type does not
// declare; the restart changes nothing.
TEST(SetContract, EachTypeChangesOnlyTheFieldsItDeclares) {
  for (const mvx::SetType& t : mvx::kSetTypes) {
    SCOPED_TRACE(t.name);
    Agent agent;
    ASSERT_TRUE(agent.ok());
    const Store before = Snapshot();
    const std::string text = t.sample.text != nullptr ? t.sample.text : "";
    const mvx::SetValue value = t.sample.text != nullptr ? Octets(text) : Integer(t.sample.integer);
    EXPECT_EQ(agent.Set(t.number, Ids(t.sample), value), mvx::kSetDone);
    const std::set<std::string> changed = Changes(before, Snapshot());
    std::set<std::string> undeclared = changed;
    for (const mvx::SetField& f : mvx::SetFields(t)) undeclared.erase(Name(f));
    EXPECT_THAT(undeclared, testing::IsEmpty());
    if (!t.column.record.empty()) {
      EXPECT_TRUE(changed.count(Name(t.column))) << Name(t.column) << " did not change";
    } else {
      EXPECT_THAT(changed, testing::IsEmpty());
    }
  }
}

// Values each type's rule refuses: one past each end of a range, another
// code, a text one byte too long or with a character outside its set, the
// other ASN.1 type, a text of some length with no bytes.
std::vector<std::pair<std::string, mvx::SetValue>> Refused(const mvx::SetType& t, std::string* keep) {
  std::vector<std::pair<std::string, mvx::SetValue>> out;
  switch (t.rule) {
    case mvx::SetRule::IntegerRange:
      out.push_back({"below the range", Integer(t.lowest - 1)});
      out.push_back({"above the range", Integer(t.highest + 1)});
      out.push_back({"a text", Octets("")});
      break;
    case mvx::SetRule::ConfirmationCode:
      out.push_back({"no confirmation code", Integer(mvx::kRebootCodeBootVariable ^ mvx::kRebootCodeCmos)});
      out.push_back({"a text", Octets("")});
      break;
    case mvx::SetRule::Text: {
      *keep = std::string(t.longest + 1, t.characters != nullptr ? t.characters[0] : '5');
      out.push_back({"one byte too long", Octets(*keep)});
      if (t.characters != nullptr) out.push_back({"a character outside the set", Octets("A")});
      out.push_back({"an integer", Integer(0)});
      mvx::SetValue noBytes = Octets("");
      noBytes.octetLength = 1;
      noBytes.octets = nullptr;
      out.push_back({"a length without bytes", noBytes});
      break;
    }
  }
  return out;
}

TEST(SetContract, ARefusedValueLeavesTheStoreAsItWas) {
  Agent agent;
  ASSERT_TRUE(agent.ok());
  for (const mvx::SetType& t : mvx::kSetTypes) {
    std::string keep;
    for (const auto& [what, value] : Refused(t, &keep)) {
      SCOPED_TRACE(std::string(t.name) + ": " + what);
      EXPECT_FALSE(mvx::ValueFitsRule(t, value));
      const Store before = Snapshot();
      EXPECT_EQ(agent.Set(t.number, Ids(t.sample), value), mvx::kSetRefused);
      EXPECT_THAT(Changes(before, Snapshot()), testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace mvxhost
