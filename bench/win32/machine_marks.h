// What the program asks the machine process (its control pipe,
// machine/win32/control.h): health events, when the poll thread's waits
// came and were answered, and the cost of a driver request on its way
// through the driver and the machine process.
#pragma once

#include <cstdint>

namespace winebench {

// The machine's answer to "waited N": the wait requests so far, the ticks at
// which the latest came and the latest was answered with an event, and the
// requests relayed so far. Throws std::runtime_error when it cannot be had.
struct WaitMark {
  uint64_t count = 0;
  int64_t arrived = 0;
  int64_t answered = 0;
  uint64_t requests = 0;
};
WaitMark Waited(uint64_t count);
inline WaitMark Now() { return Waited(0); }

// One health event with a new entry in each log: both logs are read and
// every record rewritten.
void Event();

// A driver request's cost: the median of 200 CMOS reads from this thread,
// and of its legs (from the call to the request's arrival in the machine,
// the machine's answer, from the answer's leaving the machine to the call's
// return), with the control pipe's round trip beside it.
struct Relay {
  double requestUs = 0, inboundUs = 0, machineUs = 0, outboundUs = 0, controlUs = 0;
};
Relay MeasureRelay();

}  // namespace winebench
