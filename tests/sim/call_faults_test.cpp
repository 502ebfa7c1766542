// The faults of the call kinds (waits, event sets and resets, mutex
// releases, closes, file reads, event reports), the calls that succeed with
// short or wrong data, and the fault armed by another's failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/device_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fails the next call of `kind`, and that one only.
void FailNext(sim::Fault::Kind kind, sim::Fault::Effect effect = sim::Fault::Effect::Fail) {
  // UsualFailure supplies the error that the faulted call reports, such as kErrorInvalidHandle for
  // a wait or kErrorNotOwner for a mutex release, and the tests below expect exactly those. No
  // skip is set, so the next matching call is the one hit.
  sim::Fault fault;
  fault.kind = kind;
  fault.effect = effect;
  fault.status = sim::UsualFailure(kind);
  fault.count = 1;
  sim::FaultAdd(fault);
}

// The one failure injected so far names the call's kind.
void ExpectInjectedOnce(sim::Fault::Kind kind) {
  // ASSERT_EQ leaves only this helper, not the test that called it. It is needed so that
  // injected[0] is not read from an empty list.
  const auto injected = sim::InjectedFailures();
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0].what, sim::CallName(kind));
}

// An auto-reset event loses its signal to the wait that succeeds. The three waits show that the
// faulted one did not take it: the first fails, the second gets the signal and the third times
// out.
TEST(CallFault, AFailedWaitTakesNothing) {
  sim::ScopedWorld world;
  plat::UniqueHandle event(plat::SyncCreateEvent(false, true));  // auto-reset, signalled
  FailNext(sim::Fault::Kind::Wait);
  // Clears the last error so that a leftover value cannot satisfy the check after the wait.
  plat::LastErrorSet(plat::kErrorSuccess);
  EXPECT_EQ(plat::SyncWait(event.get(), 0), plat::kWaitFailed);
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
  EXPECT_EQ(plat::SyncWait(event.get(), 0), plat::kWaitObject0) << "the signal is still there";
  EXPECT_EQ(plat::SyncWait(event.get(), 0), plat::kWaitTimeout);
  // The failed wait is counted along with the other two.
  EXPECT_EQ(sim::Counters().calls[sim::Fault::Kind::Wait], 3u);
  ExpectInjectedOnce(sim::Fault::Kind::Wait);
}

// The event is manual-reset, so a wait with no timeout reads its state without changing it. Each
// faulted call is followed by such a wait: unsignalled after the failed set, still signalled after
// the failed reset.
TEST(CallFault, AFailedSetOrResetLeavesTheEventAsItWas) {
  sim::ScopedWorld world;
  plat::UniqueHandle event(plat::SyncCreateEvent(true, false));
  FailNext(sim::Fault::Kind::EventSet);
  EXPECT_FALSE(plat::SyncSetEvent(event.get()));
  EXPECT_EQ(plat::SyncWait(event.get(), 0), plat::kWaitTimeout);
  ASSERT_TRUE(plat::SyncSetEvent(event.get()));
  FailNext(sim::Fault::Kind::EventReset);
  EXPECT_FALSE(plat::SyncResetEvent(event.get()));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);
  EXPECT_EQ(plat::SyncWait(event.get(), 0), plat::kWaitObject0);
  EXPECT_EQ(sim::InjectedFailures().size(), 2u);
}

