#include "bench/instructions.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define MVX_HAVE_CALLGRIND 1
#endif

namespace mvxbench {
namespace {

int counterFd = -1;

}  // namespace

bool OpenInstructionCounter(std::string* why) {
  if (counterFd >= 0) return true;
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  // User space only: allowed at the kernel's usual paranoia level, and the
  // agent's work is what is counted.
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  // Threads created later (the agent's) are counted too; a read adds them up.
  attr.inherit = 1;
  const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
  if (fd < 0) {
    *why = std::string("perf_event_open: ") + std::strerror(errno);
    return false;
  }
  counterFd = static_cast<int>(fd);
  uint64_t probe = 0;
  if (read(counterFd, &probe, sizeof probe) != static_cast<ssize_t>(sizeof probe)) {
    *why = "the instruction counter cannot be read";
    close(counterFd);
    counterFd = -1;
    return false;
  }
  return true;
}

std::optional<uint64_t> Instructions() {
  if (counterFd < 0) return std::nullopt;
  uint64_t value = 0;
  if (read(counterFd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
  return value;
}

void BeginCountedStretch() {
#ifdef MVX_HAVE_CALLGRIND
  if (RUNNING_ON_VALGRIND) CALLGRIND_ZERO_STATS;
#endif
}

void EndCountedStretch([[maybe_unused]] const std::string& label) {
#ifdef MVX_HAVE_CALLGRIND
  if (RUNNING_ON_VALGRIND) CALLGRIND_DUMP_STATS_AT(label.c_str());
#endif
}

}  // namespace mvxbench
