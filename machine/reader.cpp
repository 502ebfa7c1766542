/*
 * Turns a parsed JSON tree into checked C++ values, giving up at the first one that does not fit.
 * A Field pairs a pointer to a JSON value with its path; Get, Elements and Members extend that
 * path on the way down, and Number, Text, Bool and Hex convert the leaves. Mismatches end in Fail,
 * which throws a FieldError, so a caller gets a usable value or an exception. Fields do not own
 * the JSON, so the tree must outlive them.
 */
#include "machine/reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>

namespace machine::detail {
namespace {

// Skipped by the key check and by Members; Get still finds it when asked for it by name.
constexpr char kComment[] = "comment";

const char* KindOf(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::boolean: return "true or false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    default: return "something else";
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsNumberText(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t first = hex ? 2 : 0;
  // Only empty text gets here, and all_of would accept an empty range. A bare "0x" is too short
  // for the hex form and fails as decimal at the 'x'.
  if (first >= text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(first), text.end(), [hex](char c) {
    return hex ? HexDigit(c) >= 0 : std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Returns nothing both for malformed text and for overflow. The prefix rule must stay the same as
// in IsNumberText, since Number uses the two together to tell these cases apart.
std::optional<uint64_t> ParseNumberText(const std::string& text) {
  uint64_t value = 0;
  size_t i = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    const int d = base == 16 ? HexDigit(text[i]) : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    // Tests before multiplying, so the sum cannot wrap: 18446744073709551615 passes, while a last
    // digit of 6 lowers the limit by one and is refused.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<uint64_t>(d);
  }
  return value;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}


void Field::Fail(const std::string& message) const { throw FieldError{path_, message}; }

void Field::ExpectObject() const {
  if (!value_->is_object()) Fail(std::string("must be an object, not ") + KindOf(*value_));
}

void Field::ExpectObject(std::initializer_list<const char*> allowed) const {
  ExpectObject();
  for (const auto& [key, value] : value_->items()) {
    if (key == kComment) continue;
    const bool known = std::any_of(allowed.begin(), allowed.end(),
                                   [&k = key](const char* a) { return k == a; });
    if (!known) {
      std::string names;
      for (const char* a : allowed) names += std::string(names.empty() ? "" : ", ") + a;
      // A Field is built for the offending member so that the error path names the unknown key and
      // not the object around it. An empty path means the top level, whose keys are called
      // sections.
      Field(value, MemberPath(path_, key))
          .Fail(std::string(path_.empty() ? "unknown section" : "unknown field") + " (known here: " +
                names + ")");
    }
  }
}

void Field::ExpectArray() const {
  if (!value_->is_array()) Fail(std::string("must be a list, not ") + KindOf(*value_));
}

std::optional<Field> Field::Get(const char* key) const {
  // Without this check find would report a non-object as a missing key. A key whose value is null
  // counts as present.
  ExpectObject();
  const auto it = value_->find(key);
  if (it == value_->end()) return std::nullopt;
  return Field(*it, MemberPath(path_, key));
}

std::vector<Field> Field::Elements() const {
  ExpectArray();
  std::vector<Field> out;
  for (size_t i = 0; i < value_->size(); ++i)
    out.emplace_back((*value_)[i], path_ + "[" + std::to_string(i) + "]");
  return out;
}

std::vector<std::pair<std::string, Field>> Field::Members() const {
  ExpectObject();
  std::vector<std::pair<std::string, Field>> out;
  for (const auto& [key, value] : value_->items()) {
    if (key == kComment) continue;
    out.emplace_back(key, Field(value, MemberPath(path_, key)));
  }
  return out;
}

uint64_t Field::Number(uint64_t max) const {
  uint64_t value = 0;
  // Must come first, because is_number_integer is true for unsigned values too. The parser stores
  // a number as signed only when it has a minus sign.
  if (value_->is_number_unsigned()) {
    value = value_->get<uint64_t>();
  } else if (value_->is_number_integer()) {
    Fail("must not be negative");
  } else if (value_->is_number_float()) {
    // A whole number beyond 64 bits reaches here as a floating-point one.
    const double v = value_->get<double>();
    // Both outcomes throw, so a value held as floating point is never accepted, not even 2.0.
    if (v >= 0 && std::floor(v) == v) Fail(value_->dump() + " is too large: must be at most " + std::to_string(max));
    Fail("must be a whole number");
  } else if (value_->is_string()) {
    const std::string& text = value_->get_ref<const std::string&>();
    const auto parsed = ParseNumberText(text);
    // Separates the two reasons for a failed parse: "99999999999999999999" is well formed but too
    // large, "12ab" is no number.
    if (!parsed && IsNumberText(text)) Fail("\"" + text + "\" is too large: must be at most " + std::to_string(max));
    if (!parsed) Fail("\"" + text + "\" is not a decimal or 0x hex number");
    value = *parsed;
  } else {
    Fail(std::string("must be a number, not ") + KindOf(*value_));
  }
  // Covers JSON numbers and strings alike, which lets Byte, Word and Dword narrow without loss:
  // "0x1FF" is refused for a byte as 511.
  if (value > max) Fail(std::to_string(value) + " is too large: must be at most " + std::to_string(max));
  return value;
}

std::string Field::Text() const {
  if (!value_->is_string()) Fail(std::string("must be a text, not ") + KindOf(*value_));
  return value_->get<std::string>();
}

std::string Field::Text(size_t maxLength) const {
  std::string text = Text();
  // Counts bytes, so a non-ASCII character in UTF-8 takes more than one.
  if (text.size() > maxLength)
    Fail("is " + std::to_string(text.size()) + " bytes long; at most " + std::to_string(maxLength) + " fit");
  return text;
}

bool Field::Bool() const {
  if (!value_->is_boolean()) Fail(std::string("must be true or false, not ") + KindOf(*value_));
  return value_->get<bool>();
}

std::vector<uint8_t> Field::Hex(size_t maxLength) const {
  const std::string text = Text();
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < text.size()) {
    // Blanks are skipped only where a pair would start: "12 34" gives two bytes, "1 2" fails.
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    // A lone last digit gets -1 here, so "123" fails at character 3.
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0)
      Fail("is not hex digit pairs (at character " + std::to_string(i + 1) + ")");
    out.push_back(static_cast<uint8_t>(high << 4 | low));
    i += 2;
  }
  // The limit applies to decoded bytes, so blanks do not count towards it.
  if (out.size() > maxLength)
    Fail("holds " + std::to_string(out.size()) + " bytes; at most " + std::to_string(maxLength) + " fit");
  return out;
}

}  // namespace machine::detail
