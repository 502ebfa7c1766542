// Schedules chosen from a seed (WorldOptions::explore).
//
// While a world explores, its agent threads and its host threads run one at
// a time. A thread gives the turn away only at a switch point: the start of
// each platform call it makes (not one made inside another, such as a
// driver's own wait), each blocking call, and its start and end. The thread
// that created the world takes part from the start; its platform calls are
// switch points only inside a ScheduledCall, the scope of a call into the
// agent, so that the machine's own calls under its lock never hand the turn
// over. Any other host thread takes part only inside a ScheduledCall. A
// settle hands the turn to the agent threads until all of them block.
#pragma once

#include <cstdint>

namespace sim {

// A call into the agent whose platform calls are switch points. On a host
// thread that does not take part yet, it joins the schedule for the scope
// (waiting for its turn first) and leaves it at the end. The turn is handed
// over only at switch points: a host thread that holds it outside a call
// keeps it until it settles, so a thread that waits for another host thread
// settles until that one is done.
class ScheduledCall {
 public:
  ScheduledCall();
  ~ScheduledCall();
  ScheduledCall(const ScheduledCall&) = delete;
  ScheduledCall& operator=(const ScheduledCall&) = delete;

 private:
  bool joined_ = false;
};

// What the schedule has done so far: switch points passed, those of them at
// which another thread could have gone on (the choices, over which the
// priority changes are drawn), turns handed from one thread to another,
// priority changes made, a digest of which thread ran after every switch
// point (equal digests: the same schedule), and the host threads taking part
// now.
struct ScheduleStats {
  bool exploring = false;
  uint32_t hosts = 0;
  uint64_t switchPoints = 0;
  uint64_t choicePoints = 0;
  uint64_t handoffs = 0;
  uint32_t priorityChanges = 0;
  uint64_t digest = 0;
};
ScheduleStats Schedule();

}  // namespace sim
