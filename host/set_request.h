// The two argument shapes of one SubServiceSetData call, built from a parsed
// `set` command and owning every byte they point to.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "health/subservice.h"
#include "host/script.h"

namespace mvxhost {

class SetRequest {
 public:
  explicit SetRequest(const SetSpec& line);
  SetRequest(const SetRequest&) = delete;
  SetRequest& operator=(const SetRequest&) = delete;

  uint32_t type() const { return type_; }
  const mvx::SetInstance* instance() const { return &instance_; }
  const mvx::SetValue* value() const { return &value_; }

 private:
  uint32_t type_;
  // Exactly as many bytes and sub-identifiers as the shapes announce, each
  // in its own block, so that a reader running past a length leaves it.
  std::unique_ptr<uint32_t[]> subIds_;
  std::unique_ptr<uint8_t[]> octets_;
  mvx::SetInstance instance_{};
  mvx::SetValue value_{};
};

}  // namespace mvxhost
