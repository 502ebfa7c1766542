/*
 * Sends text commands to the machine process and turns its answers into marks and timings. An
 * answer counts only when it begins with "ok"; otherwise a std::runtime_error quotes it.
 * MeasureRelay sets ticks taken here against ticks the machine reports, so both processes must
 * read the same counter.
 */
#include "bench/win32/machine_marks.h"

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/win32/clock.h"
#include "bench/win32/figures.h"
#include "hlthif/hlthioctl.h"
#include "host/win32/machine_link.h"
#include "platform/device.h"

namespace winebench {
namespace {

std::string Ask(const std::string& message) { return mvxhost::win32::SendToMachine(message); }

// The health driver, opened as the agent opens it; closed with the object.
class HealthDevice {
 public:
  HealthDevice() {
    // A failed open throws from the constructor, so the destructor does not run and no handle is
    // closed.
    if (!plat::NtSuccess(plat::DeviceOpen(mvx::kHealthDeviceNameW.data(), mvx::kHealthDeviceNameW.size(),
                                          &handle_)))
      throw std::runtime_error("cannot open the health driver");
  }
  ~HealthDevice() { plat::DeviceClose(handle_); }
  HealthDevice(const HealthDevice&) = delete;
  HealthDevice& operator=(const HealthDevice&) = delete;
  plat::Handle get() const { return handle_; }

 private:
  plat::Handle handle_ = nullptr;
};

}  // namespace

// StartUp and PollPass pass an earlier mark's count plus one to get the wait after it: count 7
// leads to "waited 8".
WaitMark Waited(uint64_t count) {
  const std::string answer = Ask("waited " + std::to_string(count));
  std::istringstream in(answer);
  std::string ok;
  WaitMark m;
  if (!(in >> ok >> m.count >> m.arrived >> m.answered >> m.requests) || ok != "ok")
    throw std::runtime_error("the machine answered: " + answer);
  return m;
}

void Event() {
  const std::string answer = Ask("event 1 0 0 0 1");
  if (answer != "ok") throw std::runtime_error("the machine refused the event: " + answer);
}

Relay MeasureRelay() {
  const HealthDevice device;
  Series request, inbound, machine, outbound, control;
  uint8_t cmos[256];
  for (int i = 0; i < 200; ++i) {
    const int64_t called = Ticks();
    const plat::NtStatus status = plat::DeviceControl(device.get(), mvx::HLTH_READ_CMOS, nullptr, 0, cmos, sizeof cmos);
    const int64_t returned = Ticks();
    if (!plat::NtSuccess(status)) throw std::runtime_error("the CMOS read failed");
    const int64_t asked = Ticks();
    // Must directly follow the read, as the ticks it returns are taken for that request's.
    const std::string answer = Ask("last");
    control.Add(Us(Ticks() - asked));
    std::istringstream in(answer);
    std::string ok;
    int64_t arrived = 0, answered = 0;
    if (!(in >> ok >> arrived >> answered) || ok != "ok") throw std::runtime_error("the machine answered: " + answer);
    // With ticks 100, 130, 150 and 190 the legs are 30, 20 and 40 of 90. Each median is taken on
    // its own, so the printed legs need not add up.
    request.Add(Us(returned - called));
    inbound.Add(UsBetween(called, arrived));
    machine.Add(UsBetween(arrived, answered));
    outbound.Add(UsBetween(answered, returned));
  }
  return {request.Median(), inbound.Median(), machine.Median(), outbound.Median(), control.Median()};
}

}  // namespace winebench
