// The check every test of the agent over the simulation ends with: the
// handles and keys it opened are closed again, and no heap block is left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"

namespace mvxtest {

class LeakCheck {
 public:
  // Takes the handles open now as the ones the test may leave open. With
  // `recordLocksKept`, mutexes are not counted: the agent's record locks are
  // made on first use and kept as long as the library.
  void Start(bool recordLocksKept = false) {
    recordLocksKept_ = recordLocksKept;
    handles_ = Open();
  }

  // The handles are back to what Start saw.
  void ExpectHandlesClosed() const {
    EXPECT_EQ(Open(), handles_) << "a handle or key was left open";
  }
  // No heap block of the world is alive.
  static void ExpectHeapReleased() {
    EXPECT_EQ(sim::HeapLiveBlocks(), 0u) << "a heap block was not released";
  }

 private:
  uint64_t Open() const {
    const sim::HandleCounts open = sim::OpenHandles();
    return open.total() - (recordLocksKept_ ? open.mutexes : 0);
  }

  uint64_t handles_ = 0;
  bool recordLocksKept_ = false;
};

}  // namespace mvxtest
