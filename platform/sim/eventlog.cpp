// The simulated event logs: the local machine's and those of the remote
// machines named reachable. Every reported event is kept, in order, with its
// virtual time and the machine whose log received it.

#include <atomic>
#include <functional>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/eventlog.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/internal.h"
#include "platform/sim/platform_call.h"
#include "platform/sim/text.h"
#include "platform/status.h"

namespace sim {
namespace {

struct Source {
  std::string machine;  // "" for the local log
  std::string name;
  uint64_t owner = 0;  // the registering thread's ThreadSerial()
};

struct EventLogState {
  std::mutex mutex;
  std::vector<std::string> reachable;
  std::unordered_map<uintptr_t, Source> sources;  // open sources by handle number
  std::vector<LoggedEvent> events;
  std::shared_ptr<const std::function<void()>> onReport;  // EventLogOnReport's listener
};

EventLogState* gEventLog = nullptr;

// A source handle is a number that is never reused, not an address: a closed
// or stale handle (even one from an earlier world) is always recognised and
// never reaches freed memory.
std::atomic<uintptr_t> gNextSource{1};

plat::EventSource ToHandle(uintptr_t number) { return reinterpret_cast<plat::EventSource>(number); }
uintptr_t ToNumber(plat::EventSource source) { return reinterpret_cast<uintptr_t>(source); }

// A server name may be written with the leading "\\" of a network name.
std::string_view WithoutNetworkPrefix(std::string_view server) {
  if (server.size() >= 2 && server[0] == '\\' && server[1] == '\\') server.remove_prefix(2);
  return server;
}

// Event texts are ANSI; in the export each byte becomes the character of the
// same number (bytes 0x80-0xFF as U+0080-U+00FF), so that any bytes make
// valid JSON text and nothing is lost.
std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string JsonText(std::string_view text) { return nlohmann::json(AnsiToUtf8(text)).dump(); }

std::string HexLower(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// One event as one line of the events export.
std::string ExportLine(const LoggedEvent& e) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(e.id));
  std::string line = "{\"time_ms\": " + std::to_string(e.timeMs);
  line += ", \"machine\": " + JsonText(e.machine);
  line += ", \"source\": " + JsonText(e.source);
  line += ", \"type\": " + std::to_string(e.type);
  line += ", \"category\": " + std::to_string(e.category);
  line += ", \"id\": \"" + std::string(id) + "\"";
  line += ", \"strings\": [";
  for (size_t i = 0; i < e.strings.size(); ++i) {
    if (i != 0) line += ", ";
    line += JsonText(e.strings[i]);
  }
  line += "], \"data\": \"" + HexLower(e.data) + "\"}\n";
  return line;
}

void Create(const WorldOptions&) { gEventLog = new EventLogState; }
void Destroy() {
  delete gEventLog;
  gEventLog = nullptr;
}
void CountHandles(HandleCounts* counts, const uint64_t* owner) {
  if (gEventLog == nullptr) return;
  std::lock_guard lock(gEventLog->mutex);
  for (const auto& [number, source] : gEventLog->sources)
    if (owner == nullptr || source.owner == *owner) counts->eventSources++;
}

const detail::SubsystemRegistrar kRegistrar{
    {"event log", detail::kOrderEventLog, &Create, &Destroy, nullptr, &CountHandles}};

}  // namespace

std::vector<LoggedEvent> EventLogEntries() {
  if (gEventLog == nullptr) return {};
  std::lock_guard lock(gEventLog->mutex);
  return gEventLog->events;
}

std::vector<LoggedEvent> EventLogEntriesAfter(size_t skip) {
  if (gEventLog == nullptr) return {};
  std::lock_guard lock(gEventLog->mutex);
  const std::vector<LoggedEvent>& all = gEventLog->events;
  if (skip >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()};
}

void EventLogOnReport(std::function<void()> listener) {
  if (gEventLog == nullptr) return;
  std::lock_guard lock(gEventLog->mutex);
  gEventLog->onReport =
      listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
}

