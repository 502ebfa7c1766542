// The MIB model against the record tables: every writable field and index
// field the SNMP side names exists, and the words become legal labels.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <set>

#include "health/set_table.h"
#include "snmp/mib_model.h"
#include "snmp/set_columns.h"

namespace {

using mvxsnmp::Access;
using mvxsnmp::TheMib;

TEST(SnmpMib, EveryWritableFieldIsAColumnWithItsSetType) {
  std::set<uint32_t> types;
  // Each entry is matched by its record and field names against the columns of all groups. Columns
  // without a record field have a null pointer there, so that test must come before the string
  // comparisons.
  for (const mvxsnmp::WritableField& w : mvxsnmp::WritableFields()) {
    bool found = false;
    for (const mvxsnmp::Group& g : TheMib().groups)
      for (const mvxsnmp::Column& c : g.columns)
        if (c.field != nullptr && std::strcmp(g.record->desc->name, w.record) == 0 &&
            std::strcmp(c.field->name, w.field) == 0) {
          found = true;
          EXPECT_EQ(c.access, Access::ReadWrite) << c.name;
          EXPECT_EQ(c.setType, w.setType) << c.name;
        }
    EXPECT_TRUE(found) << w.record << "." << w.field << " is no field of a stored record";
    // insert() reports false in its second member when the number is already in the set, so two
    // fields sharing a SET type fail here.
    EXPECT_TRUE(types.insert(w.setType).second) << "SET type " << w.setType << " twice";
  }
  // The log SETs name (column, entry index): the writable column is column 2.
  for (const char* name : {"mvxCriticalErrCondition", "mvxCorrectedMemCount"}) {
    bool found = false;
    for (const mvxsnmp::Group& g : TheMib().groups)
      for (const mvxsnmp::Column& c : g.columns)
        if (c.name == name) {
          found = true;
          EXPECT_EQ(c.number, 2u);
          // indexColumn counts from 1 and 0 means no index column. The assertion ends the test
          // before the subtraction below could wrap around.
          ASSERT_NE(g.indexColumn, 0u);
          EXPECT_STREQ(g.columns[g.indexColumn - 1].field->name, "index");
        }
    EXPECT_TRUE(found) << name;
  }
}

// A management station can send every SET type the agent handles.
TEST(SnmpMib, EverySetTypeHasItsObject) {
  for (const mvx::SetType& type : mvx::kSetTypes) {
    // The restart request stands outside the groups, so it is counted separately. A total of 0
    // means a type that no object can send, and 2 or more means the type is ambiguous.
    int objects = TheMib().restartRequest.setType == type.number ? 1 : 0;
    for (const mvxsnmp::Group& g : TheMib().groups)
      for (const mvxsnmp::Column& c : g.columns) objects += c.setType == type.number ? 1 : 0;
    EXPECT_EQ(objects, 1) << "SET type " << type.number << " (" << type.name << ")";
  }
}

TEST(SnmpMib, NamesAreUniqueLegalIdentifiers) {
  std::set<std::string> names;
  // A lower-case letter first, then only letters and digits, 64 characters at most. The casts
  // matter because the ctype functions are undefined for negative char values.
  auto legal = [](const std::string& s) {
    if (s.empty() || s.size() > 64 || !std::islower(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
  };
  for (const mvxsnmp::Group& g : TheMib().groups) {
    // Groups and columns share one set, so a column may not reuse a group's name either. Labels
    // need to be unique only within their own column.
    EXPECT_TRUE(names.insert(g.name).second) << g.name;
    for (const mvxsnmp::Column& c : g.columns) {
      EXPECT_TRUE(legal(c.name)) << c.name;
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
      std::set<std::string> labels;
      for (const mvxsnmp::EnumLabel& l : c.labels) {
        EXPECT_TRUE(legal(l.label)) << c.name << ": " << l.label;
        EXPECT_TRUE(labels.insert(l.label).second) << c.name << ": " << l.label;
      }
    }
  }
  // The first word is lowered and later words keep their capitals, so CMOS becomes cmos while ROM
  // stays. Spaces and commas vanish, and a leading digit gets a v in front because a label must
  // start with a letter.
  const std::pair<const char*, const char*> words[] = {
      {"not supported", "notSupported"},
      {"CMOS 0x28 bit 0x80 set", "cmos0x28Bit0x80Set"},
      {"no ROM diagnostics, no Kestrel ROM date", "noROMDiagnosticsNoKestrelROMDate"},
      {"2nd", "v2nd"},
  };
  for (const auto& [word, label] : words) EXPECT_EQ(mvxsnmp::Label(word), label);
}

// docs/snmp.md's table of writable columns says what the model does.
TEST(SnmpMib, TheSetTableOfTheDocsIsTheModels) {
  // Both maps go from column name to SET type and value syntax. Comparing them whole catches a row
  // missing from the page, a row too many and a differing cell alike.
  std::map<std::string, std::pair<uint32_t, std::string>> model;
  auto add = [&](const mvxsnmp::Column& c) {
    const bool text = c.syntax == mvxsnmp::Syntax::Text || c.syntax == mvxsnmp::Syntax::Octets;
    model[c.name] = {c.setType, text ? "OCTET STRING" : "INTEGER"};
  };
  for (const mvxsnmp::Group& g : TheMib().groups)
    for (const mvxsnmp::Column& c : g.columns)
      if (c.access == Access::ReadWrite) add(c);
  add(TheMib().restartRequest);

  std::ifstream in(MVX_SNMP_PAGE);
  ASSERT_TRUE(in) << MVX_SNMP_PAGE;
  std::map<std::string, std::pair<uint32_t, std::string>> page;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "| column | SET type | value |") {
      inTable = true;
      continue;
    }
    if (!inTable || line.starts_with("|---")) continue;
    // The first line that is not a row with a quoted name ends the table, so later tables on the
    // page are not read.
    if (!line.starts_with("| `")) break;
    std::istringstream cells(line);
    std::string bar, name, type, value;
    // A row starts with a bar, so the first cell is empty and is thrown away. "| `a` | 7 | INTEGER
    // |" splits into "", " `a` ", " 7 " and " INTEGER ".
    std::getline(cells, bar, '|');
    std::getline(cells, name, '|');
    std::getline(cells, type, '|');
    std::getline(cells, value, '|');
    // A cell of nothing but blanks comes out empty: the first erase clears it, and the second then
    // starts at position 0.
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" `"));
      s.erase(s.find_last_not_of(" `") + 1);
      return s;
    };
    // std::stoul throws when the type cell does not start with a number, which fails the test.
    page[trim(name)] = {static_cast<uint32_t>(std::stoul(trim(type))), trim(value)};
  }
  EXPECT_EQ(page, model);
}

}  // namespace
