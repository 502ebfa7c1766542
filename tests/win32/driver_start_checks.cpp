// The health driver's start failing at each of its steps (the driver's test
// build, which fails the step its service key names) leaves nothing behind:
// no device, no pipe held open, no thread. The driver runs in a driver host
// process that an idle driver of the same load-order group keeps alive, so
// that what a failed start left is still there to see; this program serves
// the relay pipes itself, in the machine process's place, and sees which of
// them the driver opened and whether it closed them again. Then a start that
// succeeds, seen by the same checks: the device, both pipes held, two
// threads more.
// The drivers' paths come in MVX_FAULTS_DRIVER and MVX_IDLE_DRIVER.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hlthif/start_steps.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/relay.h"
#include "platform/device.h"
#include "tests/support/check.h"
#include "tests/support/win32/threads.h"

namespace {

using mvxtest::win32::ThreadsOf;

constexpr char kGroup[] = "MvxHlthStartChecks";
constexpr char kHealthService[] = "mvxhlth";
constexpr char kIdleService[] = "mvxidle";

std::string Environment(const char* name) {
  char value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

struct ServiceCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using Service = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceCloser>;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A kernel driver service of the checks' load-order group, made once.
Service DriverService(SC_HANDLE manager, const char* name, const std::string& path) {
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  if (service == nullptr)
    service = CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                             SERVICE_ERROR_NORMAL, path.c_str(), kGroup, nullptr, nullptr, nullptr, nullptr);
  return Service(service);
}

// The process that has loaded a module of this name: 0 when none has.
// Wine tells no driver service's process id, so the driver host is found
// by the driver it runs.
DWORD ProcessWithModule(const char* module) {
  const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (processes == INVALID_HANDLE_VALUE) return 0;
  DWORD found = 0;
  PROCESSENTRY32 process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32First(processes, &process); more && found == 0;
       more = Process32Next(processes, &process)) {
    const HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process.th32ProcessID);
    if (modules == INVALID_HANDLE_VALUE) continue;
    MODULEENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL next = Module32First(modules, &entry); next && found == 0; next = Module32Next(modules, &entry))
      if (lstrcmpiA(entry.szModule, module) == 0) found = process.th32ProcessID;
    CloseHandle(modules);
  }
  CloseHandle(processes);
  return found;
}

// The driver host process of the checks' group, once the idle driver runs
// in it: its process id, 0 when it did not start.
DWORD StartHost(SC_HANDLE idle, const std::string& path) {
  if (idle == nullptr || (!StartServiceA(idle, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING))
    return 0;
  return ProcessWithModule(path.substr(path.find_last_of("\\/") + 1).c_str());
}

// Polls `holds` (bounded: about two seconds) until it is true.
template <class F>
bool Becomes(F holds) {
  for (int i = 0; i < 40; ++i) {
    if (holds()) return true;
    Sleep(50);
  }
  return holds();
}

enum class PipeState { kNeverOpened, kOpen, kClosed, kUnknown };

const char* Describe(PipeState state) {
  switch (state) {
    case PipeState::kNeverOpened: return "never opened";
    case PipeState::kOpen: return "held open";
    case PipeState::kClosed: return "opened and closed";
    case PipeState::kUnknown: break;
  }
  return "in no state known";
}

// One relay pipe served as the machine process serves it, one instance,
// waiting for the driver to open it.
class ServedPipe {
 public:
  explicit ServedPipe(const char* name)
      : pipe_(CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr)),
        event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    connect_.hEvent = event_.get();
    if (pipe_.get() == INVALID_HANDLE_VALUE) return;
    connectedAtOnce_ = !ConnectNamedPipe(pipe_.get(), &connect_) && GetLastError() == ERROR_PIPE_CONNECTED;
  }

  bool Served() const { return pipe_.get() != INVALID_HANDLE_VALUE; }

  PipeState State() {
    if (!Served()) return PipeState::kUnknown;
    if (!connectedAtOnce_ && WaitForSingleObject(event_.get(), 0) != WAIT_OBJECT_0) return PipeState::kNeverOpened;
    if (PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, nullptr, nullptr)) return PipeState::kOpen;
    return GetLastError() == ERROR_BROKEN_PIPE ? PipeState::kClosed : PipeState::kUnknown;
  }

 private:
  UniqueHandle pipe_;
  UniqueHandle event_;
  OVERLAPPED connect_{};
  bool connectedAtOnce_ = false;
};

