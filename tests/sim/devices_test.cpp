// The device namespace: opening by native name, control requests and their
// buffers, a driver that blocks, injected faults, and the driver's lifetime.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/raii.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/device_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace {

constexpr char kName[] = "\\Device\\MvxTest";

constexpr uint32_t kEcho = 0x00220004;        // output: the input reversed
constexpr uint32_t kOverreport = 0x00220008;  // claims more bytes than the buffer holds
constexpr uint32_t kBlock = 0x0022000C;       // waits until `release` is set

// What a driver did, kept apart from it so that it can be read after the
// driver is gone.
struct DriverCounts {
  // Atomic because requests run on threads of their own while the test's thread reads the counts.
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};     // requests in progress
  std::atomic<int> completed{0};  // requests that returned out of the driver
};

// Picks its behaviour by control code and records each request in counts that outlive it. Both the
// counts and the release event are borrowed: the fixture owns them. The event may be left out when
// no kBlock request will be sent.
class TestDriver : public sim::DeviceHandler {
 public:
  explicit TestDriver(DriverCounts* counts, plat::Handle release = nullptr)
      : counts_(*counts), release_(release) {}

  plat::NtStatus Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                         uint32_t outputLength, uint32_t* returned) override {
    ++counts_.calls;
    // Counts the request out in a destructor, so that `inside` falls on every way out of the
    // function, also when the thread is ended in the middle of the wait. `completed` is stepped by
    // hand before each return instead, and so tells a normal return from an unwound one.
    struct Inside {
      std::atomic<int>* count;
      explicit Inside(std::atomic<int>* c) : count(c) { ++*count; }
      ~Inside() { --*count; }
    } guard(&counts_.inside);
    switch (code) {
      case kEcho: {
        // Copies no more than both buffers hold, reading from the input's end: "abcdef" into 2
        // bytes takes in[5] and in[4] and gives "fe".
        const uint32_t n = std::min(inputLength, outputLength);
        const auto* in = static_cast<const unsigned char*>(input);
        auto* out = static_cast<unsigned char*>(output);
        for (uint32_t i = 0; i < n; ++i) out[i] = in[inputLength - 1 - i];
        *returned = n;
        ++counts_.completed;
        return plat::kStatusSuccess;
      }
      // Writes nothing and reports too much on purpose: for a 4-byte buffer it claims 104, and the
      // device layer has to cut that to 4.
      case kOverreport:
        *returned = outputLength + 100;
        ++counts_.completed;
        return plat::kStatusSuccess;
      case kBlock: {
        // The wait has no time limit, so it ends by the event or by the termination of the thread.
        // Any result but the event's own becomes a cancelled status.
        const uint32_t r = plat::SyncWait(release_, plat::kInfinite);
        ++counts_.completed;
        return r == plat::kWaitObject0 ? plat::kStatusSuccess : plat::kStatusCancelled;
      }
      default:
        ++counts_.completed;
        return plat::kStatusInvalidDeviceRequest;
    }
  }

 private:
  DriverCounts& counts_;
  const plat::Handle release_;
};

// Widens char by char, which is right for ASCII only; the cases with other characters use u""
// literals instead.
std::u16string Utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Passes the length beside the pointer, so a NUL inside the name counts as part of it and does not
// end it.
plat::NtStatus Open(const std::u16string& name, plat::Handle* out) {
  return plat::DeviceOpen(name.data(), name.size(), out);
}

// Gives each test a simulated world with one TestDriver registered under kName. The constructor's
// body runs once all members exist, so Populate already has a world to create the event and
// register the driver in.
class Devices : public ::testing::Test {
 protected:
  Devices() { Populate(); }

  // A fresh world of the given fidelity with the test driver in it.
  void Remake(const sim::WorldOptions& options) {
    // Lets go of the old event without closing it, because its world is about to be replaced.
    // Otherwise the assignment in Populate would close a handle of the old world inside the new
    // one.
    release_.release();
    sim::WorldCreate(options);
    Populate();
  }

  void Populate() {
    // The event starts unset, so a kBlock request stays in the driver until a test sets it.
    release_ = plat::UniqueHandle(plat::SyncCreateEvent(true, false));
    auto driver = std::make_shared<TestDriver>(&counts_, release_.get());
    // Taken before the move below empties `driver`. As the reference is weak, it does not keep the
    // driver alive, and the tests can watch for the moment it is freed.
    driver_ = driver;
    sim::DeviceRegister(kName, std::move(driver));
  }

