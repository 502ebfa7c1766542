// Process signals (SIGINT, SIGTERM, SIGHUP, ...) belong to the program's own
// thread, whose handlers expect them: a thread the simulation starts (the
// real-time ticker, every agent thread) or a program starts beside it takes
// none, so that a signal never lands in a thread asleep in a wait, where it
// could wait as long.
#pragma once

#include <pthread.h>

#include <csignal>

namespace sim {

// Blocks the asynchronous signals on the calling thread for its scope: a
// thread started within it begins with them blocked, and keeps them so.
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked() {
    sigset_t blocked;
    sigfillset(&blocked);
    // Those a fault raises on the faulting thread itself stay as they are.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
  AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace sim
