#include "snmp/agent_worker.h"

#include <iostream>
#include <optional>
#include <utility>

#include "platform/sim/signal_mask.h"
#include "platform/sim/system_control.h"
#include "snmp/diagnostic.h"
#include "snmp/set_columns.h"

namespace mvxsnmp {

AgentWorker::AgentWorker(mvxhost::Session& session, std::vector<mvxhost::Command> script, bool realClock,
                         double speed, std::function<void()> done)
    : session_(session),
      script_(std::move(script)),
      realClock_(realClock),
      speed_(speed > 0 ? speed : 1.0),
      done_(std::move(done)),
      nextAt_(Clock::now()) {}

AgentWorker::~AgentWorker() { Stop(); }

void AgentWorker::Do(const mvxhost::Command& command) {
  const mvxhost::Outcome outcome = session_.Run(command, true);
  if (outcome == mvxhost::Outcome::Failed) allDone_ = false;
  if (outcome == mvxhost::Outcome::Fatal) fatal_ = true;
  if (outcome == mvxhost::Outcome::Quit) quit_ = true;
}

void AgentWorker::RunDue() {
  while (next_ < script_.size() && !Ended() && Clock::now() >= nextAt_) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    const mvxhost::Command& c = script_[next_++];
    if (realClock_ && c.verb == mvxhost::Verb::Advance) {
      std::cout << "> " << c.text << "\n" << std::flush;
      nextAt_ = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(1000.0 * static_cast<double>(c.ms) / speed_));
    } else {
      Do(c);
    }
  }
}

void AgentWorker::DoLine(const std::string& text, uint32_t number) {
  mvxhost::ParseError e;
  const std::optional<mvxhost::Command> command = mvxhost::ParseLine(text, number, &e);
  if (command && realClock_ && command->verb == mvxhost::Verb::Advance) {
    // Requests would wait as long: with the real clock time moves by itself.
    std::cout << "> " << command->text << "\nerror: advance moves the manual clock only; here time runs by itself\n"
              << std::flush;
    allDone_ = false;
  } else if (command) {
    Do(*command);
  } else if (!e.message.empty()) {
    std::cout << "error: control:" << number << ": " << e.message << "\n" << std::flush;
  }
}

uint64_t AgentWorker::Mark() { return sim::Processes().size(); }

bool AgentWorker::Accepted(const SetCall& call, uint64_t mark) {
  return call.type == RestartSetType() && sim::Processes().size() > mark;
}

void AgentWorker::DoSet(SetJob& job) {
  job.Run(
      [this](const SetCall& call, uint32_t* result) {
        const mvx::SetInstance instance{static_cast<uint32_t>(call.instance.size()), call.instance.data()};
        const mvx::SetValue value = AgentValue(call.variable);
        std::string error;
        if (session_.SetData(call.type, &instance, &value, result, &error)) return true;
        Diagnose(error);
        fatal_ = true;
        return false;
      },
      &AgentWorker::Mark);
}

void AgentWorker::Queue(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void AgentWorker::Line(std::string text, uint32_t number) { Queue({nullptr, std::move(text), number}); }

void AgentWorker::Set(std::shared_ptr<SetJob> job) { Queue({std::move(job), {}, 0}); }

void AgentWorker::Main() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !Ended()) {
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      if (job.set)
        DoSet(*job.set);
      else
        DoLine(job.line, job.number);
      done_();
      lock.lock();
    } else if (next_ < script_.size() && Clock::now() >= nextAt_) {
      lock.unlock();
      RunDue();
      done_();
      lock.lock();
    } else if (next_ < script_.size()) {
      changed_.wait_until(lock, nextAt_);
    } else {
      changed_.wait(lock);
    }
  }
  lock.unlock();
  done_();  // the serving thread sees the end
}

void AgentWorker::Start() {
  const sim::AsyncSignalsBlocked signalsStayWithTheServingThread;
  thread_ = std::thread(&AgentWorker::Main, this);
}

void AgentWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace mvxsnmp
