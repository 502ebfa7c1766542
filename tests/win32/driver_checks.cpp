// mvxhlth.dll behind the real health driver (mvxhlth.sys relaying to
// mvxmachine.exe on the default machine): the stop sequence with the poll
// thread blocked in the driver and with it busy in a pass, fifty starts and
// stops that leave no handle or thread behind, a cancelled wait that takes no
// event, and the physical-memory read's descriptor.
// The library's path comes in the environment variable MVX_LIBRARY.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "host/win32/machine_link.h"
#include "platform/device.h"
#include "tests/support/check.h"

namespace {

std::string LibraryPath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("MVX_LIBRARY", path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

mvx::SubServiceControlFn Control() {
  static const mvx::SubServiceControlFn control = [] {
    const HMODULE module = LoadLibraryA(LibraryPath().c_str());
    const FARPROC address = module != nullptr ? GetProcAddress(module, "SubServiceControl") : nullptr;
    return reinterpret_cast<mvx::SubServiceControlFn>(reinterpret_cast<void (*)()>(address));
  }();
  return control;
}

int32_t Agent(uint32_t command) { return Control() != nullptr ? Control()(command, 0) : -100; }

std::string Machine(const std::string& message) { return mvxhost::win32::SendToMachine(message); }

uint32_t ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  uint32_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

// The process's open handles, found by asking after every handle value in
// the range the handle table uses here (Wine's GetProcessHandleCount gives 0).
uint32_t HandleCount() {
  uint32_t count = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

constexpr uint32_t kStart = 1, kStop = 4;

plat::Handle OpenHealthDevice() {
  plat::Handle device = nullptr;
  return plat::NtSuccess(plat::DeviceOpen(mvx::kHealthDeviceNameW.data(), mvx::kHealthDeviceNameW.size(), &device)) ? device : nullptr;
}

struct Wait {
  plat::Handle device;
  mvx::HealthEventRecord record{};
  plat::NtStatus status = -1;
};

DWORD WINAPI WaitForEvent(void* argument) {
  auto* wait = static_cast<Wait*>(argument);
  wait->status = plat::DeviceControl(wait->device, mvx::HLTH_WAIT_EVENT, nullptr, 0, &wait->record,
                                     sizeof wait->record);
  return 0;
}

// Waits (bounded) until the machine holds `count` wait requests.
bool WaitsBecome(const std::string& count) {
  for (int i = 0; i < 100; ++i) {
    if (Machine("waits") == "ok " + count) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

CHECK_CASE(Stop, WithThePollThreadBlockedInTheDriver) {
  CHECK_EQ(Agent(kStart), 0);
  CHECK_EQ(Machine("settle"), std::string("ok"));
  CHECK_EQ(Machine("waits"), std::string("ok 1"));
  CHECK_EQ(Agent(kStop), 0);
  CHECK(WaitsBecome("0"));
}

CHECK_CASE(Stop, WithThePollThreadBusyInAPass) {
  CHECK_EQ(Agent(kStart), 0);
  CHECK_EQ(Machine("settle"), std::string("ok"));
  // The event starts a pass; the stop comes while it runs.
  CHECK_EQ(Machine("event 1 0 0 0 1"), std::string("ok"));
  CHECK_EQ(Agent(kStop), 0);
  CHECK(WaitsBecome("0"));
}

CHECK_CASE(Stop, FiftyStartsAndStopsLeaveNothingBehind) {
  // One cycle first: the library's first start sets up what it keeps.
  CHECK_EQ(Agent(kStart), 0);
  CHECK_EQ(Agent(kStop), 0);
  CHECK(WaitsBecome("0"));
  const uint32_t threads = ThreadCount();
  const uint32_t handles = HandleCount();
  CHECK(threads != 0);
  CHECK(handles != 0);
  int stopsWithAWaitLeft = 0;
  for (int i = 0; i < 50; ++i) {
    CHECK_EQ(Agent(kStart), 0);
    CHECK_EQ(Agent(kStop), 0);
    if (!WaitsBecome("0")) ++stopsWithAWaitLeft;
  }
  CHECK_EQ(stopsWithAWaitLeft, 0);
  CHECK_EQ(ThreadCount(), threads);
  CHECK_EQ(HandleCount(), handles);
}

CHECK_CASE(Driver, ACancelledWaitTakesNoEvent) {
  const plat::Handle device = OpenHealthDevice();
  CHECK(device != nullptr);
  if (device == nullptr) return;
  Wait first{device};
  const HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, &first, 0, nullptr);
  CHECK(WaitsBecome("1"));
  // A thread that ends in its wait cancels it.
  TerminateThread(thread, 0);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  CHECK(WaitsBecome("0"));

  Wait second{device};
  const HANDLE next = CreateThread(nullptr, 0, WaitForEvent, &second, 0, nullptr);
  CHECK(WaitsBecome("1"));
  CHECK_EQ(Machine("event 5 0 0 0 0"), std::string("ok"));
  CHECK_EQ(WaitForSingleObject(next, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(next);
  CHECK_EQ(second.status, plat::kStatusSuccess);
  CHECK_EQ(second.record.corrErrCount, 5);
  plat::DeviceClose(device);
}

CHECK_CASE(Driver, PhysicalMemoryDescriptorGoesAsInput) {
  const plat::Handle device = OpenHealthDevice();
  CHECK(device != nullptr);
  if (device == nullptr) return;
  char signature[6] = {};
  mvx::PhysMemDescriptor descriptor{0xFFFEA, sizeof signature, signature};
  // As input and output: the driver relays the input, and the machine writes
  // the ROM signature into this process.
  CHECK_EQ(plat::DeviceControl(device, mvx::HLTH_READ_PHYSMEM, &descriptor, sizeof descriptor, &descriptor,
                               sizeof descriptor),
           plat::kStatusSuccess);
  CHECK_EQ(std::string(signature, sizeof signature), std::string("MORVEX"));
  // In the output alone the driver never sees it: a read of nothing.
  char untouched[6] = {};
  descriptor = {0xFFFEA, sizeof untouched, untouched};
  CHECK_EQ(plat::DeviceControl(device, mvx::HLTH_READ_PHYSMEM, nullptr, 0, &descriptor, sizeof descriptor),
           plat::kStatusSuccess);
  CHECK_EQ(std::string(untouched, sizeof untouched), std::string(6, '\0'));
  plat::DeviceClose(device);
}
