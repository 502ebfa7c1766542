// One SET request on its way to the agent. The thread that serves the master
// hands the request's calls to the agent's thread and waits for them a
// bounded time, so that the master never waits on the agent past its own
// time-out; whatever has not begun by then is withdrawn and never carried
// out, and a call under way goes on to its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "snmp/set_mapping.h"

namespace mvxsnmp {

// One variable of the request as the agent takes it.
struct SetCall {
  uint32_t type = 0;
  std::vector<uint32_t> instance;
  SetVariable variable;
};

// How far a job had come when its wait ended.
struct SetProgress {
  std::vector<uint32_t> results;  // of the calls finished, in order
  bool underWay = false;          // the call after them had begun and had not finished
  bool accepted = false;          // ... and had passed every check by which the agent refuses it
  bool withdrawn = false;         // the calls not begun will never be
  bool failed = false;            // a call could not be carried to the agent at all
};

class SetJob {
 public:
  // Carries one call to the agent: false when it cannot be carried at all.
  using Call = std::function<bool(const SetCall& call, uint32_t* result)>;
  // Taken as each call begins, for the acceptance check of the waiting side.
  using Mark = std::function<uint64_t()>;
  // Whether the call under way has passed every check by which the agent
  // would refuse it, given the mark taken as it began.
  using Accepted = std::function<bool(const SetCall& call, uint64_t mark)>;

  explicit SetJob(std::vector<SetCall> calls) : calls_(std::move(calls)) {}

  const std::vector<SetCall>& calls() const { return calls_; }

  // On the agent's thread: the calls in order, stopping after the first whose
  // result is not done, after one that cannot be carried, or when withdrawn.
  void Run(const Call& call, const Mark& mark);

  // On the serving thread: waits until the job has ended or `deadline` has
  // passed, then withdraws whatever has not begun. What it had come to then;
  // `accepted` is asked about a call still under way.
  SetProgress Await(std::chrono::steady_clock::time_point deadline, const Accepted& accepted);

 private:
  const std::vector<SetCall> calls_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<uint32_t> results_;
  bool underWay_ = false;
  uint64_t mark_ = 0;  // of the call under way
  bool withdrawn_ = false;
  bool failed_ = false;
  bool ran_ = false;  // Run has returned
};

}  // namespace mvxsnmp
