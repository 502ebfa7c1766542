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
  // reading, an event source (local or remote), a process or a mutex, which
  // then returns null (or false) with `status` as the last error.
  //
  // The call kinds fail one kind of call as the call itself can, with
  // `status` as its last error (or its result, for a device close):
  // - Wait: the wait returns kWaitFailed at once and takes nothing;
  // - EventSet, EventReset: the event stays as it was;
  // - MutexRelease and the closes (HandleClose, DeviceClose, KeyClose,
  //   SourceClose): the mutex is given up and the handle closed all the
  //   same, as the failures of these calls on Windows leave the caller
  //   holding nothing (a release by a thread that owns nothing, a close of
  //   a handle that is not open);
  // - FileRead: nothing is read;
  // - EventReport: the event is not logged.
  //
  // Any matches every call of the kinds above but Hang, each failing as its
  // kind's usual failure (UsualFailure): with `afterAnother`, the first call
  // of whatever kind that follows another fault's failure.
  enum class Kind : uint8_t {
    Ioctl, Open, Registry, Alloc, Hang, EventCreate, ThreadCreate, FileOpen, EventSource, ProcessCreate,
    MutexCreate,
    Wait, EventSet, EventReset, MutexRelease, HandleClose, DeviceClose, KeyClose, SourceClose, FileRead,
    EventReport,
    Any,
  } kind = Kind::Ioctl;
  // For the calls that return data (Ioctl, a Registry Query or Enum, and
  // FileRead), a call may succeed with data that is not what it should be:
  // - Short: an Ioctl's reply cut to the first half of what the driver
  //   wrote (the rest of the buffer as it was, the count returned halved); a
  //   registry value read as if it held the first half of its bytes (the
  //   size reported too); a file read that returns the first half of what it
  //   could (at least one byte), the rest left for the next read;
  // - Wrong: every byte of an Ioctl's reply or of a file read inverted.
  // A call that returns no data (a size query, a request without output)
  // goes on as usual; the failure is recorded all the same.
  enum class Effect : uint8_t { Fail, Short, Wrong };
  uint32_t controlCode = 0;        // Ioctl
  // Open: device name; Registry: key path below HKEY_LOCAL_MACHINE; Hang: the
  // agent thread's name (every platform call of that thread matches).
  std::string name;
  RegistryOperation operation{};   // Registry
  int64_t status = 0;              // NT status (Ioctl, Open, DeviceClose) or Win32 error (the others)
  uint64_t skip = 0;
  std::optional<uint64_t> count;   // absent: every later matching call fails
  std::optional<uint32_t> hangMs = std::nullopt;  // Hang
  Effect effect = Effect::Fail;
  // Counts no call, and fails none, until another fault has injected a
  // failure; `skip` then counts the matching calls that follow it.
  bool afterAnother = false;
};

// The failure a call of `kind` injects for an Any fault: the status the
// fault sweep gives each kind (an NT status for Ioctl, Open and DeviceClose,
// a Win32 error for the others; 0 for Alloc and Hang, which carry none).
int64_t UsualFailure(Fault::Kind kind);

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
  // Creations by kind (the creation kinds of Fault::Kind).
  std::map<Fault::Kind, uint64_t> creations;
  // The other calls a fault can fail, by kind (the call kinds of
  // Fault::Kind, Wait to EventReport), of every thread.
  std::map<Fault::Kind, uint64_t> calls;
  // Platform calls of agent threads, by thread name (what a Hang fault counts).
  std::map<std::string, uint64_t> platformCallsByThread;
};
CallCounters Counters();

// The name of a creation kind ("event", "thread", "file", "event source",
// "process", "mutex") or of a call kind ("wait", "set event", "close key",
// ...); "?" for the other kinds.
const char* CreationName(Fault::Kind kind);
const char* CallName(Fault::Kind kind);

// Heap blocks allocated and not yet released.
uint64_t HeapLiveBlocks();

}  // namespace sim
