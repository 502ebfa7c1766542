// A pipe that wakes the serving thread's select from another thread or from
// a signal handler: the agent's thread when a command or SET has ended, the
// event log when the agent reports an event, SIGTERM.
#pragma once

namespace mvxsnmp {

class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool ok() const { return read_ >= 0; }
  // The end to select on for reading.
  int fd() const { return read_; }
  // Async-signal-safe; a full pipe is awake already.
  void Wake() const noexcept;
  // Empties the pipe before the wake-ups are looked at.
  void Drain() const noexcept;

 private:
  int read_ = -1, write_ = -1;
};

}  // namespace mvxsnmp
