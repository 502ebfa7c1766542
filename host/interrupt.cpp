#include "host/interrupt.h"

#include <csignal>

namespace mvxhost {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

}  // namespace

void InterruptInstall() {
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read returns, so the prompt can drop its line
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptPending() { return gInterrupted != 0; }

void InterruptClear() { gInterrupted = 0; }

}  // namespace mvxhost
