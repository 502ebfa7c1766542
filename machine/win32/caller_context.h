// The request a thread of the machine process answers: its caller's process
// and its tag, for the span of one answer.
#pragma once

#include <cstdint>

namespace machine::win32 {

struct CallerContext {
  uint32_t processId = 0;
  uint64_t tag = 0;
};

class ScopedCaller {
 public:
  ScopedCaller(uint32_t processId, uint64_t tag);
  ~ScopedCaller();
  ScopedCaller(const ScopedCaller&) = delete;
  ScopedCaller& operator=(const ScopedCaller&) = delete;

 private:
  CallerContext previous_;
};

}  // namespace machine::win32
