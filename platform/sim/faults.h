// Injected failures and call counters.
//
// Each fault matches a kind of call; the first `skip` matching calls succeed,
// then `count` fail (all of them when `count` is absent). Every injected
// failure is recorded, so a checker can tell it from a real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class RegistryOperation : uint8_t { Open, Create, Query, Set, Enum, Delete };
inline constexpr size_t kRegistryOperations = 6;

// A Hang fault does not fail a call: the matching platform call of an agent
// thread blocks first, for `hangMs` of virtual time or, when absent, until the
// thread is ended (as a call to an unreachable machine can on Windows), and
// then goes on as usual.
struct Fault {
  // Ioctl, Open, Registry and Alloc fail one kind of request; the creation
  // kinds fail the creation of an event, a thread, a file opened for
  // reading, an event source (local or remote) or a process, which then
  // returns null (or false) with `status` as the last error.
  enum class Kind : uint8_t {
    Ioctl, Open, Registry, Alloc, Hang, EventCreate, ThreadCreate, FileOpen, EventSource, ProcessCreate
  } kind = Kind::Ioctl;
  uint32_t controlCode = 0;        // Ioctl
  // Open: device name; Registry: key path below HKEY_LOCAL_MACHINE; Hang: the
  // agent thread's name (every platform call of that thread matches).
  std::string name;
  RegistryOperation operation{};   // Registry
  int64_t status = 0;              // NT status (Ioctl, Open) or Win32 error (the others)
  uint64_t skip = 0;
  std::optional<uint64_t> count;   // absent: every later matching call fails
  std::optional<uint32_t> hangMs = std::nullopt;  // Hang
};

void FaultAdd(const Fault& fault);
void FaultClear();

struct InjectedFailure {
  std::string what;  // "ioctl 0x000720DA", "registry set SYSTEM\\...", "alloc"
};
std::vector<InjectedFailure> InjectedFailures();

// Calls made so far, for the fault sweep and the performance figures.
struct CallCounters {
  uint64_t allocations = 0;
  uint64_t registryOperations = 0;
  uint64_t registryBytesSet = 0;  // data bytes given to successful set calls
  // Registry operations by operation and key path (the path case-folded, as
  // a fault's path compares without case), so that a sweep can fail each one.
  std::map<std::pair<RegistryOperation, std::string>, uint64_t> registryByKey;
  uint64_t deviceOpens = 0;
  uint64_t deviceRequests = 0;
  std::map<uint32_t, uint64_t> requestsByCode;
  // Creations by kind (the five creation kinds of Fault::Kind).
  std::map<Fault::Kind, uint64_t> creations;
  // Platform calls of agent threads, by thread name (what a Hang fault counts).
  std::map<std::string, uint64_t> platformCallsByThread;
};
CallCounters Counters();

// The name of a creation kind ("event", "thread", "file", "event source",
// "process"); "?" for the other kinds.
const char* CreationName(Fault::Kind kind);

// Heap blocks allocated and not yet released.
uint64_t HeapLiveBlocks();

}  // namespace sim
