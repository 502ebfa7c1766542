// Simulated processes: a process started from a command file of the file
// system runs for the file's virtual time and then exits with its exit code,
// unless it is terminated first. Every process started is recorded.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/process.h"
#include "platform/sim/internal.h"
#include "platform/sim/system_control.h"
#include "platform/status.h"

namespace sim {
namespace {

// The start-up information of the host process.
constexpr char kHostTitle[] = "mvxhost";

struct Started {
  ProcessRecord record;
  uint64_t runsMs = 0;      // virtual time it runs unless terminated
  bool terminated = false;
};

struct ProcessTable {
  std::mutex mutex;
  std::vector<Started> started;
  // The record of each process handle handed out. A handle value may come
  // back for a later process once closed; its entry is then replaced.
  std::unordered_map<plat::Handle, size_t> byHandle;
  uint32_t nextId = 0x100;
};

ProcessTable* gProcesses = nullptr;

// The program a command line names, as Windows reads it: a first token that
// starts with a double quote runs to the next double quote and may hold
// blanks; otherwise it ends at the first blank or tab.
std::string ProgramOf(std::string_view commandLine) {
  size_t start = 0;
  while (start < commandLine.size() && (commandLine[start] == ' ' || commandLine[start] == '\t'))
    ++start;
  commandLine.remove_prefix(start);
  if (!commandLine.empty() && commandLine.front() == '"') {
    commandLine.remove_prefix(1);
    return std::string(commandLine.substr(0, commandLine.find('"')));
  }
  return std::string(commandLine.substr(0, commandLine.find_first_of(" \t")));
}

void Create(const WorldOptions&) { gProcesses = new ProcessTable; }
void Destroy() {
  delete gProcesses;
  gProcesses = nullptr;
}

const detail::SubsystemRegistrar kRegistrar{
    {"processes", detail::kOrderSystem, &Create, &Destroy, nullptr, nullptr}};

}  // namespace

std::vector<ProcessRecord> Processes() {
  if (gProcesses == nullptr) return {};
  const uint64_t now = detail::SchedulerNow();
  std::lock_guard lock(gProcesses->mutex);
  std::vector<ProcessRecord> out;
  out.reserve(gProcesses->started.size());
  for (const Started& p : gProcesses->started) {
    ProcessRecord record = p.record;
    // A process that was not terminated has exited once its running time
    // has passed, whether or not anyone still holds its handle.
    if (p.terminated) {
      record.ended = "terminated";
    } else if (now - record.startedMs >= p.runsMs) {
      record.ended = "exited";
    } else {
      record.exitCode = 0;
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace sim

namespace plat {

using sim::gProcesses;

void ProcessStartupInfo(StartupInfo* info) {
  if (info == nullptr) return;
  *info = StartupInfo{};
  info->title = sim::kHostTitle;
}

// A simulated process has no window: the start-up information is not used.
bool ProcessCreate(const char* commandLine, const StartupInfo& /*startup*/, ProcessInfo* info) {
  if (gProcesses == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return false;
  }
  if (commandLine == nullptr || info == nullptr) {
    LastErrorSet(kErrorInvalidParameter);
    return false;
  }
  const std::string program = sim::ProgramOf(commandLine);
  const auto file = program.empty() ? std::nullopt : sim::detail::FileForProcess(program);
  if (!file) {
    LastErrorSet(kErrorFileNotFound);
    return false;
  }
  const uint64_t now = sim::detail::SchedulerNow();
  Handle thread = nullptr;
  LastErrorSet(kErrorSuccess);
  Handle process = sim::detail::SchedulerCreateProcessObject(file->runsMs, file->exitCode, &thread);
  if (process == nullptr) {
    if (LastErrorGet() == kErrorSuccess) LastErrorSet(kErrorNotEnoughMemory);
    return false;
  }
  std::lock_guard lock(gProcesses->mutex);
  gProcesses->started.push_back(
      sim::Started{sim::ProcessRecord{commandLine, now, "", file->exitCode}, file->runsMs});
  gProcesses->byHandle[process] = gProcesses->started.size() - 1;
  info->process = process;
  info->thread = thread;
  info->processId = gProcesses->nextId;
  info->threadId = gProcesses->nextId + 4;
  gProcesses->nextId += 8;
  return true;
}

bool ProcessTerminate(Handle process, uint32_t exitCode) {
  if (gProcesses == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  uint32_t code = 0;
  bool terminated = false;
  if (sim::detail::SchedulerProcessEnded(process, &code, &terminated)) {
    // An ended process cannot be ended again.
    LastErrorSet(kErrorAccessDenied);
    return false;
  }
  LastErrorSet(kErrorSuccess);
  if (!sim::detail::SchedulerEndProcess(process, exitCode)) {
    if (LastErrorGet() == kErrorSuccess) LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(gProcesses->mutex);
  const auto it = gProcesses->byHandle.find(process);
  if (it != gProcesses->byHandle.end()) {
    sim::Started& p = gProcesses->started[it->second];
    p.terminated = true;
    p.record.exitCode = exitCode;
  }
  return true;
}

}  // namespace plat
