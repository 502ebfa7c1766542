// JSON text as the machine file and the host's fault lines read it: a path
// for each value, so that every complaint names the field it is about, a
// parse that refuses a key given twice in one object, and limits that keep
// text from outside within bounded time and memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace machine::detail {

// A complaint about one field: thrown by the readers, turned into a LoadError
// (or a script line's error) where the text is loaded. An empty field is the
// text as a whole.
struct FieldError {
  std::string field;
  std::string message;
};

// The most objects and lists open at once. A machine file needs 8; text
// nested deeper is refused before anything is built for it.
inline constexpr size_t kMaxJsonDepth = 32;

// The path of a member of an object at `path`: "eisa.slots", or
// files["C:\\MVX\\NAMES.TXT"] for a key that is no identifier.
std::string MemberPath(const std::string& path, const std::string& key);

// A path below `base`: "faults" and "ioctl" give "faults.ioctl", "faults"
// and "[2].a" give "faults[2].a".
std::string SubPath(const std::string& base, const std::string& path);

// Parses JSON text in time and memory linear in its size, refusing an object
// that names a key twice (the reader of a JSON object would keep only one of
// them) and text nested deeper than kMaxJsonDepth. Throws FieldError naming
// the key's or the list's path, or, with no field, for text that is not JSON
// ("not valid JSON: ...", with the line and column) or holds a NUL byte.
nlohmann::json ParseStrictJson(std::string_view text);

}  // namespace machine::detail
