// The agent's thread in the subagent: the one thread that drives the host's
// session, as the host's own thread does in mvxhost. It carries out the rest
// of the script at its times, the control channel's lines and the SETs, one
// at a time in the order they came, so that the thread serving the master
// only hands work over and never waits on the agent longer than it chooses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/script.h"
#include "host/session.h"
#include "snmp/set_job.h"

namespace mvxsnmp {

class AgentWorker {
 public:
  using Clock = std::chrono::steady_clock;

  // With the real clock an `advance` of the script waits its time divided by
  // `speed`; with the manual clock the script runs at once. `done` is called
  // on the agent's thread after each command and SET.
  AgentWorker(mvxhost::Session& session, std::vector<mvxhost::Command> script, bool realClock, double speed,
              std::function<void()> done);
  ~AgentWorker();
  AgentWorker(const AgentWorker&) = delete;
  AgentWorker& operator=(const AgentWorker&) = delete;

  // On the calling thread, before Start: the script's commands due now (up
  // to its first advance with the real clock, all of it with the manual one).
  void RunDue();
  // Starts the agent's thread.
  void Start();
  // Ends the thread after what it is carrying out; what has not begun is
  // never carried out. Safe to call twice.
  void Stop();

  // One line of the control channel, carried out in turn.
  void Line(std::string text, uint32_t number);
  // One SET, carried out in turn.
  void Set(std::shared_ptr<SetJob> job);
  // For SetJob::Run and Await: the mark of a call, and whether a call still
  // under way has passed every check by which the agent refuses it. Only the
  // restart takes long by design (its command file, then the shutdown
  // request), and it starts the command file only after all its checks.
  static uint64_t Mark();
  static bool Accepted(const SetCall& call, uint64_t mark);

  bool Ended() const { return fatal_ || quit_; }  // quit, or an agent thread never blocks
  bool Fatal() const { return fatal_; }
  bool AllDone() const { return allDone_; }  // every command carried out

 private:
  struct Job {
    std::shared_ptr<SetJob> set;  // or a control line:
    std::string line;
    uint32_t number = 0;
  };
  void Main();
  void Do(const mvxhost::Command& command);
  void DoLine(const std::string& text, uint32_t number);
  void DoSet(SetJob& job);
  void Queue(Job job);

  mvxhost::Session& session_;
  const std::vector<mvxhost::Command> script_;
  const bool realClock_;
  const double speed_;
  const std::function<void()> done_;
  // The script's position: the agent's thread's alone once it has started.
  size_t next_ = 0;
  Clock::time_point nextAt_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
  std::atomic<bool> allDone_{true}, fatal_{false}, quit_{false};
};

}  // namespace mvxsnmp
