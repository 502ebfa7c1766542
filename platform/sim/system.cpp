// The simulated system settings, the shutdown privilege, shutdown requests,
// the system directory and the machine-wide word.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/internal.h"
#include "platform/sim/platform_call.h"
#include "platform/sim/system_control.h"
#include "platform/status.h"

namespace sim {
namespace {

struct SystemState {
  std::mutex mutex;
  SystemSettings settings;
  bool privilegeEnabled = false;
  std::optional<ShutdownRecord> lastShutdown;  // the last request accepted
  bool shutdownPending = false;                // accepted and not yet carried out
};

SystemState* gSystem = nullptr;

// The machine-wide word lives outside any world, so that the reference
// handed out stays valid for as long as the process runs; a new world and a
// power cycle put its value back.
struct MachineWord {
  std::mutex mutex;
  std::atomic<int32_t> value{0};
  bool known = false;  // the initial value has been given
  int32_t initial = 0;
};

MachineWord& Word() {
  static MachineWord* const word = new MachineWord;
  return *word;
}

void Create(const WorldOptions&) {
  gSystem = new SystemState;
  MachineWord& word = Word();
  std::lock_guard lock(word.mutex);
  word.known = false;
  word.value.store(0);
}

void Destroy() {
  delete gSystem;
  gSystem = nullptr;
}

// The machine restarts: a pending shutdown has been carried out, the
// privilege enabled by a process of the old run is gone, and the
// machine-wide word holds its initial value again.
void PowerCycle() {
  if (gSystem != nullptr) {
    std::lock_guard lock(gSystem->mutex);
    gSystem->privilegeEnabled = false;
    gSystem->shutdownPending = false;
  }
  MachineWord& word = Word();
  std::lock_guard lock(word.mutex);
  if (word.known) word.value.store(word.initial);
}

const detail::SubsystemRegistrar kRegistrar{
    {"system", detail::kOrderSystem, &Create, &Destroy, &PowerCycle, nullptr}};

}  // namespace

void SystemConfigure(const SystemSettings& settings) {
  if (gSystem == nullptr) return;
  std::lock_guard lock(gSystem->mutex);
  gSystem->settings = settings;
}

SystemSettings SystemCurrent() {
  if (gSystem == nullptr) return {};
  std::lock_guard lock(gSystem->mutex);
  return gSystem->settings;
}

std::optional<ShutdownRecord> ShutdownRequested() {
  if (gSystem == nullptr) return std::nullopt;
  std::lock_guard lock(gSystem->mutex);
  return gSystem->lastShutdown;
}

void ShutdownAbort() {
  if (gSystem == nullptr) return;
  std::lock_guard lock(gSystem->mutex);
  gSystem->shutdownPending = false;
}

bool ShutdownPrivilegeEnabled() {
  if (gSystem == nullptr) return false;
  std::lock_guard lock(gSystem->mutex);
  return gSystem->privilegeEnabled;
}

}  // namespace sim

namespace plat {

using sim::gSystem;

bool PrivilegeEnableShutdown() {
  const sim::detail::PlatformCall call("PrivilegeEnableShutdown");
  if (gSystem == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return false;
  }
  std::lock_guard lock(gSystem->mutex);
  if (!gSystem->settings.shutdownPrivilege) {
    LastErrorSet(kErrorNotAllAssigned);
    return false;
  }
  gSystem->privilegeEnabled = true;
  return true;
}

bool SystemShutdown(const char* message, uint32_t timeoutSeconds, bool force, bool reboot) {
  const sim::detail::PlatformCall call("SystemShutdown");
  if (gSystem == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return false;
  }
  std::lock_guard lock(gSystem->mutex);
  if (!gSystem->privilegeEnabled) {
    LastErrorSet(kErrorPrivilegeNotHeld);
    return false;
  }
  if (gSystem->settings.shutdownError != 0) {
    LastErrorSet(gSystem->settings.shutdownError);
    return false;
  }
  if (gSystem->shutdownPending) {
    LastErrorSet(kErrorShutdownInProgress);
    return false;
  }
  gSystem->lastShutdown =
      sim::ShutdownRecord{message != nullptr ? message : "", timeoutSeconds, force, reboot};
  gSystem->shutdownPending = true;
  return true;
}

uint32_t SystemDirectory(char* buffer, uint32_t size) {
  const sim::detail::PlatformCall call("SystemDirectory");
  if (gSystem == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return 0;
  }
  if (buffer == nullptr && size != 0) {
    LastErrorSet(kErrorInvalidParameter);
    return 0;
  }
  std::lock_guard lock(gSystem->mutex);
  const std::string& directory = gSystem->settings.systemDirectory;
  if (directory.empty()) {
    // No system directory configured: the call fails, as it would on a
    // machine whose system directory cannot be found.
    LastErrorSet(kErrorPathNotFound);
    return 0;
  }
  const auto length = static_cast<uint32_t>(directory.size());
  if (size <= length) return length + 1;
  std::memcpy(buffer, directory.data(), length);
  buffer[length] = '\0';
  return length;
}

std::atomic<int32_t>& MachineWideWord(int32_t initialValue) {
  const sim::detail::PlatformCall call("MachineWideWord");
  sim::MachineWord& word = sim::Word();
  std::lock_guard lock(word.mutex);
  if (!word.known) {
    word.known = true;
    word.initial = initialValue;
    word.value.store(initialValue);
  }
  return word.value;
}

}  // namespace plat