void EventLogClear() {
  if (gEventLog == nullptr) return;
  std::lock_guard lock(gEventLog->mutex);
  gEventLog->events.clear();
}

void EventLogSetReachable(const std::vector<std::string>& machines) {
  if (gEventLog == nullptr) return;
  std::lock_guard lock(gEventLog->mutex);
  gEventLog->reachable = machines;
}

std::string EventLogExportJsonLines() {
  std::string out;
  for (const LoggedEvent& e : EventLogEntries()) out += ExportLine(e);
  return out;
}

std::string EventLogExportLine(const LoggedEvent& event) { return ExportLine(event); }

}  // namespace sim

namespace plat {

using sim::gEventLog;

EventSource EventLogRegisterSource(const char* server, const char* source) {
  const sim::detail::PlatformCall call("EventLogRegisterSource");
  if (gEventLog == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return nullptr;
  }
  if (source == nullptr) {
    LastErrorSet(kErrorInvalidParameter);
    return nullptr;
  }
  if (sim::detail::CreationFails(sim::Fault::Kind::EventSource)) return nullptr;
  std::lock_guard lock(gEventLog->mutex);
  sim::Source entry{"", source, sim::detail::ThreadSerial()};
  if (server != nullptr && server[0] != '\0') {
    const std::string_view wanted = sim::WithoutNetworkPrefix(server);
    const std::string* found = nullptr;
    for (const std::string& machine : gEventLog->reachable)
      if (!wanted.empty() && sim::EqualsNoCase(sim::WithoutNetworkPrefix(machine), wanted)) {
        found = &machine;
        break;
      }
    if (found == nullptr) {
      LastErrorSet(kErrorBadNetPath);
      return nullptr;
    }
    // The remote machine is named as it names itself (its reachable entry).
    entry.machine = std::string(sim::WithoutNetworkPrefix(*found));
  }
  const uintptr_t number = sim::gNextSource.fetch_add(1);
  gEventLog->sources.emplace(number, std::move(entry));
  return sim::ToHandle(number);
}

bool EventLogReport(EventSource source, uint16_t type, uint16_t category, uint32_t eventId,
                    const char* const* strings, uint16_t stringCount, const void* data,
                    uint32_t dataSize) {
  const sim::detail::PlatformCall call("EventLogReport");
  if (gEventLog == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  if ((stringCount != 0 && strings == nullptr) || (dataSize != 0 && data == nullptr)) {
    LastErrorSet(kErrorInvalidParameter);
    return false;
  }
  if (const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::EventReport)) {
    LastErrorSet(static_cast<Win32Error>(injected->status));
    return false;
  }
  sim::LoggedEvent event;
  event.type = type;
  event.category = category;
  event.id = eventId;
  for (uint16_t i = 0; i < stringCount; ++i) {
    if (strings[i] == nullptr) {
      LastErrorSet(kErrorInvalidParameter);
      return false;
    }
    event.strings.emplace_back(strings[i]);
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (dataSize != 0) event.data.assign(bytes, bytes + dataSize);
  // The clock is read before taking the log's lock: the scheduler's lock is
  // never taken inside this one.
  event.timeMs = sim::detail::SchedulerNow();

  std::unique_lock lock(gEventLog->mutex);
  const auto it = gEventLog->sources.find(sim::ToNumber(source));
  if (it == gEventLog->sources.end()) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  event.machine = it->second.machine;
  event.source = it->second.name;
  gEventLog->events.push_back(std::move(event));
  const std::shared_ptr<const std::function<void()>> listener = gEventLog->onReport;
  lock.unlock();
  if (listener) (*listener)();
  return true;
}

bool EventLogDeregisterSource(EventSource source) {
  const sim::detail::PlatformCall call("EventLogDeregisterSource");
  if (gEventLog == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::SourceClose);
  std::lock_guard lock(gEventLog->mutex);
  if (gEventLog->sources.erase(sim::ToNumber(source)) == 0) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  // An injected failure is reported with the source gone all the same.
  if (injected) {
    LastErrorSet(static_cast<Win32Error>(injected->status));
    return false;
  }
  return true;
}

}  // namespace plat
