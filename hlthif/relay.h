// The messages between the health driver on Windows and the machine process that
// answers its requests. The driver writes requests (and cancels) on one pipe
// and reads replies on the other; every message is a fixed header and the
// bytes its lengths announce. The layouts are packed and fixed-size, the
// same on 32-bit and 64-bit Windows, so either side can check them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hlthif/hlthioctl.h"

namespace relay {

// The pipes the machine process serves before the driver starts: their
// names, and their paths for the Win32 calls (the driver prefixes the native
// namespace's "\\??\\pipe\\").
#define MVX_RELAY_REQUEST_PIPE "MvxHlthMachineRequests"
#define MVX_RELAY_REPLY_PIPE "MvxHlthMachineReplies"
inline constexpr char kRequestPipe[] = "\\\\.\\pipe\\" MVX_RELAY_REQUEST_PIPE;
inline constexpr char kReplyPipe[] = "\\\\.\\pipe\\" MVX_RELAY_REPLY_PIPE;

// The largest input or output buffer relayed; the driver refuses larger
// requests with STATUS_INVALID_PARAMETER, the machine drops a message that
// announces more.
inline constexpr uint32_t kMaxBuffer = 1u << 20;

enum Kind : uint32_t {
  kRequest = 1,  // a control request: `inputLength` bytes, then `outputIncluded` bytes
  kCancel = 2,   // the request `id` was cancelled; no bytes follow
};

#pragma pack(push, 1)
struct RequestHeader {
  uint32_t kind;
  uint32_t id;
  uint32_t code;
  uint32_t processId;       // the caller, whose memory the request's pointers name
  uint32_t inputLength;
  uint32_t outputLength;
  uint32_t outputIncluded;  // 0 for the buffered method, whose output the driver never sees
};
static_assert(sizeof(RequestHeader) == 28);

struct ReplyHeader {
  uint32_t id;
  uint32_t status;    // NT status
  uint32_t returned;  // bytes that follow, at most the request's outputLength
};
static_assert(sizeof(ReplyHeader) == 12);
#pragma pack(pop)

// The transfer method of a control code (its low two bits): 0 buffered,
// 2 output-direct; the health driver's codes use only these two.
inline constexpr uint32_t kMethodBuffered = 0;
inline constexpr uint32_t kMethodOutDirect = 2;
inline constexpr uint32_t MethodOf(uint32_t code) { return code & 3u; }
inline constexpr bool OutputReachesDriver(uint32_t code) { return MethodOf(code) == kMethodOutDirect; }

// The requests the driver relays: the health driver's own codes, each with
// the transfer method it has. Anything else is refused before the machine
// sees it.
inline constexpr bool Relayed(uint32_t code) {
  for (const mvx::ControlCodeName& c : mvx::kControlCodeNames)
    if (c.code == code) return true;
  return false;
}

// How many requests may be pending at once: for one caller (the agent keeps
// at most one a thread: the poll thread's wait, a SET handler's, the
// utilisation thread's, the stop sequence's) and for all callers together,
// each pending wait holding a thread of the machine process.
inline constexpr uint32_t kMaxPendingPerCaller = 16;
inline constexpr uint32_t kMaxPending = 64;

// NT statuses the relay names.
inline constexpr uint32_t kStatusSuccess = 0x00000000;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001;

// The machine's status as a caller's request may complete with: success,
// warnings and errors as they are; any other value (STATUS_PENDING, or
// another success or informational code the I/O manager gives a meaning of
// its own) completes the request as unsuccessful.
inline constexpr uint32_t CompletionStatus(uint32_t machineStatus) {
  const uint32_t severity = machineStatus >> 30;
  if (machineStatus == kStatusSuccess || severity == 2 || severity == 3) return machineStatus;
  return kStatusUnsuccessful;
}

// True when the completion status hands the caller the reply's bytes
// (success and warnings; an error hands back nothing).
inline constexpr bool CarriesData(uint32_t completionStatus) { return (completionStatus >> 30) != 3; }

}  // namespace relay
