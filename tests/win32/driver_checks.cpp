// mvxhlth.dll behind the real health driver (mvxhlth.sys relaying to
// mvxmachine.exe on the default machine): the stop sequence with the poll
// thread blocked in the driver and with it busy in a pass, fifty starts and
// stops that leave no handle or thread behind, a cancelled wait that takes no
// event, and the physical-memory read's descriptor. Then the rig against
// callers that are not the agent: a closed handle's requests, foreign codes
// and methods, a caller's bound, cancels, writes into memory the caller may
// not write, names under the device, the control pipe held, every wait
// given each event.
// The library's path comes in the environment variable MVX_LIBRARY.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "health/subservice.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "hlthif/relay.h"
#include "host/win32/machine_link.h"
#include "machine/win32/control.h"
#include "platform/device.h"
#include "platform/win32/native.h"
#include "tests/support/check.h"
#include "tests/support/win32/threads.h"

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

uint32_t ThreadCount() { return mvxtest::win32::ThreadsOf(GetCurrentProcessId()); }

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

// ---- callers that are not the agent ---------------------------------------------

// A check of one case of a table, named in its failure.
#define CHECK_FOR(condition, what)                                                       \
  do {                                                                                   \
    if (!(condition)) ::check::Fail(__FILE__, __LINE__, std::string(#condition " for ") + (what)); \
  } while (0)

namespace {

using plat::kStatusCancelled;
using plat::kStatusInvalidDeviceRequest;
constexpr plat::NtStatus kStatusQuotaExceeded = static_cast<plat::NtStatus>(0xC0000044u);
constexpr plat::NtStatus kStatusPending = 0x00000103;

// A handle for overlapped requests (the native open without synchronous I/O).
HANDLE OpenOverlapped(std::u16string_view name = mvx::kHealthDeviceNameW) {
  void* handle = nullptr;
  const plat::NtStatus status =
      plat::win32::NativeOpenFile(name.data(), name.size(), FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &handle);
  return plat::NtSuccess(status) ? static_cast<HANDLE>(handle) : nullptr;
}

// One overlapped request; its status stays STATUS_PENDING until it completes.
struct Request {
  OVERLAPPED overlapped{};
  Request() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Request() { CloseHandle(overlapped.hEvent); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  bool Issue(HANDLE device, uint32_t code, void* input, DWORD inputLength, void* output, DWORD outputLength) {
    const BOOL done = DeviceIoControl(device, code, input, inputLength, output, outputLength, nullptr, &overlapped);
    return done || GetLastError() == ERROR_IO_PENDING;
  }
  bool Completes(DWORD ms = 5000) { return WaitForSingleObject(overlapped.hEvent, ms) == WAIT_OBJECT_0; }
  plat::NtStatus Status() const { return static_cast<plat::NtStatus>(overlapped.Internal); }
};

// The requests the machine has been relayed since it started.
uint64_t RequestsRelayed() {
  std::istringstream answer(Machine("waited 0"));
  std::string ok;
  uint64_t waits = 0, arrived = 0, answered = 0, requests = 0;
  answer >> ok >> waits >> arrived >> answered >> requests;
  return ok == "ok" ? requests : UINT64_MAX;
}

struct WaitThread {
  Wait wait;
  HANDLE thread;
  explicit WaitThread(plat::Handle device) : wait{device} {
    thread = CreateThread(nullptr, 0, WaitForEvent, &wait, 0, nullptr);
  }
  ~WaitThread() { CloseHandle(thread); }
  bool Ends(DWORD ms = 5000) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
};

}  // namespace

CHECK_CASE(Rig, ClosingAHandleCompletesItsRequests) {
  const HANDLE device = OpenOverlapped();
  CHECK(device != nullptr);
  if (device == nullptr) return;
  mvx::HealthEventRecord record{};
  Request wait;
  CHECK(wait.Issue(device, mvx::HLTH_WAIT_EVENT, nullptr, 0, &record, sizeof record));
  CHECK(WaitsBecome("1"));
  CloseHandle(device);
  CHECK(wait.Completes());
  CHECK_EQ(wait.Status(), kStatusCancelled);
  CHECK(WaitsBecome("0"));
  // The next event goes to the next wait, not to the closed handle's.
  const plat::Handle next = OpenHealthDevice();
  WaitThread waiter(next);
  CHECK(WaitsBecome("1"));
  CHECK_EQ(Machine("event 7 0 0 0 0"), std::string("ok"));
  CHECK(waiter.Ends());
  CHECK_EQ(waiter.wait.status, plat::kStatusSuccess);
  CHECK_EQ(waiter.wait.record.corrErrCount, 7);
  plat::DeviceClose(next);
}

CHECK_CASE(Rig, OnlyTheDriversOwnCodesWithTheirMethodsReachTheMachine) {
  const plat::Handle device = OpenHealthDevice();
  CHECK(device != nullptr);
  if (device == nullptr) return;
  struct Case {
    const char* what;
    uint32_t code;
  };
  const Case cases[] = {
      {"HLTH_GET_INFO with the input-direct method", mvx::HLTH_GET_INFO | 1},
      {"HLTH_GET_INFO with neither method", mvx::HLTH_GET_INFO | 3},
      {"HLTH_WAIT_EVENT buffered", mvx::HLTH_WAIT_EVENT & ~3u},
      {"a function the driver does not have", 0x00072200},
      {"another device type", 0x002200C8},
  };
  for (const Case& c : cases) {
    const uint64_t before = RequestsRelayed();
    std::array<uint8_t, 64> buffer;
    buffer.fill(0xAA);
    uint8_t input[4] = {};
    const plat::NtStatus status =
        plat::DeviceControl(device, c.code, input, sizeof input, buffer.data(), buffer.size());
    CHECK_FOR(status == kStatusInvalidDeviceRequest, c.what);
    CHECK_FOR(RequestsRelayed() == before, c.what);
    bool untouched = true;
    for (uint8_t b : buffer) untouched = untouched && b == 0xAA;
    CHECK_FOR(untouched, c.what);
  }
  plat::DeviceClose(device);
}

CHECK_CASE(Rig, ACallerHasABoundOfPendingRequests) {
  const HANDLE device = OpenOverlapped();
  CHECK(device != nullptr);
  if (device == nullptr) return;
  constexpr uint32_t kOver = 4;
  std::vector<mvx::HealthEventRecord> records(relay::kMaxPendingPerCaller + kOver);
  std::vector<Request> waits(records.size());
  uint32_t refused = 0;
  for (size_t i = 0; i < waits.size(); ++i) {
    CHECK(waits[i].Issue(device, mvx::HLTH_WAIT_EVENT, nullptr, 0, &records[i], sizeof records[i]));
    if (waits[i].Completes(0) && waits[i].Status() == kStatusQuotaExceeded) ++refused;
  }
  // A refused request may complete a little after its call returns.
  for (Request& w : waits)
    if (w.Status() == kStatusPending && w.Completes(200) && w.Status() == kStatusQuotaExceeded) ++refused;
  CHECK_EQ(refused, kOver);
  CHECK(WaitsBecome(std::to_string(relay::kMaxPendingPerCaller)));
  CloseHandle(device);
  for (Request& w : waits) CHECK(w.Completes());
  CHECK(WaitsBecome("0"));
}

// Bursts of physical-memory reads, each burst cancelled as soon as it is
// issued, so that cancels come while the machine still has reads of the
// burst to answer.
CHECK_CASE(Rig, ACancelledRequestIsDoneWithTheCallersMemoryWhenItCompletes) {
  constexpr int kBursts = 5;
  constexpr size_t kReads = relay::kMaxPendingPerCaller;
  int cancelled = 0;
  int changed = 0;
  for (int burst = 0; burst < kBursts; ++burst) {
    const HANDLE device = OpenOverlapped();
    CHECK(device != nullptr);
    if (device == nullptr) return;
    std::vector<std::array<char, 6>> buffers(kReads);
    std::vector<std::array<char, 6>> atCompletion(kReads);
    std::vector<mvx::PhysMemDescriptor> descriptors(kReads);
    std::vector<Request> reads(kReads);
    for (size_t i = 0; i < kReads; ++i) {
      buffers[i].fill(0);
      descriptors[i] = {0xFFFEA, 6, buffers[i].data()};
      CHECK(reads[i].Issue(device, mvx::HLTH_READ_PHYSMEM, &descriptors[i], sizeof descriptors[i], &descriptors[i],
                           sizeof descriptors[i]));
    }
    CancelIo(device);
    for (size_t i = 0; i < kReads; ++i) {
      CHECK(reads[i].Completes());
      atCompletion[i] = buffers[i];
      if (reads[i].Status() == kStatusCancelled) ++cancelled;
    }
    CloseHandle(device);
    // Nothing lands in a buffer after its request has completed.
    Sleep(300);
    for (size_t i = 0; i < kReads; ++i) changed += buffers[i] != atCompletion[i];
  }
  CHECK_EQ(changed, 0);
  std::printf("%d of %d reads completed as cancelled\n", cancelled, kBursts * static_cast<int>(kReads));
}

CHECK_CASE(Rig, WritesOnlyWhereAndWithinWhatTheCallerMayWrite) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const DWORD page = system.dwPageSize;
  auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  CHECK(pages != nullptr);
  if (pages == nullptr) return;
  std::memset(pages, 0x5A, 2 * page);
  DWORD old = 0;
  CHECK(VirtualProtect(pages + page, page, PAGE_READONLY, &old));
  char* const readOnly = pages + page;
  const auto readOnlyUntouched = [&] {
    for (DWORD i = 0; i < page; ++i)
      if (readOnly[i] != 0x5A) return false;
    return true;
  };
  const plat::Handle device = OpenHealthDevice();
  CHECK(device != nullptr);
  if (device == nullptr) return;

  struct Case {
    const char* what;
    char* destination;
  };
  const Case reads[] = {
      {"into a read-only page", readOnly},
      {"across the end of a writable page into a read-only one", readOnly - 2},
  };
  for (const Case& c : reads) {
    mvx::PhysMemDescriptor descriptor{0xFFFEA, 6, c.destination};
    const plat::NtStatus status = plat::DeviceControl(device, mvx::HLTH_READ_PHYSMEM, &descriptor,
                                                      sizeof descriptor, &descriptor, sizeof descriptor);
    CHECK_FOR(!plat::NtSuccess(status), c.what);
    CHECK_FOR(readOnlyUntouched(), c.what);
    CHECK_FOR(c.destination == readOnly || (c.destination[0] == 0x5A && c.destination[1] == 0x5A), c.what);
  }

  // The error log's firmware call with a size word that claims 4096 bytes for
  // the 16 before the read-only page.
  mvx::RomCallBlock block{};
  block.words[0] = mvx::kRomReadErrorLog;
  block.words[1] = mvx::kLogCritical;
  block.words[2] = 4096;
  mvx::RomCallSetBuffer(&block, readOnly - 16);
  mvx::RomCallBlock reply{};
  CHECK_EQ(plat::DeviceControl(device, mvx::HLTH_ROM_CALL, &block, sizeof block, &reply, sizeof reply),
           plat::kStatusSuccess);
  CHECK(mvx::RomCallStatus(reply) != 0);
  CHECK(readOnlyUntouched());
  plat::DeviceClose(device);
  VirtualFree(pages, 0, MEM_RELEASE);
}

CHECK_CASE(Rig, NoNameUnderTheDeviceOpens) {
  const std::u16string name = std::u16string(mvx::kHealthDeviceNameW) + u"\\anything";
  const HANDLE device = OpenOverlapped(name);
  CHECK(device == nullptr);
  if (device != nullptr) CloseHandle(device);
}

CHECK_CASE(Rig, AHeldControlPipeShutsNoOneOut) {
  const auto connect = [] {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const HANDLE pipe = CreateFileA(machine::win32::kControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
        return pipe;
      }
      WaitNamedPipeA(machine::win32::kControlPipe, 100);
    }
    return INVALID_HANDLE_VALUE;
  };
  const HANDLE held = connect();  // held, and never sent anything
  CHECK(held != INVALID_HANDLE_VALUE);
  const HANDLE other = connect();
  CHECK(other != INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) {
    char message[] = "waits";
    char answer[64];
    DWORD got = 0;
    CHECK(TransactNamedPipe(other, message, sizeof message - 1, answer, sizeof answer, &got, nullptr));
    CHECK_EQ(std::string(answer, got).substr(0, 3), std::string("ok "));
    CloseHandle(other);
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
}

CHECK_CASE(Rig, EveryPendingWaitTakesTheEvent) {
  const plat::Handle first = OpenHealthDevice();
  const plat::Handle second = OpenHealthDevice();
  CHECK(first != nullptr && second != nullptr);
  if (first == nullptr || second == nullptr) return;
  WaitThread older(first);
  CHECK(WaitsBecome("1"));
  WaitThread newer(second);
  CHECK(WaitsBecome("2"));
  CHECK_EQ(Machine("event 3 0 0 0 0"), std::string("ok"));
  CHECK(older.Ends());
  CHECK(newer.Ends());
  CHECK_EQ(older.wait.record.corrErrCount, 3);
  CHECK_EQ(newer.wait.record.corrErrCount, 3);
  CHECK(WaitsBecome("0"));
  plat::DeviceClose(first);
  plat::DeviceClose(second);
}
