// The SET instance and value shapes the host hands to SubServiceSetData, for
// each value form of the script.
#include "host/set_request.h"

#include <gtest/gtest.h>

#include <climits>

namespace mvxhost {
namespace {

// Parses one script line and hands back its SET part. A line that does not parse is recorded as a
// failure with the parser's message and yields an empty SetSpec, so the loop goes on to the other
// cases instead of reading an empty optional.
SetSpec SpecOf(const char* line) {
  ParseError error;
  const std::optional<Command> c = ParseLine(line, 1, &error);
  EXPECT_TRUE(c.has_value()) << line << ": " << error.message;
  return c ? c->set : SetSpec{};
}

// One script line and the request expected from it. holds picks which value checks run: integer
// counts only for Integer and octets only for Octets, while subIds is compared in every case.
struct Shape {
  const char* line;
  uint32_t type;
  uint8_t valueType;
  enum { Integer, Octets, Nothing } holds;
  int32_t integer;
  std::vector<uint8_t> octets;
  std::vector<uint32_t> subIds;
};

TEST(SetRequest, BuildsTheShapesOfEveryValueForm) {
  const Shape cases[] = {
      {"set 616 int:7", 616, 2, Shape::Integer, 7, {}, {}},
      {"set 616 int:-1 2.201", 616, 2, Shape::Integer, -1, {}, {2, 201}},
      {"set 616 int:0x80000000", 616, 2, Shape::Integer, INT32_MIN, {}, {}},
      {"set 207 str:Tower 5", 207, 4, Shape::Octets, 0, {'T', 'o', 'w', 'e', 'r'}, {5}},
      {R"(set 207 str:"a \"q\"")", 207, 4, Shape::Octets, 0, {'a', ' ', '"', 'q', '"'}, {}},
      {"set 207 str:", 207, 4, Shape::Octets, 0, {}, {}},
      {"set 224 hex:00ff7f80", 224, 4, Shape::Octets, 0, {0x00, 0xFF, 0x7F, 0x80}, {}},
      {"set 609 type:5 2.3", 609, 5, Shape::Nothing, 0, {}, {2, 3}},
      {"set 609 type:2", 609, 2, Shape::Nothing, 0, {}, {}},
  };
  for (const Shape& c : cases) {
    SCOPED_TRACE(c.line);
    // The SetSpec is a temporary that is gone after this statement, so the octets and
    // sub-identifiers read below must not point into it.
    const SetRequest request(SpecOf(c.line));
    EXPECT_EQ(request.type(), c.type);

    const mvx::SetInstance* instance = request.instance();
    // Fatal on a mismatch, because the count bounds the range read through subIds below.
    ASSERT_EQ(instance->subIdCount, c.subIds.size());
    if (c.subIds.empty()) {
      EXPECT_EQ(instance->subIds, nullptr);
    } else {
      ASSERT_NE(instance->subIds, nullptr);
      EXPECT_EQ(std::vector<uint32_t>(instance->subIds, instance->subIds + instance->subIdCount), c.subIds);
    }

    const mvx::SetValue* value = request.value();
    EXPECT_EQ(value->valueType, c.valueType);
    switch (c.holds) {
      case Shape::Integer:
        EXPECT_EQ(value->intValue, c.integer);
        EXPECT_EQ(value->octetLength, 0u);
        break;
      case Shape::Octets:
        // Even the empty text points at storage: a zero-length string, not a missing one.
        ASSERT_NE(value->octets, nullptr);
        // The length must match before it is used as the end of the range copied on the next line.
        ASSERT_EQ(value->octetLength, c.octets.size());
        EXPECT_EQ(std::vector<uint8_t>(value->octets, value->octets + value->octetLength), c.octets);
        break;
      case Shape::Nothing:
        EXPECT_EQ(value->octets, nullptr);
        EXPECT_EQ(value->octetLength, 0u);
        break;
    }
  }
}

}  // namespace
}  // namespace mvxhost
