#include "host/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace mvxhost {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// Written by the handler so that a wait on input wakes even when the signal
// lands just before it starts waiting.
int gWake[2] = {-1, -1};

extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
  if (gWake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gWake[1], &byte, 1);  // full pipe: already awake
  }
}

}  // namespace

void InterruptInstall() {
  if (gWake[0] < 0 && pipe(gWake) == 0) {
    for (int fd : gWake) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns at once
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptPending() { return gInterrupted != 0; }

void InterruptClear() {
  gInterrupted = 0;
  char drain[64];
  while (gWake[0] >= 0 && read(gWake[0], drain, sizeof drain) > 0) {
  }
}

int InterruptWakeFd() { return gWake[0]; }

}  // namespace mvxhost
