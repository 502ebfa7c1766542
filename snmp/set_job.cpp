#include "snmp/set_job.h"

namespace mvxsnmp {

void SetJob::Run(const Call& call, const Mark& mark) {
  for (const SetCall& c : calls_) {
    {
      std::lock_guard lock(mutex_);
      if (withdrawn_) break;
      underWay_ = true;
      mark_ = mark();
    }
    uint32_t result = 0;
    const bool carried = call(c, &result);
    std::lock_guard lock(mutex_);
    underWay_ = false;
    if (!carried) {
      failed_ = true;
      break;
    }
    results_.push_back(result);
    if (result != mvx::kSetDone) break;
  }
  std::lock_guard lock(mutex_);
  ran_ = true;
  ended_.notify_all();
}

SetProgress SetJob::Await(std::chrono::steady_clock::time_point deadline, const Accepted& accepted) {
  std::unique_lock lock(mutex_);
  ended_.wait_until(lock, deadline, [this] { return ran_; });
  if (!ran_) withdrawn_ = true;
  SetProgress p{results_, underWay_, false, withdrawn_, failed_};
  if (underWay_ && accepted) p.accepted = accepted(calls_[results_.size()], mark_);
  return p;
}

}  // namespace mvxsnmp
