// Reading a machine description: a JSON value together with its path, so
// that every complaint names the field it is about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine/json_text.h"

namespace machine::detail {

// Parses a number written as decimal digits or as 0x followed by hex digits.
std::optional<uint64_t> ParseNumberText(const std::string& text);
// Whether `text` has that form, whatever its size.
bool IsNumberText(const std::string& text);


// Lower-case hex digit pairs without separators.
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

class Field {
 public:
  Field(const nlohmann::json& value, std::string path) : value_(&value), path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  const nlohmann::json& Json() const { return *value_; }

  [[noreturn]] void Fail(const std::string& message) const;

  bool IsString() const { return value_->is_string(); }

  // An object whose keys are all among `allowed` ("comment" is always
  // allowed and ignored).
  void ExpectObject(std::initializer_list<const char*> allowed) const;
  void ExpectObject() const;  // any keys
  void ExpectArray() const;

  // A member of an object, absent when the key is missing.
  std::optional<Field> Get(const char* key) const;
  bool Has(const char* key) const { return Get(key).has_value(); }

  // Elements of an array, members of an object ("comment" left out), in
  // document order.
  std::vector<Field> Elements() const;
  std::vector<std::pair<std::string, Field>> Members() const;

  // A whole number as a JSON number or a decimal or 0x hex string, at most `max`.
  uint64_t Number(uint64_t max) const;
  uint8_t Byte() const { return static_cast<uint8_t>(Number(0xFF)); }
  uint16_t Word() const { return static_cast<uint16_t>(Number(0xFFFF)); }
  uint32_t Dword() const { return static_cast<uint32_t>(Number(0xFFFFFFFFu)); }

  std::string Text() const;
  // Text of at most `maxLength` bytes.
  std::string Text(size_t maxLength) const;
  bool Bool() const;
  // Hex digit pairs, blanks allowed between them; at most `maxLength` bytes.
  std::vector<uint8_t> Hex(size_t maxLength) const;

 private:
  const nlohmann::json* value_;
  std::string path_;
};


}  // namespace machine::detail
