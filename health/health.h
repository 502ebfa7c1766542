// Health initialisation and the support flags it sets from the driver's
// health information.
#pragma once

#include <atomic>
#include <cstdint>

#include "mvxmgmt/common/status.h"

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

Status init_health();

}  // namespace mvx
