// Inventory collection at start and the writing of its records.
#pragma once

#include <cstdint>

#include "health/isainfo.h"
#include "health/records/sysboard.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

extern uint8_t isMorvexMachine;
extern char* configFileName;  // heap copy of the names-file setting, or null
extern uint8_t gConditionStdEq;  // the standard equipment condition

// The records of the system board readers, held until their modules define
// them as blocks of their stored size.
template <uint32_t Size>
struct RecordBlock {
  uint8_t bytes[Size];
};
inline constexpr uint32_t kMemoryModTableRoom = 26;
inline constexpr uint32_t kCacheTableRoom = 14;
extern SecurityRecord* gSecurity;
extern SystemBoardRecord* gSystemBoard;
extern RecordBlock<20>* gMemoryMod[kMemoryModTableRoom];
extern RecordBlock<18>* gSysBrdRev;
extern RecordBlock<26>** gBrdRev;  // heap array of record pointers, or null
extern RecordBlock<14>* gCache_tbl[kCacheTableRoom];

// Runs every reader in order and writes what they gathered: 0, or the status
// of the first failing step that stops the collection.
Status init_base_info();
// Writes the gathered records under hkey_base, freeing each after its write:
// 0, or the status of the first failed write (nothing after it is written or
// freed).
Status initBaseRegistry();

}  // namespace mvx
