// CPU time beside the wall time, from the kernel's scheduler statistics
// (nanoseconds on a CPU), read through Wine's drive Z:: every thread of this
// process (the agent's and the caller's) and the Wine server, which serves
// every registry and kernel-object call of both. The files are opened once
// and read again in place, which makes a reading cost no server request
// once the threads are known.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winebench {

struct CpuReading {
  double process = -1;  // seconds, or -1 when not known
  double server = -1;
};

class CpuClock {
 public:
  // This process is found by its name among the host's processes (none when
  // two have it); the server by MVX_WINESERVER_PID.
  explicit CpuClock(const std::string& processName);
  ~CpuClock();
  CpuClock(const CpuClock&) = delete;
  CpuClock& operator=(const CpuClock&) = delete;

  CpuReading Read();
  bool KnowsProcess() const { return !processDir_.empty(); }
  bool KnowsServer() const { return server_ != INVALID_HANDLE_VALUE; }

 private:
  struct Task {
    std::string id;
    HANDLE file;
    double last;  // kept when the thread has ended
  };
  std::string processDir_;  // Z:\proc\PID, or empty
  std::vector<Task> tasks_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

// CPU time across a stretch, in microseconds; -1 where not known.
struct CpuSpan {
  double process = -1;
  double server = -1;
};

// Adds `span` to `sum`; a part not known in either stays unknown.
void Accumulate(CpuSpan* sum, const CpuSpan& span);
CpuSpan Divided(const CpuSpan& sum, double n);

class CpuWatch {
 public:
  explicit CpuWatch(CpuClock& clock) : clock_(clock), start_(clock.Read()) {}
  CpuSpan Taken() const;

 private:
  CpuClock& clock_;
  CpuReading start_;
};

}  // namespace winebench