// Uses raw handles, not the owning wrappers, because the result of each close is what is tested
// and a wrapper would close the object again.
TEST(CallFault, AFailedReleaseOrCloseGivesTheObjectUpAllTheSame) {
  sim::ScopedWorld world;
  sim::FileAdd("C:\\DATA.TXT", {'x'});
  plat::Handle mutex = plat::SyncCreateMutex();
  ASSERT_NE(mutex, nullptr);
  // The wait takes ownership, without which the release would fail even with no fault.
  ASSERT_EQ(plat::SyncWait(mutex, 0), plat::kWaitObject0);
  FailNext(sim::Fault::Kind::MutexRelease);
  EXPECT_FALSE(plat::SyncReleaseMutex(mutex));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorNotOwner);
  // No fault is left by now, so this failure is a real one: the faulted release reported an error
  // and still let the mutex go.
  EXPECT_FALSE(plat::SyncReleaseMutex(mutex)) << "no longer owned";

  FailNext(sim::Fault::Kind::HandleClose);
  EXPECT_FALSE(plat::HandleClose(mutex));
  EXPECT_EQ(plat::LastErrorGet(), plat::kErrorInvalidHandle);

  plat::RegKey key = nullptr;
  ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SOFTWARE\\T", plat::RegVolatility::Volatile,
                                    plat::RegAccess::All, &key),
            plat::kErrorSuccess);
  FailNext(sim::Fault::Kind::KeyClose);
  EXPECT_EQ(plat::RegistryCloseKey(key), plat::kErrorInvalidHandle);

  const plat::EventSource source = plat::EventLogRegisterSource(nullptr, "Test");
  ASSERT_NE(source, nullptr);
  FailNext(sim::Fault::Kind::SourceClose);
  EXPECT_FALSE(plat::EventLogDeregisterSource(source));

  EXPECT_EQ(sim::OpenHandles().total(), 0u) << "nothing is left open";
  // One each for the mutex release and the handle, key and source closes. The second release is
  // not among them, as it failed without a fault.
  EXPECT_EQ(sim::InjectedFailures().size(), 4u);
}

// Answers every request with the bytes 1 to 8, or fewer if the buffer is shorter, and reports how
// many it wrote. Bytes past the eighth are not touched, which the reply cases below rely on.
class EchoDevice : public sim::DeviceHandler {
 public:
  plat::NtStatus Control(uint32_t, const void*, uint32_t, void* output, uint32_t outputLength,
                         uint32_t* returned) override {
    auto* bytes = static_cast<uint8_t*>(output);
    const uint32_t n = outputLength < 8 ? outputLength : 8;
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    if (returned != nullptr) *returned = n;
    return plat::kStatusSuccess;
  }
};

// The device must have been registered under this name in the current world. The caller owns the
// handle, which is null if the open failed; the expectation is non-fatal because ASSERT cannot be
// used in a function that returns a value.
plat::Handle OpenEcho() {
  plat::Handle device = nullptr;
  const std::u16string name = u"\\Device\\Echo";
  EXPECT_EQ(plat::DeviceOpen(name.data(), name.size(), &device), plat::kStatusSuccess);
  return device;
}

TEST(CallFault, AFailedDeviceCloseClosesTheHandle) {
  sim::ScopedWorld world;
  sim::DeviceRegister("\\Device\\Echo", std::make_shared<EchoDevice>());
  const plat::Handle device = OpenEcho();
  FailNext(sim::Fault::Kind::DeviceClose);
  // The faulted close and the close of a handle already gone return the same status. Only the
  // count of open devices and the count of injected failures tell them apart.
  EXPECT_EQ(plat::DeviceClose(device), plat::kStatusInvalidHandle);
  EXPECT_EQ(sim::OpenHandles().devices, 0u);
  EXPECT_EQ(plat::DeviceClose(device), plat::kStatusInvalidHandle) << "closed already";
  EXPECT_EQ(sim::InjectedFailures().size(), 1u) << "the second close was not faulted";
}

