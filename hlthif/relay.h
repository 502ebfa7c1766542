// The messages between the health driver on Windows and the machine process that
// answers its requests. The driver writes requests (and cancels) on one pipe
// and reads replies on the other; every message is a fixed header and the
// bytes its lengths announce. Both ends build for 64-bit Windows; the
// layouts are packed and fixed-size, so either side can check them.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The transfer method of a control code (its low two bits): 0 buffered.
inline constexpr bool OutputReachesDriver(uint32_t code) { return (code & 3u) != 0; }

}  // namespace relay
