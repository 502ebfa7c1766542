#include "machine/json_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

namespace machine::detail {
namespace {

using nlohmann::json;

bool IsIdentifier(const std::string& key) {
  // The cast matters: isalnum is undefined for a negative char, which a UTF-8 byte can be. A
  // leading digit is accepted.
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

std::string MemberPath(const std::string& path, const std::string& key) {
  if (IsIdentifier(key)) return path.empty() ? key : path + "." + key;
  return path + "[" + json(key).dump() + "]";  // ["C:\\MVX\\NAMES.TXT"]
}

std::string SubPath(const std::string& base, const std::string& path) {
  if (path.empty()) return base;
  if (base.empty()) return path;
  return path.front() == '[' ? base + path : base + "." + path;
}

namespace {

// Line and column (from 1) of byte `offset`.
std::pair<size_t, size_t> Position(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t lineStart = before.rfind('\n');
  return {line, lineStart == std::string_view::npos ? offset + 1 : offset - lineStart};
}

// Builds the document from the parser's events. Each open object or list is
// a frame holding a pointer to its value and where the next element goes;
// paths are made only for a complaint, from the frames, so that neither the
// depth nor the number of elements costs more than their own size.
class StrictBuilder {
 public:
  StrictBuilder(json* root, std::string_view text) : root_(root), text_(text) {}

  bool null() { return Add(json(nullptr)); }
  bool boolean(bool value) { return Add(json(value)); }
  bool number_integer(json::number_integer_t value) { return Add(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Add(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return Add(json(value)); }
  bool string(std::string& value) { return Add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return Add(json(std::move(value))); }

  bool start_object(size_t) { return Open(json::value_t::object); }
  bool start_array(size_t) { return Open(json::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string& name) {
    Frame& top = frames_.back();
    auto [member, fresh] = top.value->get_ref<json::object_t&>().try_emplace(name);
    if (!fresh) throw FieldError{MemberPath(PathOf(frames_.size() - 1), name), "is given twice in the same object"};
    top.member = &member->second;
    top.key = &member->first;
    return true;
  }

  bool parse_error(size_t position, const std::string& token, const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...
    // last read: '...'": the tag goes, and the bytes read are shown as text
    // a terminal prints as it is.
    std::string_view what = e.what();
    if (const size_t end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
      what.remove_prefix(end + 2);
    // The bytes read are the whole token, as long as the text: a long one is
    // shown by its start, with the place and the reason, and its end.
    std::string message = "not valid JSON: ";
    // A number out of range comes without its place: the place of the
    // token's start, in the form the parser gives every other error's.
    if (!what.starts_with("parse error")) {
      const auto [line, column] = Position(text_, position >= token.size() ? position - token.size() : 0);
      message += "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    }
    if (what.size() > kShownHead + kShownTail) {
      AppendPrintable(what.substr(0, kShownHead), message);
      message += " ... ";
      AppendPrintable(what.substr(what.size() - kShownTail), message);
    } else {
      AppendPrintable(what, message);
    }
    throw FieldError{"", message};
  }

 private:
  // How much of a long parse error is shown: its start and its end.
  static constexpr size_t kShownHead = 200;
  static constexpr size_t kShownTail = 60;

  // `text` as a terminal prints it: each byte outside printable ASCII as \xNN.
  static void AppendPrintable(std::string_view text, std::string& out) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F) {
        out += c;
      } else {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
      }
    }
  }

  struct Frame {
    json* value;
    json* member = nullptr;             // object: the member whose value comes next
    const std::string* key = nullptr;   // object: its name
  };

  // The path of the value that frame `n` holds.
  std::string PathOf(size_t n) const {
    std::string path;
    for (size_t i = 0; i < n; ++i) {
      const Frame& f = frames_[i];
      if (f.value->is_object())
        path = MemberPath(path, *f.key);
      else
        path += "[" + std::to_string(f.value->size() - 1) + "]";
    }
    return path;
  }

  // Where the next value goes: the root, the member named last, or the end
  // of the list.
  json* Slot() {
    if (frames_.empty()) return root_;
    Frame& top = frames_.back();
    if (top.value->is_object()) return top.member;
    top.value->push_back(json());
    return &top.value->back();
  }

  bool Add(json&& value) {
    *Slot() = std::move(value);
    return true;
  }

  bool Open(json::value_t type) {
    json* slot = Slot();
    if (frames_.size() == kMaxJsonDepth) {
      throw FieldError{PathOf(frames_.size()), "nests objects and lists more than " +
                                                   std::to_string(kMaxJsonDepth) + " levels deep, the limit"};
    }
    *slot = json(type);
    frames_.push_back(Frame{slot});
    return true;
  }

  bool Close() {
    frames_.pop_back();
    return true;
  }

  json* root_;
  std::string_view text_;
  std::vector<Frame> frames_;
};

}  // namespace

json ParseStrictJson(std::string_view text) {
  // The parser takes a NUL byte for the end of the text; say what it is.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const auto [line, column] = Position(text, nul);
    throw FieldError{"", "holds a NUL byte at line " + std::to_string(line) + ", column " + std::to_string(column)};
  }
  json root;
  StrictBuilder builder(&root, text);
  json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

}  // namespace machine::detail
