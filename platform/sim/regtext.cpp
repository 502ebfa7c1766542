// The registry's .reg text form: the export of a subtree and the import of a
// text (either header).
//
// Export writes the "Windows Registry Editor Version 5.00" form: the header,
// a blank line, then each key depth first (subkeys sorted without regard to
// case), its values in enumeration order and a blank line. Lines end in "\n"
// and hex data is never folded. The importer reads back exactly what the
// exporter writes, and also the REGEDIT4 form, CRLF line ends, comment lines
// and hex data continued over lines ending in a backslash.
//
// An import is parsed whole before anything is applied, so a text with an
// error changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/regtext_value.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/registry_tree.h"
#include "platform/sim/text.h"

namespace sim {
namespace {

using detail::registry::Key;
using detail::registry::Names;
using detail::registry::Tree;
using detail::registry::Value;

using plat::regtext::kHeaderUnicode;
constexpr std::string_view kHeaderAnsi = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// --- Export --------------------------------------------------------------------

void AppendValue(const Value& value, std::string& out) {
  plat::regtext::AppendValue(value.name, value.type, value.data, out);
}

// Depth is bounded by the registry's deepest key, so recursion is bounded too.
void AppendKey(const Key& key, std::string& out) {
  out += '[';
  out += detail::registry::kRootName;
  if (!key.path.empty()) {
    out += '\\';
    out += key.path;
  }
  out += "]\n";
  for (const Value& value : key.values) {
    AppendValue(value, out);
    out += '\n';
  }
  out += '\n';
  for (const auto& entry : key.subkeys) AppendKey(*entry.second, out);
}

// --- Import --------------------------------------------------------------------

struct PlannedKey {
  Names names;
  std::vector<Value> values;
};

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits, the whole of `s`.
std::optional<uint32_t> ParseHexNumber(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  uint32_t n = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    n = (n << 4) | static_cast<uint32_t>(d);
  }
  return n;
}

class Importer {
 public:
  explicit Importer(std::string_view text) {
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    size_t start = 0;
    while (true) {
      const size_t cut = text.find('\n', start);
      std::string_view line = text.substr(start, cut == std::string_view::npos ? cut : cut - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    // The line end of the last line does not start another one.
    if (lines_.size() > 1 && lines_.back().empty() && text.back() == '\n') lines_.pop_back();
  }

  // Fills `plan` from the whole text; false with error() set at the first
  // fault.
  bool Parse(std::vector<PlannedKey>* plan) {
    const std::string_view header = TrimRight(lines_[0]);
    if (header == kHeaderUnicode) {
      ansi_ = false;
    } else if (header == kHeaderAnsi) {
      ansi_ = true;
    } else {
      return Fail(0, "the first line is not \"" + std::string(kHeaderUnicode) + "\" or \"" +
                         std::string(kHeaderAnsi) + "\"");
    }
    for (line_ = 1; line_ < lines_.size(); ++line_) {
      const std::string_view t = Trim(lines_[line_]);
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[') {
        if (!ParseKeyLine(t, plan)) return false;
      } else if (t.front() == '"' || t.front() == '@') {
        if (plan->empty()) return Fail(line_, "a value before the first key");
        if (!ParseValueLine(t, &plan->back())) return false;
      } else {
        return Fail(line_, "expected a [key] line or a \"name\"=value line");
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(size_t line, const std::string& what) {
    error_ = "line " + std::to_string(line + 1) + ": " + what;
    return false;
  }

  bool ParseKeyLine(std::string_view t, std::vector<PlannedKey>* plan) {
    if (t.size() < 2 || t.back() != ']') return Fail(line_, "a key line must end with ']'");
    const std::string_view path = t.substr(1, t.size() - 2);
    const std::optional<Names> names = detail::registry::SplitFullPath(path);
    if (!names)
      return Fail(line_, "the key path must be HKEY_LOCAL_MACHINE\\ and names of 1 to 255 characters");
    if (names->size() > detail::registry::kMaxDepth)
      return Fail(line_, "the key is deeper than " + std::to_string(detail::registry::kMaxDepth) +
                             " levels");
    plan->push_back({*names, {}});
    return true;
  }

  // A double-quoted text starting at s[*pos], with \\ and \" escapes; *pos
  // moves past the closing quote.
  std::optional<std::string> ParseQuoted(std::string_view s, size_t* pos) {
    std::string text;
    size_t i = *pos + 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      char c = s[i];
      if (c == '\\') {
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
          Fail(line_, "only \\\\ and \\\" are escapes in a quoted text");
          return std::nullopt;
        }
        c = s[++i];
      } else if (c == '\0') {
        Fail(line_, "a NUL character in a quoted text");
        return std::nullopt;
      }
      text += c;
    }
    if (i >= s.size()) {
      Fail(line_, "a quoted text without its closing '\"'");
      return std::nullopt;
    }
    *pos = i + 1;
    return text;
  }

  bool ParseValueLine(std::string_view t, PlannedKey* key) {
    size_t pos = 0;
    std::string name;
    if (t.front() == '@') {
      pos = 1;
    } else {
      std::optional<std::string> quoted = ParseQuoted(t, &pos);
      if (!quoted) return false;
      name = std::move(*quoted);
      if (name.size() > detail::registry::kMaxValueName)
        return Fail(line_, "the value name is longer than " +
                               std::to_string(detail::registry::kMaxValueName) + " characters");
    }
    std::string_view rest = TrimLeft(t.substr(pos));
    if (rest.empty() || rest.front() != '=') return Fail(line_, "expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));

    Value value;
    value.name = std::move(name);
    if (!rest.empty() && rest.front() == '"') {
      size_t end = 0;
      std::optional<std::string> text = ParseQuoted(rest, &end);
      if (!text) return false;
      if (!Trim(rest.substr(end)).empty()) return Fail(line_, "text after the closing '\"'");
      text->push_back('\0');
      value.type = plat::kRegSz;
      value.data = detail::registry::WidenAnsi(reinterpret_cast<const uint8_t*>(text->data()),
                                               text->size());
    } else if (StartsWithNoCase(rest, "dword:")) {
      const std::optional<uint32_t> word = ParseHexNumber(Trim(rest.substr(6)), 8);
      if (!word) return Fail(line_, "dword: takes 1 to 8 hex digits");
      value.type = plat::kRegDword;
      value.data = {static_cast<uint8_t>(*word), static_cast<uint8_t>(*word >> 8),
                    static_cast<uint8_t>(*word >> 16), static_cast<uint8_t>(*word >> 24)};
    } else if (StartsWithNoCase(rest, "hex")) {
      rest.remove_prefix(3);
      value.type = plat::kRegBinary;
      if (!rest.empty() && rest.front() == '(') {
        const size_t close = rest.find(')');
        const std::optional<uint32_t> type =
            close == std::string_view::npos ? std::nullopt : ParseHexNumber(rest.substr(1, close - 1), 8);
        if (!type) return Fail(line_, "hex( takes a type of 1 to 8 hex digits and ')'");
        value.type = *type;
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != ':') return Fail(line_, "expected ':' after hex");
      std::optional<std::vector<uint8_t>> bytes = ParseHexList(rest.substr(1));
      if (!bytes) return false;
      // A REGEDIT4 text gives string data as ANSI bytes; the registry keeps
      // UTF-16LE.
      if (ansi_ && detail::registry::IsStringType(value.type))
        value.data = detail::registry::WidenAnsi(bytes->data(), bytes->size());
      else
        value.data = std::move(*bytes);
    } else {
      return Fail(line_, "the value must be \"text\", dword:, hex: or hex(type):");
    }
    key->values.push_back(std::move(value));
    return true;
  }

  // Comma-separated bytes of one or two hex digits; a line ending in a
  // backslash continues on the next. A final comma is allowed. Moves line_
  // to the last line read.
  std::optional<std::vector<uint8_t>> ParseHexList(std::string_view segment) {
    std::vector<uint8_t> bytes;
    while (true) {
      segment = Trim(segment);
      const bool continued = !segment.empty() && segment.back() == '\\';
      if (continued) segment.remove_suffix(1);
      size_t start = 0;
      while (start <= segment.size()) {
        const size_t comma = segment.find(',', start);
        const std::string_view token =
            Trim(segment.substr(start, comma == std::string_view::npos ? comma : comma - start));
        const bool last = comma == std::string_view::npos;
        if (token.empty()) {
          // Nothing at all, or nothing after a final comma.
          if (!last) {
            Fail(line_, "an empty byte in hex data");
            return std::nullopt;
          }
        } else {
          const std::optional<uint32_t> byte = ParseHexNumber(token, 2);
          if (!byte) {
            Fail(line_, "\"" + std::string(token) + "\" is not a byte of hex data");
            return std::nullopt;
          }
          bytes.push_back(static_cast<uint8_t>(*byte));
        }
        if (last) break;
        start = comma + 1;
      }
      if (!continued) return bytes;
      if (line_ + 1 >= lines_.size()) {
        Fail(line_, "hex data continued past the end of the text");
        return std::nullopt;
      }
      segment = lines_[++line_];
    }
  }

  std::vector<std::string_view> lines_;
  size_t line_ = 0;
  bool ansi_ = false;
  std::string error_;
};

}  // namespace

std::string RegistryExport(const std::string& path) {
  std::string out(kHeaderUnicode);
  out += "\n\n";
  Tree* tree = detail::registry::CurrentTree();
  if (tree == nullptr) return out;
  const std::optional<Names> names = detail::registry::SplitFullPath(path);
  if (!names) return out;
  std::shared_lock lock(tree->mutex);
  const std::shared_ptr<Key> key = detail::registry::FindKey(tree->root, *names);
  if (key != nullptr) AppendKey(*key, out);
  return out;
}

bool RegistryImport(const std::string& text, bool volatileKeys, std::string* error) {
  Importer importer(text);
  std::vector<PlannedKey> plan;
  if (!importer.Parse(&plan)) {
    if (error != nullptr) *error = importer.error();
    return false;
  }
  Tree* tree = detail::registry::CurrentTree();
  if (tree == nullptr) {
    if (error != nullptr) *error = "there is no simulated world to import into";
    return false;
  }
  std::unique_lock lock(tree->mutex);
  for (PlannedKey& planned : plan) {
    // Keys made below a volatile key are volatile, as the registry requires;
    // the depth was checked while parsing, so every key can be made.
    const detail::registry::CreateResult made =
        detail::registry::CreatePath(tree->root, planned.names, volatileKeys, true);
    if (made.key == nullptr) continue;
    for (Value& value : planned.values)
      detail::registry::PutValue(*made.key, value.name, value.type, std::move(value.data));
  }
  return true;
}

}  // namespace sim
