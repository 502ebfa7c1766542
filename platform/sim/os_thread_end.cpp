#include "platform/sim/os_thread_end.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define MVX_SIM_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define MVX_SIM_LEAK_CHECKED 1
#endif
#endif

#if defined(MVX_SIM_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace sim::detail {

[[noreturn]] void EndOsThreadInPlace() {
#if defined(MVX_SIM_LEAK_CHECKED)
  // The leak checker scans the stacks of the threads it finds running; this
  // one will not be, yet its frames still refer to what they held.
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) __lsan_register_root_region(low, size);
    pthread_attr_destroy(&attributes);
  }
#endif
  // The thread's own exit, not the process's, and not the C library's: that
  // one would unwind the stack (running the frames' destructors) and give it
  // back to be reused.
  for (;;) syscall(SYS_exit, 0);
}

}  // namespace sim::detail