bool SetFailingStep(start::Step step) {
  const std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kHealthService;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  const DWORD value = step;
  const bool set = RegSetValueExA(key, MVX_START_FAULT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

plat::NtStatus DeviceOpenStatus() {
  plat::Handle device = nullptr;
  const plat::NtStatus status =
      plat::DeviceOpen(mvx::kHealthDeviceNameW.data(), mvx::kHealthDeviceNameW.size(), &device);
  if (plat::NtSuccess(status)) plat::DeviceClose(device);
  return status;
}

// The services and the host process, set up once for every case.
struct Rig {
  Service manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  std::string idlePath = Environment("MVX_IDLE_DRIVER");
  Service idle = DriverService(manager.get(), kIdleService, idlePath);
  Service health = DriverService(manager.get(), kHealthService, Environment("MVX_FAULTS_DRIVER"));
  DWORD host = StartHost(idle.get(), idlePath);
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

// A check of one case of a table, named in its failure.
#define CHECK_FOR(condition, what)                                                                 \
  do {                                                                                             \
    if (!(condition)) ::check::Fail(__FILE__, __LINE__, std::string(#condition " for ") + (what)); \
  } while (0)

}  // namespace

CHECK_CASE(Start, EachFailedStepLeavesNothingBehind) {
  Rig& rig = TheRig();
  CHECK(rig.health != nullptr);
  CHECK(rig.host != 0);
  if (rig.health == nullptr || rig.host == 0) return;
  struct Case {
    const char* what;
    start::Step step;
    PipeState request, reply;  // as the failed start leaves them
  };
  const Case cases[] = {
      {"the device failing", start::kDevice, PipeState::kNeverOpened, PipeState::kNeverOpened},
      {"its security failing", start::kSecurity, PipeState::kNeverOpened, PipeState::kNeverOpened},
      {"the request pipe failing", start::kRequestPipe, PipeState::kNeverOpened, PipeState::kNeverOpened},
      {"the reply pipe failing", start::kReplyPipe, PipeState::kClosed, PipeState::kNeverOpened},
      {"the writer thread failing", start::kWriter, PipeState::kClosed, PipeState::kClosed},
      {"the reader thread failing", start::kReader, PipeState::kClosed, PipeState::kClosed},
  };
  for (const Case& c : cases) {
    ServedPipe request(relay::kRequestPipe);
    ServedPipe reply(relay::kReplyPipe);
    CHECK_FOR(request.Served() && reply.Served(), c.what);
    const uint32_t threads = ThreadsOf(rig.host);
    CHECK_FOR(SetFailingStep(c.step), c.what);
    CHECK_FOR(!StartServiceA(rig.health.get(), 0, nullptr), c.what);
    CHECK_FOR(Becomes([&] { return request.State() == c.request; }),
              std::string(c.what) + ": the request pipe is " + Describe(request.State()));
    CHECK_FOR(Becomes([&] { return reply.State() == c.reply; }),
              std::string(c.what) + ": the reply pipe is " + Describe(reply.State()));
    CHECK_FOR(DeviceOpenStatus() == plat::kStatusObjectNameNotFound, c.what);
    CHECK_FOR(Becomes([&] { return ThreadsOf(rig.host) == threads; }),
              std::string(c.what) + ": " + std::to_string(ThreadsOf(rig.host)) + " threads, " +
                  std::to_string(threads) + " before");
  }
}

// Last, as the driver then stays: whatever a failed start could have left in
// the host process would make this one fail.
CHECK_CASE(Start, AStartThatSucceedsIsSeenByTheSameChecks) {
  Rig& rig = TheRig();
  CHECK(rig.health != nullptr);
  CHECK(rig.host != 0);
  if (rig.health == nullptr || rig.host == 0) return;
  ServedPipe request(relay::kRequestPipe);
  ServedPipe reply(relay::kReplyPipe);
  const uint32_t threads = ThreadsOf(rig.host);
  CHECK(SetFailingStep(start::kNone));
  CHECK(StartServiceA(rig.health.get(), 0, nullptr));
  CHECK(Becomes([&] { return request.State() == PipeState::kOpen; }));
  CHECK(Becomes([&] { return reply.State() == PipeState::kOpen; }));
  CHECK(plat::NtSuccess(DeviceOpenStatus()));
  CHECK(Becomes([&] { return ThreadsOf(rig.host) == threads + 2; }));
}
