// Byte layouts of the health driver's requests and replies, shared by the
// agent that builds them and the simulated machine that answers them.
// All packed, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvx {

#pragma pack(push, 1)

// HLTH_READ_PHYSMEM output buffer: the driver copies `length` bytes from
// physical `address` to `destination`. The destination is a native pointer
// (4 bytes on a 32-bit build, 8 on a 64-bit one).
struct PhysMemDescriptor {
  uint32_t address;
  uint32_t length;
  void* destination;
};
static_assert(offsetof(PhysMemDescriptor, destination) == 8);

// HLTH_PORT_IN (input and output) and HLTH_PORT_OUT (input).
struct PortRequest {
  uint8_t accessSize;  // always 1: one-byte access
  uint32_t port;       // low 16 bits of the port
  uint32_t value;      // write: low 16 bits of the value; read: byte read in the first byte
  uint8_t unused[8];
};
static_assert(sizeof(PortRequest) == 17);

// HLTH_GET_EV output (265 bytes) and HLTH_SET_EV output (length + 9 bytes)
// start with the same header; the data follows.
struct EvBlockHeader {
  uint32_t status;  // set by the driver: 0 success, 0x86 or 0x88 failure
  uint32_t length;
};
static_assert(sizeof(EvBlockHeader) == 8);
inline constexpr uint32_t kEvReplySize = 265;
inline constexpr uint32_t kEvDataRoom = 256;
inline constexpr uint32_t kEvStatusOk = 0;
inline constexpr uint32_t kEvStatusNotFound = 0x86;
inline constexpr uint32_t kEvStatusFailed = 0x88;

// HLTH_ROM_CALL input and output: eight 32-bit words. A buffer address takes
// words 4 and 5 (low, high); on a 32-bit build word 5 is zero, which is the
// firmware's own layout (word 4 alone).
struct RomCallBlock {
  uint32_t words[8];
};
static_assert(sizeof(RomCallBlock) == 32);

inline void RomCallSetBuffer(RomCallBlock* block, void* buffer) {
  const auto address = reinterpret_cast<uintptr_t>(buffer);
  block->words[4] = static_cast<uint32_t>(address);
  block->words[5] = static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32);
}
inline void* RomCallBuffer(const RomCallBlock& block) {
  const uint64_t address = block.words[4] | (static_cast<uint64_t>(block.words[5]) << 32);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}
// The reply's status byte (byte 1; 0 = success).
inline uint8_t RomCallStatus(const RomCallBlock& block) {
  return static_cast<uint8_t>(block.words[0] >> 8);
}

// HLTH_GET_INFO reply.
inline constexpr uint32_t kHealthInfoSize = 33;
inline constexpr uint32_t kInfoDriverMajor = 0;   // u16
inline constexpr uint32_t kInfoDriverMinor = 2;   // u16
inline constexpr uint32_t kInfoSupportFlags = 6;  // u32
inline constexpr uint32_t kInfoStateWord = 10;    // u32
inline constexpr uint32_t kInfoRequiredFans = 17;
inline constexpr uint32_t kInfoSecondFans = 18;
inline constexpr uint32_t kInfoCpuFans = 19;

// HLTH_WAIT_EVENT output: the health event record.
struct HealthEventRecord {
  uint16_t corrErrCount;
  uint16_t fanFailMask;
  uint16_t tempCondition;
  uint16_t ftpsCondition;
  uint16_t critErrCount;
};
static_assert(sizeof(HealthEventRecord) == 10);

// HLTH_GET_EISA_UTIL output.
struct UtilSample {
  uint32_t a, b, c;
};
static_assert(sizeof(UtilSample) == 12);

// HLTH_SET_LOG_CONDITION input.
struct LogConditionRequest {
  uint8_t selector;  // 0 critical error log, 1 corrected memory log
  uint8_t entry[4];  // bytes 0-3 of the entry
  uint8_t slot;
};
static_assert(sizeof(LogConditionRequest) == 6);

#pragma pack(pop)

inline constexpr uint32_t kCmosImageSize = 64;
inline constexpr uint32_t kLogEntrySize = 8;
inline constexpr uint32_t kAssetReplySize = 20;

// Error-log firmware call (kRomReadErrorLog) words and reply bytes.
inline constexpr uint32_t kLogCritical = 0;
inline constexpr uint32_t kLogCorrected = 1;

}  // namespace mvx
