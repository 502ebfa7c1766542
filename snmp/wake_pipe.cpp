/*
 * Wakes a selecting thread by writing one byte to a pipe, which that thread later empties.
 */
#include "snmp/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace mvxsnmp {

WakePipe::WakePipe() {
  int fds[2];
  // O_NONBLOCK keeps a full pipe from blocking Wake and an empty one from hanging Drain.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
}

WakePipe::~WakePipe() {
  if (read_ >= 0) close(read_);
  if (write_ >= 0) close(write_);
}

void WakePipe::Wake() const noexcept {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(write_, &byte, 1);
}

void WakePipe::Drain() const noexcept {
  char buf[256];
  while (read(read_, buf, sizeof buf) > 0) {
  }
}

}  // namespace mvxsnmp
