// JSON text as the machine file and the host's fault lines read it: a path
// for each value, so that every complaint names the field it is about, and a
// parse that refuses a key given twice in one object.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace machine::detail {

// A complaint about one field: thrown by the readers, turned into a LoadError
// (or a script line's error) where the text is loaded.
struct FieldError {
  std::string field;
  std::string message;
};

// The path of a member of an object at `path`: "eisa.slots", or
// files["C:\\MVX\\NAMES.TXT"] for a key that is no identifier.
std::string MemberPath(const std::string& path, const std::string& key);

// Parses JSON text, refusing an object that names a key twice (the reader of
// a JSON object would keep only one of them): throws FieldError naming the
// key's path, or nlohmann::json::parse_error for text that is not JSON.
nlohmann::json ParseStrictJson(const std::string& text);

}  // namespace machine::detail
