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
#include "platform/sim/platform_call.h"
#include "platform/sim/system_control.h"
#include "platform/status.h"

namespace sim {
namespace {

// The start-up information of the host process.
constexpr char kHostTitle[] = "mvxhost";

struct Started {
  ProcessRecord record;  // `ended` stays "" until the end has been seen
  plat::Handle handle = nullptr;
  uint64_t runsMs = 0;   // virtual time it runs unless ended before
};

struct ProcessTable {
  std::mutex mutex;
  std::vector<Started> started;
  // The record of each process handle handed out (handle values are never
  // reused).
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
  struct Open {
    size_t index;
    plat::Handle handle;
    uint64_t endsMs;
    uint32_t exitCode;
  };
  std::vector<Open> open;
  {
    std::lock_guard lock(gProcesses->mutex);
    for (size_t i = 0; i < gProcesses->started.size(); ++i) {
      const Started& p = gProcesses->started[i];
      if (p.record.ended.empty())
        open.push_back({i, p.handle, p.record.startedMs + p.runsMs, p.record.exitCode});
    }
  }
  // While its handle is open the scheduler knows how a process ended; once
  // the handle is closed the process goes on to the end of its running
  // time. The scheduler is asked outside this table's lock, and the caller's
  // last error is left as it was.
  const plat::Win32Error callerError = plat::LastErrorGet();
  const uint64_t now = detail::SchedulerNow();
  std::vector<std::pair<size_t, ProcessRecord>> seen;
  for (const Open& o : open) {
    uint32_t exitCode = 0;
    bool terminated = false;
    plat::LastErrorSet(plat::kErrorSuccess);
    if (detail::SchedulerProcessEnded(o.handle, &exitCode, &terminated)) {
      seen.push_back({o.index, {"", 0, terminated ? "terminated" : "exited", exitCode}});
    } else if (plat::LastErrorGet() == plat::kErrorInvalidHandle && now >= o.endsMs) {
      seen.push_back({o.index, {"", 0, "exited", o.exitCode}});
    }
  }
  plat::LastErrorSet(callerError);

  std::lock_guard lock(gProcesses->mutex);
  for (const auto& [index, end] : seen) {
    ProcessRecord& record = gProcesses->started[index].record;
    if (!record.ended.empty()) continue;  // ended by ProcessTerminate meanwhile
    record.ended = end.ended;
    record.exitCode = end.exitCode;
  }
  std::vector<ProcessRecord> out;
  out.reserve(gProcesses->started.size());
  for (const Started& p : gProcesses->started) {
    out.push_back(p.record);
    if (p.record.ended.empty()) out.back().exitCode = 0;  // still running
  }
  return out;
}

}  // namespace sim

namespace plat {

using sim::gProcesses;

void ProcessStartupInfo(StartupInfo* info) {
  const sim::detail::PlatformCall call("ProcessStartupInfo");
  if (info == nullptr) return;
  *info = StartupInfo{};
  info->title = sim::kHostTitle;
}

// A simulated process has no window: the start-up information is not used.
bool ProcessCreate(const char* commandLine, const StartupInfo& /*startup*/, ProcessInfo* info) {
  const sim::detail::PlatformCall call("ProcessCreate");
  if (gProcesses == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return false;
  }
  if (commandLine == nullptr || info == nullptr) {
    LastErrorSet(kErrorInvalidParameter);
    return false;
  }
  if (sim::detail::CreationFails(sim::Fault::Kind::ProcessCreate)) return false;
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
      sim::Started{sim::ProcessRecord{commandLine, now, "", file->exitCode}, process, file->runsMs});
  gProcesses->byHandle[process] = gProcesses->started.size() - 1;
  info->process = process;
  info->thread = thread;
  info->processId = gProcesses->nextId;
  info->threadId = gProcesses->nextId + 4;
  gProcesses->nextId += 8;
  return true;
}

bool ProcessTerminate(Handle process, uint32_t exitCode) {
  const sim::detail::PlatformCall call("ProcessTerminate");
  if (gProcesses == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  // Refused for a handle that is not a process and for a process that has
  // already ended.
  if (!sim::detail::SchedulerEndProcess(process, exitCode)) return false;
  std::lock_guard lock(gProcesses->mutex);
  const auto it = gProcesses->byHandle.find(process);
  if (it != gProcesses->byHandle.end()) {
    sim::ProcessRecord& record = gProcesses->started[it->second].record;
    record.ended = "terminated";
    record.exitCode = exitCode;
  }
  return true;
}

}  // namespace plat
