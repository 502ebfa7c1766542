// The entry of every platform call the simulation implements, held for the
// length of the call.
//
// Under Fidelity::Strict it is where an agent thread ended by
// plat::ThreadTerminate stops, running nothing more (at the entry of its
// next call, or as the call in progress returns), and where a Hang fault
// holds a call. Calls made while another is in progress on the same thread
// (the driver's own waits inside a device request) are not entries: a thread
// ended there stops when the outermost call returns, so that no lock of the
// simulation or the driver is ever left held by it.
#pragma once

namespace sim::detail {

class PlatformCall {
 public:
  explicit PlatformCall(const char* name);
  ~PlatformCall();
  PlatformCall(const PlatformCall&) = delete;
  PlatformCall& operator=(const PlatformCall&) = delete;
};

}  // namespace sim::detail
