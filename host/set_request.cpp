#include "host/set_request.h"

#include <algorithm>

namespace mvxhost {

SetRequest::SetRequest(const SetSpec& line) : type_(line.type) {
  instance_.subIdCount = static_cast<uint32_t>(line.instance.size());
  if (!line.instance.empty()) {
    subIds_ = std::make_unique<uint32_t[]>(line.instance.size());
    std::copy(line.instance.begin(), line.instance.end(), subIds_.get());
  }
  instance_.subIds = subIds_.get();  // null for a count of 0

  value_.valueType = line.tag;
  value_.octets = nullptr;  // clears the whole union before one member is set
  value_.octetLength = 0;
  switch (line.form) {
    case ValueForm::Integer:
      value_.intValue = line.integer;
      break;
    case ValueForm::Octets:
      // An empty string still points at a block of its own: the shape of a
      // zero-length OCTET STRING, not of a value that holds nothing.
      octets_ = std::make_unique<uint8_t[]>(std::max<size_t>(line.octets.size(), 1));
      std::copy(line.octets.begin(), line.octets.end(), octets_.get());
      value_.octets = octets_.get();
      value_.octetLength = static_cast<uint32_t>(line.octets.size());
      break;
    case ValueForm::TagOnly:
      break;
  }
}

}  // namespace mvxhost
