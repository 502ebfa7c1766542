/*
 * Parses JSON while tracking where the parser stands, so that a key repeated in one object can be
 * refused by its full path. The parser's callback pushes a frame when an object or list opens and
 * pops it when that closes. In between, the top frame holds the current key or index, from which
 * the path of the next child is built.
 */
#include "machine/json_text.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>
#include <vector>

namespace machine::detail {
namespace {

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
  return path + "[" + nlohmann::json(key).dump() + "]";  // ["C:\\MVX\\NAMES.TXT"]
}

namespace {

// Where the parser is: one frame per open object or list, with its path, the
// keys seen so far (objects) or the index of the next element (lists).
struct Frame {
  bool object = false;
  std::string path;
  std::set<std::string> keys;
  std::string key;  // the member being read
  size_t index = 0;
};

std::string ChildPath(const std::vector<Frame>& frames) {
  if (frames.empty()) return "";
  const Frame& parent = frames.back();
  return parent.object ? MemberPath(parent.path, parent.key) : parent.path + "[" + std::to_string(parent.index) + "]";
}

// Called after a scalar and after a closed container, so a list's index already points at the next
// element. Inside an object, or at the root, it does nothing.
void ElementDone(std::vector<Frame>& frames) {
  if (!frames.empty() && !frames.back().object) ++frames.back().index;
}

}  // namespace

nlohmann::json ParseStrictJson(const std::string& text) {
  using Event = nlohmann::json::parse_event_t;
  std::vector<Frame> frames;
  const nlohmann::json::parser_callback_t watch = [&frames](int, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start: {
        Frame frame;
        frame.object = event == Event::object_start;
        frame.path = ChildPath(frames);
        frames.push_back(std::move(frame));
        break;
      }
      case Event::key: {
        Frame& top = frames.back();
        top.key = parsed.get<std::string>();
        // For {"slots":[{"id":1,"id":2}]} the frames' paths are "", "slots" and "slots[0]", so the
        // second "id" is refused as slots[0].id.
        if (!top.keys.insert(top.key).second)
          throw FieldError{MemberPath(top.path, top.key), "is given twice in the same object"};
        break;
      }
      case Event::object_end:
      case Event::array_end:
        frames.pop_back();
        ElementDone(frames);
        break;
      case Event::value:
        ElementDone(frames);
        break;
    }
    return true;
  };
  return nlohmann::json::parse(text, watch);
}

}  // namespace machine::detail
