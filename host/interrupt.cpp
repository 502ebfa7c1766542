#include "host/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <thread>

namespace mvxhost {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gEnd = 0;
// Written by the handler so that a wait on input wakes even when the signal
// lands just before it starts waiting.
int gWake[2] = {-1, -1};

void WakeFromHandler() {
  if (gWake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gWake[1], &byte, 1);  // full pipe: already awake
  }
}

extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
  WakeFromHandler();
}

extern "C" void OnEnd(int) {
  gEnd = 1;
  WakeFromHandler();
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
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns at once
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnEnd;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool InterruptPending() { return gInterrupted != 0 || gEnd != 0; }

bool EndRequested() { return gEnd != 0; }

void InterruptClear() {
  gInterrupted = 0;
  char drain[64];
  while (gWake[0] >= 0 && read(gWake[0], drain, sizeof drain) > 0) {
  }
  // An end asked for stays readable for the next wait.
  if (gEnd != 0) WakeFromHandler();
}

int InterruptWakeFd() { return gWake[0]; }

void InterruptWait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!InterruptPending()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (gWake[0] < 0) {
      std::this_thread::sleep_for(left);
      return;
    }
    pollfd wake{gWake[0], POLLIN, 0};
    poll(&wake, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
  }
}

}  // namespace mvxhost