TEST(CallFault, AFailedReadReadsNothingAndAFailedReportLogsNothing) {
  sim::ScopedWorld world;
  sim::FileAdd("C:\\DATA.TXT", {'a', 'b'});
  const plat::File file = plat::FileOpenRead("C:\\DATA.TXT");
  ASSERT_NE(file, nullptr);
  char buffer[4] = {};
  // Starts at a value other than 0, so the check below proves that the failed read wrote the
  // count.
  uint32_t got = 9;
  FailNext(sim::Fault::Kind::FileRead);
  EXPECT_FALSE(plat::FileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(plat::FileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "ab") << "the failed read took nothing";
  plat::FileClose(file);

  const plat::EventSource source = plat::EventLogRegisterSource(nullptr, "Test");
  FailNext(sim::Fault::Kind::EventReport);
  // The two reports carry different ids, so the single entry with id 2 shows that it was the first
  // that went missing.
  EXPECT_FALSE(plat::EventLogReport(source, plat::kEventError, 0, 1, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(sim::EventLogEntries().empty());
  EXPECT_TRUE(plat::EventLogReport(source, plat::kEventError, 0, 2, nullptr, 0, nullptr, 0));
  ASSERT_EQ(sim::EventLogEntries().size(), 1u);
  EXPECT_EQ(sim::EventLogEntries()[0].id, 2u);
  plat::EventLogDeregisterSource(source);
}

// ---- short and wrong data -------------------------------------------------------

TEST(DataFault, AShortOrWrongReplySucceeds) {
  sim::ScopedWorld world;
  sim::DeviceRegister("\\Device\\Echo", std::make_shared<EchoDevice>());
  plat::UniqueDevice device(OpenEcho());
  const struct {
    const char* what;
    sim::Fault::Effect effect;
    Bytes reply;
    uint32_t returned;
  } cases[] = {
      {"whole", sim::Fault::Effect::Fail, {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}, 8},
      {"short: the first half, the rest as it was", sim::Fault::Effect::Short,
       {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 4},
      {"wrong: every byte inverted", sim::Fault::Effect::Wrong,
       {0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xEE, 0xEE}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the fault of the row before, so that each case starts without one.
    sim::FaultClear();
    // In this table Fail marks the row that runs with no fault at all, to show the device's plain
    // reply.
    if (c.effect != sim::Fault::Effect::Fail) {
      sim::Fault fault;
      fault.kind = sim::Fault::Kind::Ioctl;
      // Has to equal the code passed to DeviceControl below, or the fault would not meet the
      // request.
      fault.controlCode = 7;
      fault.effect = c.effect;
      fault.count = 1;
      sim::FaultAdd(fault);
    }
    // The 0xEE filling shows which bytes the reply left alone. The device writes 8 of the 10: a
    // short reply keeps 4 of them and reports 4, and a wrong one turns 1 into 0xFE and 8 into 0xF7
    // but still reports 8.
    Bytes out(10, 0xEE);
    uint32_t returned = 0;
    EXPECT_EQ(plat::DeviceControl(device.get(), 7, nullptr, 0, out.data(), 10, &returned),
              plat::kStatusSuccess);
    EXPECT_EQ(out, c.reply);
    EXPECT_EQ(returned, c.returned);
  }
}

TEST(DataFault, AShortRegistryReadReadsHalfTheValue) {
  sim::ScopedWorld world;
  sim::RegistryPut("HKEY_LOCAL_MACHINE\\SOFTWARE\\T", {"V", plat::kRegBinary, {1, 2, 3, 4, 5, 6, 7, 8}});
  plat::UniqueKey key;
  ASSERT_EQ(
      plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SOFTWARE\\T", plat::RegAccess::Read, key.put()),
      plat::kErrorSuccess);
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::Registry;
  fault.operation = sim::RegistryOperation::Query;
  // The key's path is given without its root, unlike the path passed to RegistryPut.
  fault.name = "SOFTWARE\\T";
  fault.effect = sim::Fault::Effect::Short;
  // Covers the usual pair of queries, one for the size and one for the data, so both report 4 of
  // the 8 bytes. The third query then sees the whole value.
  fault.count = 2;
  sim::FaultAdd(fault);
  uint32_t size = 0;
  ASSERT_EQ(plat::RegistryQueryValue(key.get(), "V", nullptr, nullptr, &size), plat::kErrorSuccess);
  EXPECT_EQ(size, 4u) << "the size as if it held half";
  Bytes data(8, 0xEE);
  // The size is the buffer's capacity on the way in and the value's length on the way out, so it
  // is set again before each read.
  size = 8;
  ASSERT_EQ(plat::RegistryQueryValue(key.get(), "V", nullptr, data.data(), &size), plat::kErrorSuccess);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  size = 8;
  ASSERT_EQ(plat::RegistryQueryValue(key.get(), "V", nullptr, data.data(), &size), plat::kErrorSuccess);
  EXPECT_EQ(size, 8u) << "the fault has run out";
  EXPECT_EQ(sim::InjectedFailures().size(), 2u);
}

// The two reads share one file position. The short read takes 3 of the 5 bytes and moves on by
// just those, so the wrong read finds "de" and returns both inverted, 'd' (0x64) as 0x9B.
TEST(DataFault, AShortOrWrongFileReadSucceeds) {
  sim::ScopedWorld world;
  sim::FileAdd("C:\\DATA.TXT", {'a', 'b', 'c', 'd', 'e'});
  const plat::File file = plat::FileOpenRead("C:\\DATA.TXT");
  ASSERT_NE(file, nullptr);
  uint8_t buffer[8] = {};
  uint32_t got = 0;
  FailNext(sim::Fault::Kind::FileRead, sim::Fault::Effect::Short);
  ASSERT_TRUE(plat::FileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "abc") << "half of five, rounded up";
  FailNext(sim::Fault::Kind::FileRead, sim::Fault::Effect::Wrong);
  ASSERT_TRUE(plat::FileRead(file, buffer, sizeof buffer, &got));
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(~'d'));
  EXPECT_EQ(buffer[1], static_cast<uint8_t>(~'e'));
  plat::FileClose(file);
}

// ---- two faults -----------------------------------------------------------------

TEST(SecondFault, FailsTheFirstCallOfAnyKindAfterTheFirstFailure) {
  sim::ScopedWorld world;
  sim::Fault first;
  first.kind = sim::Fault::Kind::Alloc;
  // Lets the first allocation through and fails the second.
  first.skip = 1;
  first.count = 1;
  sim::FaultAdd(first);
  sim::Fault second;
  second.kind = sim::Fault::Kind::Any;
  // Keeps this fault asleep until another one has failed a call. Without it, the event created
  // just below would be hit, since the kind is Any.
  second.afterAnother = true;
  second.count = 1;
  sim::FaultAdd(second);

  plat::UniqueHandle before(plat::SyncCreateEvent(true, false));
  EXPECT_TRUE(before) << "no failure yet: the second fault counts nothing";
  void* kept = plat::HeapAllocate(4);
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(plat::HeapAllocate(4), nullptr) << "the first fault";
  plat::LastErrorSet(plat::kErrorSuccess);
  EXPECT_EQ(plat::SyncCreateEvent(true, false), nullptr) << "the second, on the next call of any kind";
  // The second fault sets no status, and the call still reports the usual failure of the kind that
  // was hit, an event creation.
  EXPECT_EQ(plat::LastErrorGet(),
            static_cast<plat::Win32Error>(sim::UsualFailure(sim::Fault::Kind::EventCreate)));
  plat::UniqueHandle after(plat::SyncCreateEvent(true, false));
  EXPECT_TRUE(after);
  const auto injected = sim::InjectedFailures();
  ASSERT_EQ(injected.size(), 2u);
  EXPECT_EQ(injected[0].what, "alloc");
  EXPECT_EQ(injected[1].what, "create event");
  plat::HeapRelease(kept);
}

// A driver's own calls (inside a request, or on a host's command under a
// DriverWork scope) are not the agent's: no call fault reaches them.
class SettingDevice : public sim::DeviceHandler {
 public:
  // Only borrows the event, so its owner must keep it open for as long as requests are sent to the
  // device.
  explicit SettingDevice(plat::Handle event) : event_(event) {}
  // The status passes on whether the inner set worked, so a fault that reached it would show in
  // the caller's result.
  plat::NtStatus Control(uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) override {
    return plat::SyncSetEvent(event_) ? plat::kStatusSuccess : plat::kStatusUnsuccessful;
  }

 private:
  plat::Handle event_;
};

TEST(CallFault, ADriversOwnCallsAreNeitherCountedNorFailed) {
  sim::ScopedWorld world;
  plat::UniqueHandle event(plat::SyncCreateEvent(true, false));
  sim::DeviceRegister("\\Device\\Setting", std::make_shared<SettingDevice>(event.get()));
  plat::Handle device = nullptr;
  const std::u16string name = u"\\Device\\Setting";
  ASSERT_EQ(plat::DeviceOpen(name.data(), name.size(), &device), plat::kStatusSuccess);
  // This one fault stays pending through the request and the DriverWork block, and is used up only
  // by the last set.
  FailNext(sim::Fault::Kind::EventSet);
  EXPECT_EQ(plat::DeviceControl(device, 1, nullptr, 0, nullptr, 0), plat::kStatusSuccess);
  {
    // The scope object marks the calls as the driver's until the closing brace; the set after the
    // block is the host's again.
    const sim::DriverWork driverWork;
    EXPECT_TRUE(plat::SyncSetEvent(event.get()));
  }
  // Read before the last set, which would itself be counted.
  EXPECT_EQ(sim::Counters().calls[sim::Fault::Kind::EventSet], 0u);
  EXPECT_FALSE(plat::SyncSetEvent(event.get())) << "the host's own call is the fault's";
  plat::DeviceClose(device);
}

}  // namespace