  // The order matters: members are destroyed from the last to the first, so the event is closed
  // while its world still exists, and the counts outlast the world and the driver that refers to
  // them.
  DriverCounts counts_;
  sim::ScopedWorld world_;
  std::weak_ptr<TestDriver> driver_;  // the namespace and the handles own it
  plat::UniqueHandle release_;
};

struct OpenCase {
  const char* name;
  std::u16string device;
  plat::NtStatus status;
};

class DeviceNames : public Devices, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DeviceNames, AreFoundWithoutRegardToCase) {
  const OpenCase& c = GetParam();
  // Starts as a junk value, so that finding null after a failed open proves that the open cleared
  // it.
  plat::Handle h = reinterpret_cast<plat::Handle>(uintptr_t{0x1234});
  EXPECT_EQ(Open(c.device, &h), c.status);
  if (!plat::NtSuccess(c.status)) {
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(sim::OpenHandles().devices, 0u);
    return;
  }
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sim::OpenHandles().devices, 1u);
  EXPECT_EQ(plat::DeviceClose(h), plat::kStatusSuccess);
  EXPECT_EQ(plat::DeviceClose(h), plat::kStatusInvalidHandle) << "closed once only";
  EXPECT_EQ(sim::OpenHandles().devices, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNames,
    ::testing::Values(
        OpenCase{"AsRegistered", Utf16("\\Device\\MvxTest"), plat::kStatusSuccess},
        OpenCase{"LowerCase", Utf16("\\device\\mvxtest"), plat::kStatusSuccess},
        OpenCase{"UpperCase", Utf16("\\DEVICE\\MVXTEST"), plat::kStatusSuccess},
        OpenCase{"Unknown", Utf16("\\Device\\Other"), plat::kStatusObjectNameNotFound},
        OpenCase{"Shorter", Utf16("\\Device\\MvxTes"), plat::kStatusObjectNameNotFound},
        OpenCase{"Longer", Utf16("\\Device\\MvxTest2"), plat::kStatusObjectNameNotFound},
        OpenCase{"WithNul", std::u16string(u"\\Device\\MvxTest\0", 16),
                 plat::kStatusObjectNameNotFound},
        OpenCase{"NonAscii", u"\\Device\\MvxT\u00E9st", plat::kStatusObjectNameNotFound},
        OpenCase{"LoneSurrogate", u"\\Device\\MvxTest" + std::u16string(1, char16_t{0xD800}),
                 plat::kStatusObjectNameNotFound},
        OpenCase{"Empty", u"", plat::kStatusObjectNameInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
  const char* name;
  uint32_t code;
  std::string input;
  uint32_t outputLength;
  plat::NtStatus status;
  std::string output;  // the bytes reported as written
};

class DeviceRequests : public Devices, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(DeviceRequests, ReachTheDriverAndReportAtMostTheBuffer) {
  const RequestCase& c = GetParam();
  plat::UniqueDevice device;
  ASSERT_EQ(Open(Utf16(kName), device.put()), plat::kStatusSuccess);
  std::vector<char> output(c.outputLength + 8, '#');  // room past the buffer stays untouched
  // Larger than every buffer length in the cases, so a count that was never written fails the
  // check against outputLength before it is used to read the output.
  uint32_t returned = 0xFFFF;
  EXPECT_EQ(plat::DeviceControl(device.get(), c.code, c.input.data(),
                                static_cast<uint32_t>(c.input.size()), output.data(),
                                c.outputLength, &returned),
            c.status);
  ASSERT_LE(returned, c.outputLength);
  EXPECT_EQ(std::string(output.data(), returned), c.output);
  for (size_t i = c.outputLength; i < output.size(); ++i) EXPECT_EQ(output[i], '#') << i;
  EXPECT_EQ(counts_.calls.load(), 1);
}

// "OverreportIsCut" expects "####" because the driver writes nothing: the reported 4 bytes are
// still the test's own fill. "UnknownCode" does reach the driver, which refuses it, and so counts
// as one call like the others.
INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceRequests,
    ::testing::Values(
        RequestCase{"Echo", kEcho, "abc", 8, plat::kStatusSuccess, "cba"},
        RequestCase{"EchoIntoASmallerBuffer", kEcho, "abcdef", 2, plat::kStatusSuccess, "fe"},
        RequestCase{"NoBuffers", kEcho, "", 0, plat::kStatusSuccess, ""},
        RequestCase{"OverreportIsCut", kOverreport, "", 4, plat::kStatusSuccess, "####"},
        RequestCase{"UnknownCode", 0x00229999, "x", 4, plat::kStatusInvalidDeviceRequest, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Devices, ARequestOnAnythingButAnOpenDeviceFailsBeforeTheDriver) {
  // Created before the device is opened and closed, so the event cannot have been given the closed
  // handle's value.
  plat::UniqueHandle event(plat::SyncCreateEvent(true, false));
  plat::Handle closed = nullptr;
  ASSERT_EQ(Open(Utf16(kName), &closed), plat::kStatusSuccess);
  ASSERT_EQ(plat::DeviceClose(closed), plat::kStatusSuccess);
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::Ioctl;
  fault.controlCode = kEcho;
  // Were the fault looked at first, this status would come back in place of the invalid handle.
  fault.status = plat::kStatusUnsuccessful;
  sim::FaultAdd(fault);  // a bad handle is found before any fault

  char out[4];
  // Covers a device handle already closed, a live handle of another kind of object, and null.
  // `returned` starts at 7 each time, so the 0 shows that even a refused request writes it.
  for (plat::Handle h : {closed, event.get(), static_cast<plat::Handle>(nullptr)}) {
    uint32_t returned = 7;
    EXPECT_EQ(plat::DeviceControl(h, kEcho, "ab", 2, out, sizeof out, &returned),
              plat::kStatusInvalidHandle);
    EXPECT_EQ(returned, 0u);
  }
  EXPECT_EQ(plat::DeviceClose(nullptr), plat::kStatusInvalidHandle);
  EXPECT_EQ(counts_.calls.load(), 0);
}

TEST_F(Devices, ABufferWithALengthButNoAddressIsRefused) {
  plat::UniqueDevice device;
  ASSERT_EQ(Open(Utf16(kName), device.put()), plat::kStatusSuccess);
  char buffer[4] = {};
  // The length of 4 is what makes the null address wrong; the kBlock requests further down pass
  // null with length 0 and are accepted. Each call leaves out one of the two buffers, and neither
  // reaches the driver.
  EXPECT_EQ(plat::DeviceControl(device.get(), kEcho, nullptr, 4, buffer, 4),
            plat::kStatusInvalidParameter);
  EXPECT_EQ(plat::DeviceControl(device.get(), kEcho, buffer, 4, nullptr, 4),
            plat::kStatusInvalidParameter);
  EXPECT_EQ(counts_.calls.load(), 0);
  EXPECT_EQ(plat::DeviceOpen(nullptr, 3, device.put()), plat::kStatusInvalidParameter);
}

TEST_F(Devices, UnregisteringKeepsOpenHandlesWorkingAndFreesTheDriverAtTheLastClose) {
  plat::UniqueDevice device;
  ASSERT_EQ(Open(Utf16(kName), device.put()), plat::kStatusSuccess);
  // Takes away the name alone: a new open fails from here on, while the handle opened before still
  // leads to the driver.
  sim::DeviceUnregister(kName);
  plat::Handle again = nullptr;
  EXPECT_EQ(Open(Utf16(kName), &again), plat::kStatusObjectNameNotFound);
  char out[2];
  uint32_t returned = 0;
  EXPECT_EQ(plat::DeviceControl(device.get(), kEcho, "xy", 2, out, 2, &returned),
            plat::kStatusSuccess);
  EXPECT_EQ(returned, 2u);
  EXPECT_FALSE(driver_.expired());
  // Closes the last handle. The namespace gave up its share when the name was unregistered, so
  // nothing owns the driver after this.
  device.reset();
  EXPECT_TRUE(driver_.expired());
}

TEST_F(Devices, RegisteringANameAgainReplacesItsDriver) {
  DriverCounts secondCounts;
  auto second = std::make_shared<TestDriver>(&secondCounts);
  // Spelled in another case, to show that registering matches names as opening does. The first
  // driver has no open handles, so losing its place in the namespace frees it at once.
  sim::DeviceRegister("\\DEVICE\\mvxtest", second);
  EXPECT_TRUE(driver_.expired()) << "nothing held the first";
  plat::UniqueDevice device;
  ASSERT_EQ(Open(Utf16(kName), device.put()), plat::kStatusSuccess);
  char out[1];
  EXPECT_EQ(plat::DeviceControl(device.get(), kEcho, "z", 1, out, 1), plat::kStatusSuccess);
  EXPECT_EQ(secondCounts.calls.load(), 1);
  EXPECT_EQ(counts_.calls.load(), 0);
}

// A request blocked in the driver, ended by the event it waits for or by
// the termination of its thread; meanwhile its handle is closed and the name
// unregistered, and the driver must live until the request has left it.
struct BlockedCase {
  const char* name;
  sim::Fidelity fidelity;
  bool terminate;
  // Empty when the thread is terminated, since it then never gets past the call to store a status.
  std::optional<plat::NtStatus> seen;  // what the requesting thread got back
  int completed;                       // requests that returned out of the driver
};

class BlockedRequests : public Devices, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedRequests, KeepTheDriverAliveUntilTheyLeaveIt) {
  const BlockedCase& c = GetParam();
  // Shared with the requesting thread through a plain pointer, so it must live until that thread
  // has ended; the last Settle makes sure of that.
  struct Request {
    plat::Handle device = nullptr;
    std::atomic<bool> returned{false};
    std::atomic<plat::NtStatus> status{0};
  } request;
  // Done before the open, because a handle belongs to the world it was opened in.
  Remake({.fidelity = c.fidelity});
  ASSERT_EQ(Open(Utf16(kName), &request.device), plat::kStatusSuccess);
  const plat::UniqueHandle thread(plat::ThreadCreate(
      [](void* p) -> uint32_t {
        auto* r = static_cast<Request*>(p);
        r->status = plat::DeviceControl(r->device, kBlock, nullptr, 0, nullptr, 0);
        r->returned = true;
        return 0;
      },
      &request, "requester"));
  ASSERT_TRUE(thread);
  // Lets the requester run until it can go no further. Without this the handle could be closed
  // before the request had entered the driver, and the test would prove nothing about a request in
  // progress.
  ASSERT_TRUE(sim::Settle().settled);
  ASSERT_EQ(sim::Threads()[0].state, sim::ThreadState::Blocked) << "blocked inside the driver";
  EXPECT_EQ(counts_.inside.load(), 1);

  // With the handle closed and the name unregistered, the request in progress is the only thing
  // left that holds the driver.
  EXPECT_EQ(plat::DeviceClose(request.device), plat::kStatusSuccess);
  sim::DeviceUnregister(kName);
  ASSERT_FALSE(driver_.expired()) << "the request still holds it";
  EXPECT_EQ(counts_.completed.load(), 0);

  if (c.terminate) {
    ASSERT_TRUE(plat::ThreadTerminate(thread.get(), 1));
  } else {
    ASSERT_TRUE(plat::SyncSetEvent(release_.get()));
  }
  ASSERT_TRUE(sim::Settle().settled);

  EXPECT_EQ(sim::Threads()[0].state, sim::ThreadState::Ended);
  EXPECT_EQ(sim::Threads()[0].terminated, c.terminate);
  // The flag is set after the call returns, so it stays false for a thread that was terminated
  // inside it.
  EXPECT_EQ(request.returned.load(), c.seen.has_value());
  if (c.seen) {
    EXPECT_EQ(request.status.load(), *c.seen);
  }
  EXPECT_EQ(counts_.inside.load(), 0) << "a terminated request leaves the driver";
  // Ended strictly, the driver gets back from its wait and counts 1. Ended leniently, the thread
  // leaves from within the wait and the count stays 0, though the guard has still brought `inside`
  // down to 0.
  EXPECT_EQ(counts_.completed.load(), c.completed);
  EXPECT_TRUE(driver_.expired()) << "freed once the request left it";
  EXPECT_EQ(sim::OpenHandles().devices, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BlockedRequests,
    // Ended strictly, the driver's wait returns at once and the driver
    // finishes the request; the thread stops as the request returns.
    ::testing::Values(
        BlockedCase{"Released", sim::Fidelity::Strict, false, plat::kStatusSuccess, 1},
        BlockedCase{"Terminated", sim::Fidelity::Strict, true, std::nullopt, 1},
        BlockedCase{"TerminatedLeniently", sim::Fidelity::Lenient, true, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// When openStatus is a failure the test stops after the open, so the two fields that follow are
// not looked at and are given as 0.
struct FaultCase {
  const char* name;
  sim::Fault fault;
  plat::NtStatus openStatus;
  plat::NtStatus controlStatus;  // of an echo request, when opened
  int driverCalls;
};

// A fault for opens of one device; the first case spells the name in mixed case to show that
// faults match it without regard to case.
sim::Fault OpenFault(const char* name, plat::NtStatus status) {
  sim::Fault f;
  f.kind = sim::Fault::Kind::Open;
  f.name = name;
  f.status = status;
  return f;
}

// Tied to a control code and not to a device name.
sim::Fault IoctlFault(uint32_t code, plat::NtStatus status) {
  sim::Fault f;
  f.kind = sim::Fault::Kind::Ioctl;
  f.controlCode = code;
  f.status = status;
  return f;
}

class DeviceFaults : public Devices, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeviceFaults, ReturnTheInjectedStatusWithoutTheDriver) {
  const FaultCase& c = GetParam();
  sim::FaultAdd(c.fault);
  plat::UniqueDevice device;
  ASSERT_EQ(Open(Utf16(kName), device.put()), c.openStatus);
  if (!plat::NtSuccess(c.openStatus)) {
    EXPECT_FALSE(device);
    EXPECT_EQ(sim::OpenHandles().devices, 0u);
    return;
  }
  char out[3] = {};
  uint32_t returned = 9;
  EXPECT_EQ(plat::DeviceControl(device.get(), kEcho, "abc", 3, out, 3, &returned),
            c.controlStatus);
  // Starting from 9, the count must become 3 for the echoed "abc" and 0 for a request that a fault
  // has failed.
  EXPECT_EQ(returned, plat::NtSuccess(c.controlStatus) ? 3u : 0u);
  EXPECT_EQ(counts_.calls.load(), c.driverCalls);
  // A fault that matched no call leaves no entry, so adding one is not enough to be listed.
  EXPECT_EQ(sim::InjectedFailures().size(), plat::NtSuccess(c.controlStatus) ? 0u : 1u);
}

// Each kind of fault comes twice, once matching the call and once aimed at something else, to show
// that it fails its own target and lets other calls through to the driver.
INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceFaults,
    ::testing::Values(
        FaultCase{"OpenOfTheName", OpenFault("\\device\\MVXTEST", plat::kStatusDeviceNotReady),
                  plat::kStatusDeviceNotReady, 0, 0},
        FaultCase{"OpenOfAnotherName", OpenFault("\\Device\\Other", plat::kStatusDeviceNotReady),
                  plat::kStatusSuccess, plat::kStatusSuccess, 1},
        FaultCase{"IoctlOfTheCode", IoctlFault(kEcho, plat::kStatusUnsuccessful),
                  plat::kStatusSuccess, plat::kStatusUnsuccessful, 0},
        FaultCase{"IoctlOfAnotherCode", IoctlFault(kBlock, plat::kStatusUnsuccessful),
                  plat::kStatusSuccess, plat::kStatusSuccess, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses a world without the fixture's driver. The second open names the same unknown device, so
// getting the fault's status shows that faults are looked at before the name is.
TEST(DevicesUnregistered, AnUnknownNameIsNotFoundAndAnOpenFaultComesFirst) {
  sim::ScopedWorld world;
  const std::u16string name = Utf16("\\Device\\Nothing");
  plat::Handle h = nullptr;
  EXPECT_EQ(Open(name, &h), plat::kStatusObjectNameNotFound);
  sim::FaultAdd(OpenFault("\\Device\\Nothing", plat::kStatusDeviceNotReady));
  EXPECT_EQ(Open(name, &h), plat::kStatusDeviceNotReady);
  // Both opens failed, yet both are counted: the counter is one of attempts, not of handles.
  EXPECT_EQ(sim::Counters().deviceOpens, 2u);
}

}  // namespace

namespace {

// Every handle is opened for synchronous I/O: strictly, a second request on
// it waits, outside the driver, until the one in progress completes; on
// another handle, or in a lenient world, it goes through at once.
struct SerialCase {
  const char* name;
  sim::Fidelity fidelity;
  bool sameHandle;
  bool secondWaits;
};

class SynchronousHandles : public Devices, public ::testing::WithParamInterface<SerialCase> {};

// One thread occupies a handle with a kBlock request, then a second sends an echo. Whether the
// echo has finished before the event is set tells whether it had to wait.
TEST_P(SynchronousHandles, AdmitOneRequestAtATime) {
  const SerialCase& c = GetParam();
  Remake({.fidelity = c.fidelity});
  struct Shared {
    plat::Handle first = nullptr;
    plat::Handle second = nullptr;
    std::atomic<bool> echoed{false};
  } shared;
  ASSERT_EQ(Open(Utf16(kName), &shared.first), plat::kStatusSuccess);
  // Both threads use one handle unless the case asks for two, which also decides how many closes
  // are needed at the end.
  shared.second = shared.first;
  if (!c.sameHandle) {
    ASSERT_EQ(Open(Utf16(kName), &shared.second), plat::kStatusSuccess);
  }

  const plat::UniqueHandle blocker(plat::ThreadCreate(
      [](void* p) -> uint32_t {
        auto* s = static_cast<Shared*>(p);
        return static_cast<uint32_t>(plat::DeviceControl(s->first, kBlock, nullptr, 0, nullptr, 0));
      },
      &shared, "blocker"));
  // The blocking request must be in the driver before the echo thread starts, or the echo could
  // get the handle first.
  ASSERT_TRUE(sim::Settle().settled);
  const plat::UniqueHandle echo(plat::ThreadCreate(
      [](void* p) -> uint32_t {
        auto* s = static_cast<Shared*>(p);
        char out[2] = {};
        const plat::NtStatus status = plat::DeviceControl(s->second, kEcho, "ab", 2, out, 2);
        // "ab" comes back as "ba", so the first byte also proves that the driver really handled
        // the request.
        s->echoed = status == plat::kStatusSuccess && out[0] == 'b';
        return 0;
      },
      &shared, "echo"));
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_EQ(shared.echoed.load(), !c.secondWaits);
  EXPECT_EQ(counts_.calls.load(), c.secondWaits ? 1 : 2) << "a waiting request is not in the driver";

  // Ends the blocking request, which frees the handle for an echo that is waiting. From here on
  // all cases must agree: the echo is done and the driver has seen two calls.
  ASSERT_TRUE(plat::SyncSetEvent(release_.get()));
  ASSERT_TRUE(sim::Settle().settled);
  EXPECT_TRUE(shared.echoed.load());
  EXPECT_EQ(counts_.calls.load(), 2);
  EXPECT_EQ(plat::DeviceClose(shared.first), plat::kStatusSuccess);
  if (!c.sameHandle) {
    EXPECT_EQ(plat::DeviceClose(shared.second), plat::kStatusSuccess);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SynchronousHandles,
    ::testing::Values(SerialCase{"SameHandle", sim::Fidelity::Strict, true, true},
                      SerialCase{"AnotherHandle", sim::Fidelity::Strict, false, false},
                      SerialCase{"SameHandleLeniently", sim::Fidelity::Lenient, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// On the manual clock the controlling thread does not move time to wait for
// a request in progress on its handle: its request fails at once instead of
// running the clock on for ever.
TEST_F(Devices, TheControllingThreadIsRefusedAHandleThatNothingWillFree) {
  plat::Handle device = nullptr;
  ASSERT_EQ(Open(Utf16(kName), &device), plat::kStatusSuccess);
  const plat::UniqueHandle blocker(plat::ThreadCreate(
      [](void* p) -> uint32_t {
        // The handle itself is passed as the thread's argument, so no shared struct is needed.
        plat::DeviceControl(static_cast<plat::Handle>(p), kBlock, nullptr, 0, nullptr, 0);
        return 0;
      },
      device, "blocker"));
  ASSERT_TRUE(sim::Settle().settled);
  char out[1] = {};
  // The blocker waits without a limit for an event that only this thread would set, so waiting
  // here could never end.
  EXPECT_EQ(plat::DeviceControl(device, kEcho, "a", 1, out, 1), plat::kStatusPossibleDeadlock);
  EXPECT_EQ(counts_.calls.load(), 1);
  ASSERT_TRUE(plat::SyncSetEvent(release_.get()));
  // Sent without a Settle in between: now that the event is set, the blocker can finish and free
  // the handle, and the same request succeeds.
  EXPECT_EQ(plat::DeviceControl(device, kEcho, "a", 1, out, 1), plat::kStatusSuccess);
  EXPECT_EQ(plat::DeviceClose(device), plat::kStatusSuccess);
}

}  // namespace
