// The SET table's lookups and the rule line the host shows for a type.
#include <gtest/gtest.h>

#include <string>

#include "health/set_table.h"

namespace {

TEST(SetTable, EveryTypeIsFoundByItsNumberAndByItsName) {
  // Compares addresses, not contents: both lookups must return the table's own entry, so two types
  // sharing a number or a name would fail for the later one.
  for (const mvx::SetType& type : mvx::kSetTypes) {
    EXPECT_EQ(mvx::FindSetType(type.number), &type) << type.name;
    EXPECT_EQ(mvx::FindSetType(std::string(type.name)), &type) << type.name;
  }
  // The explicit types pick the lookup by number or the one by name.
  EXPECT_EQ(mvx::FindSetType(uint32_t{0}), nullptr);
  EXPECT_EQ(mvx::FindSetType(uint32_t{700}), nullptr);
  EXPECT_EQ(mvx::FindSetType(std::string("Pager-Number")), nullptr) << "names are exact";
  EXPECT_EQ(mvx::FindSetType(std::string("")), nullptr);
}

TEST(SetTable, TheRuleLineShowsTheValueKindAndRange) {
  // Covers the forms a rule can take: a range, a single permitted value (printed once, not as "0
  // to 0"), the two codes, a length limit, a limit with a character set, and a length of zero. The
  // type's meaning follows the colon.
  const struct {
    uint32_t number;
    uint8_t tag;
    const char* rule;
  } cases[] = {
      {207, mvx::kAsnInteger, "INTEGER 2 to 7: "},
      {625, mvx::kAsnInteger, "INTEGER 0: "},
      {224, mvx::kAsnInteger, "INTEGER, one of the two restart confirmation codes: "},
      {627, mvx::kAsnOctetString, "OCTET STRING of at most 60 characters: "},
      {630, mvx::kAsnOctetString, "OCTET STRING of at most 8 characters of \"1234567890#*\": "},
      {652, mvx::kAsnOctetString, "OCTET STRING, empty: "},
  };
  for (const auto& c : cases) {
    const mvx::SetType* type = mvx::FindSetType(c.number);
    ASSERT_NE(type, nullptr) << c.number;
    EXPECT_EQ(mvx::SetRuleText(*type), std::string(c.rule) + type->meaning) << c.number;
    EXPECT_EQ(mvx::SetValueTag(*type), c.tag) << c.number;
  }
}

}  // namespace
