// A SET on its way to the agent: carried out in order up to the first
// refusal, waited for a bounded time, what has not begun withdrawn for good,
// a call under way left to finish and judged by its mark.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "snmp/set_job.h"

namespace {

using mvxsnmp::SetCall;
using mvxsnmp::SetJob;
using mvxsnmp::SetProgress;
using namespace std::chrono_literals;

std::vector<SetCall> Calls(std::initializer_list<uint32_t> types) {
  std::vector<SetCall> out;
  for (uint32_t t : types) out.push_back({t, {0}, {mvx::kAsnInteger, 1, {}}});
  return out;
}

auto Soon() { return std::chrono::steady_clock::now() + 50ms; }
// Far enough for a loaded machine to finish the job first.
auto Later() { return std::chrono::steady_clock::now() + 60s; }

TEST(SetJob, CallsRunInOrderAndStopAfterTheFirstThatIsNotDone) {
  struct Case {
    const char* what;
    std::vector<uint32_t> results;  // what the agent answers, call by call
    std::vector<uint32_t> made;     // the calls it sees
  };
  const Case cases[] = {
      {"all done", {0, 0, 0}, {1, 2, 3}},
      {"the second refused", {0, 2, 0}, {1, 2}},
      {"the first stopped", {3, 0, 0}, {1}},
  };
  for (const Case& c : cases) {
    SetJob job(Calls({1, 2, 3}));
    std::vector<uint32_t> made;
    std::thread agent([&] {
      job.Run(
          [&](const SetCall& call, uint32_t* result) {
            made.push_back(call.type);
            *result = c.results[call.type - 1];
            return true;
          },
          [] { return uint64_t{0}; });
    });
    const SetProgress p = job.Await(Later(), nullptr);
    agent.join();
    EXPECT_EQ(made, c.made) << c.what;
    EXPECT_EQ(p.results, std::vector<uint32_t>(c.results.begin(), c.results.begin() + c.made.size())) << c.what;
    EXPECT_FALSE(p.underWay || p.withdrawn || p.failed) << c.what;
  }
}

TEST(SetJob, AJobNotBegunByTheDeadlineIsNeverCarriedOut) {
  SetJob job(Calls({1, 2}));
  const SetProgress p = job.Await(Soon(), nullptr);
  EXPECT_TRUE(p.withdrawn);
  EXPECT_FALSE(p.underWay);
  EXPECT_TRUE(p.results.empty());
  // The agent's thread comes to it afterwards: nothing reaches the agent.
  int made = 0;
  job.Run([&](const SetCall&, uint32_t*) { return ++made, true; }, [] { return uint64_t{0}; });
  EXPECT_EQ(made, 0);
}

TEST(SetJob, ACallUnderWayAtTheDeadlineFinishesAndTheRestIsWithdrawn) {
  for (const bool passedItsChecks : {true, false}) {
    SetJob job(Calls({1, 2, 3}));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> secondBegun;
    std::vector<uint32_t> made;
    uint64_t marks = 0;
    std::thread agent([&] {
      job.Run(
          [&](const SetCall& call, uint32_t* result) {
            made.push_back(call.type);
            if (call.type == 2) {
              secondBegun.set_value();
              released.wait();
            }
            *result = 0;
            return true;
          },
          [&] { return ++marks * 10; });
    });
    secondBegun.get_future().wait();
    SetCall judged;
    uint64_t judgedMark = 0;
    const SetProgress p = job.Await(Soon(), [&](const SetCall& call, uint64_t mark) {
      judged = call;
      judgedMark = mark;
      return passedItsChecks;
    });
    release.set_value();
    agent.join();
    EXPECT_EQ(p.results, std::vector<uint32_t>{0});
    EXPECT_TRUE(p.underWay);
    EXPECT_TRUE(p.withdrawn);
    EXPECT_EQ(p.accepted, passedItsChecks);
    EXPECT_EQ(judged.type, 2u) << "the call under way is judged";
    EXPECT_EQ(judgedMark, 20u) << "by the mark taken as it began";
    EXPECT_EQ(made, (std::vector<uint32_t>{1, 2})) << "the third never reaches the agent";
  }
}

TEST(SetJob, ACallThatCannotBeCarriedEndsTheJob) {
  SetJob job(Calls({1, 2}));
  int made = 0;
  std::thread agent([&] {
    job.Run([&](const SetCall&, uint32_t*) { return ++made, false; }, [] { return uint64_t{0}; });
  });
  const SetProgress p = job.Await(Later(), nullptr);
  agent.join();
  EXPECT_TRUE(p.failed);
  EXPECT_TRUE(p.results.empty());
  EXPECT_EQ(made, 1);
}

}  // namespace
