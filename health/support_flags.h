// The support flags: which health functions the driver's health information
// says the machine has. Set by health initialisation (health/health.cpp);
// read by the health objects, the inventory and the poll thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace mvx {

// Each holds the masked bit of the driver's support flags (zero or nonzero);
// isEisa is 1 or 0. Written by start-up before any worker thread exists, read
// by the threads.
extern std::atomic<uint32_t> CorrMemSupport;  // 0x01
extern std::atomic<uint32_t> CritErrSupport;  // 0x02
extern std::atomic<uint32_t> AsrSupport;      // 0x08
extern std::atomic<uint32_t> isEisa;          // 0x10
extern std::atomic<uint32_t> CsmSupport;      // 0x20
extern std::atomic<uint32_t> FtpsSupport;     // 0x80

}  // namespace mvx
