// The steps of the health driver's start, in order, and the service key's
// value that the driver's test build (MVX_DRIVER_START_FAULTS) reads to fail
// one of them, as if that step's call had failed. Freestanding: included by
// the driver and by the test that starts it.
#pragma once

namespace start {

enum Step : unsigned long {
  kNone = 0,
  kDevice = 1,    // the device object
  kSecurity,      // its DACL
  kRequestPipe,   // the request pipe opened
  kReplyPipe,     // the reply pipe opened
  kWriter,        // the writer thread started
  kReader,        // the reader thread started
};

// A REG_DWORD under the driver's service key: the step to fail.
#define MVX_START_FAULT_VALUE "FailStartAt"

}  // namespace start
