// Processor status from the firmware, the caches of each processor (from the
// ROM's system information or the built-in tables of boards), and the
// standard equipment condition.
#include "health/morvex_cache.h"

#include <cstdio>
#include <cstring>

#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "health/nvram.h"
#include "health/records/mibstats.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/heap.h"

namespace mvx {

CacheRecord* gCache_tbl[kCacheTableRoom] = {};
MVX_LOAD_STATE(gCache_tbl);

const CacheSupportRow mvxSystemCacheSupport[] = {
    {0x0601, 4, 0}, {0x0609, 4, 0}, {0x0621, 4, 0}, {0x0629, 4, 0}, {0x0641, 4, 0},
    {0x0611, 4, 0}, {0x0631, 4, 0}, {0x0671, 4, 0}, {0x0639, 4, 0}, {0x0619, 4, 0},
    {0x1201, 4, 0}, {0x1301, 4, 0}, {0x0401, 0, 0}, {0x0501, 0, 0}, {0x0509, 0, 0},
    {0x0519, 0, 0}, {0x0511, 0, 0}, {0x0101, 8, 0}, {0x0109, 8, 0}, {0x1501, 4, 0},
    {0x1519, 4, 0}, {0x1509, 4, 0}, {0x1599, 4, 0}, {0x1589, 4, 0}, {0x0000, 0, 0},
};

const CacheSupportRow mvxCpuCacheSupport[] = {
    {0x9990, 0, 0}, {0x5000, 0, 0}, {0x9016, 4, 0}, {0x9017, 4, 0}, {0x9042, 4, 0},
    {0x9043, 4, 0}, {0x9046, 4, 0}, {0x9047, 4, 0}, {0x999A, 2, 0}, {0x0000, 0, 0},
};

namespace {

// A processor's status is written with the condition constants.
static_assert(records::Code<uint8_t>(CpuRecord_desc, "cpuStatus", "working") == kConditionOk &&
              records::Code<uint8_t>(CpuRecord_desc, "cpuStatus", "failed") == kConditionFailed);

constexpr char kSitSupportedLine[] = "### SIT table information supported ####";

// ZTHCPF numbers processors 0 to 7.
constexpr int32_t kFlaggedProcessors = 8;

// Entry 6 of the system information table, as kept in mvxSystemInfo.
constexpr uint32_t kEntry6Flags = 2;
constexpr uint8_t kEntry6FirstLevel = 0x02;
constexpr uint8_t kEntry6FirstLevelSize = 0x01;
constexpr uint32_t kEntry6FirstLevelSizeByte = 3;  // units of 16 KB
constexpr uint32_t kEntry6FirstLevelDetail = 4;
constexpr uint32_t kEntry6SecondLevelFlags = 10;   // a nibble per processor
constexpr uint8_t kNibblePresent = 0x1;
constexpr uint8_t kNibbleSizeGiven = 0x2;
constexpr uint32_t kEntry6SecondLevelWords = 13;   // low byte size (64 KB), high byte detail
constexpr uint32_t kEntry6FullLength = 21;
constexpr uint32_t kEntry6Processors = 4;
constexpr uint32_t kFirstLevelUnitKB = 16;
constexpr uint32_t kSecondLevelUnitKB = 64;
constexpr uint32_t kTableUnitKB = 64;

// Stores one record at the next position of gCache_tbl, never more than the
// reader makes at most (the end mark stays in place).
Status AppendCache(size_t* count, const CacheRecord& record) {
  if (*count >= kCacheRecordsMost) return kOk;
  CacheRecord* block = nullptr;
  const Status allocated = AllocateHeapMemory(sizeof(CacheRecord), &block);
  if (allocated != kOk) return allocated;
  std::memcpy(block, &record, sizeof record);
  gCache_tbl[(*count)++] = block;
  return kOk;
}

CacheRecord MakeCache(int32_t unitIndex, uint8_t type, uint32_t sizeKB, uint32_t detail) {
  CacheRecord record{};
  record.cacheCpuUnitIndex = unitIndex;
  record.cacheType = type;
  record.cacheSizeKB = sizeKB;
  record.cacheDetail = detail;
  record.cacheStatus = kCacheStatusCollected;
  return record;
}

// The size code of a product in a built-in table; false when not listed.
bool FindSizeCode(const CacheSupportRow* table, uint16_t product, uint8_t* code) {
  for (const CacheSupportRow* row = table; row->product != 0; ++row) {
    if (row->product == product) {
      *code = row->sizeCode;
      return true;
    }
  }
  return false;
}

// The caches entry 6 describes, for the first four processors.
Status CachesFromEntry6(uint32_t entryLength) {
  const uint8_t* entry = mvxSystemInfo + kSysInfoCacheMemoryAt;
  const bool secondLevel = entryLength == kEntry6FullLength;
  size_t count = 0;
  for (uint32_t c = 0; c < kCpuTableRoom && gCpu_tbl[c] != nullptr; ++c) {
    if (c == kEntry6Processors) {
      MvxMgmtReportError(evt::kTooManyProcessors, nullptr, 0);
      return kOk;
    }
    const int32_t unit = gCpu_tbl[c]->unitIndex;

    if ((entry[kEntry6Flags] & kEntry6FirstLevel) != 0) {
      const bool sized = (entry[kEntry6Flags] & kEntry6FirstLevelSize) != 0;
      const Status status = AppendCache(
          &count, MakeCache(unit, kCacheFirstLevel,
                            sized ? entry[kEntry6FirstLevelSizeByte] * kFirstLevelUnitKB : 0,
                            sized ? entry[kEntry6FirstLevelDetail] : 0));
      if (status != kOk) return status;
    }

    if (secondLevel) {
      const uint8_t flags = entry[kEntry6SecondLevelFlags + c / 2];
      const uint8_t nibble = (unit & 1) == 0 ? flags & 0x0F : flags >> 4;
      if ((nibble & kNibblePresent) != 0) {
        const bool sized = (nibble & kNibbleSizeGiven) != 0;
        const uint8_t size = entry[kEntry6SecondLevelWords + 2 * c];
        const uint8_t detail = entry[kEntry6SecondLevelWords + 2 * c + 1];
        const Status status =
            AppendCache(&count, MakeCache(unit, kCacheSecondLevel, sized ? size * kSecondLevelUnitKB : 0,
                                          sized ? detail : 0));
        if (status != kOk) return status;
      }
    }
  }
  return kOk;
}

// Without entry 6: the system board's cache size, or the processor board's
// when its product is listed. A processor's board is the slot record whose
// slot number is the processor's number.
Status CachesFromTables() {
  if (eisaSlotTable[0] == nullptr) return kOk;
  uint8_t systemCode = 0;
  if (!FindSizeCode(mvxSystemCacheSupport, SystemBoardProduct(), &systemCode)) return kOk;
  const uint32_t systemSizeKB = systemCode * kTableUnitKB;

  size_t count = 0;
  for (uint32_t c = 0; c < kCpuTableRoom && gCpu_tbl[c] != nullptr; ++c) {
    const int32_t unit = gCpu_tbl[c]->unitIndex;
    for (uint32_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s) {
      const SlotRecord& slot = *eisaSlotTable[s];
      if (unit < 0 || slot.slotNumber != static_cast<uint32_t>(unit)) continue;
      uint8_t code = 0;
      const uint32_t sizeKB =
          FindSizeCode(mvxCpuCacheSupport, BoardProduct(slot), &code) ? code * kTableUnitKB : systemSizeKB;
      if (sizeKB == 0) continue;
      const Status status = AppendCache(&count, MakeCache(unit, kCacheFirstLevel, sizeKB, 0));
      if (status != kOk) return status;
    }
  }
  return kOk;
}

}  // namespace

Status ReadMorvexProcessorStatus() {
  uint8_t failed[kEvFailedProcessorsRoom] = {};
  uint32_t length = sizeof failed;
  const Status read = getEvVariable(hdev_hlth, kEvFailedProcessors, failed, &length);
  if (read != kOk) return read;
  for (uint32_t c = 0; c < kCpuTableRoom && gCpu_tbl[c] != nullptr; ++c) {
    const int32_t unit = gCpu_tbl[c]->unitIndex;
    const bool marked = unit >= 0 && unit < kFlaggedProcessors && ((failed[0] >> unit) & 1) != 0;
    gCpu_tbl[c]->cpuStatus = marked ? kConditionFailed : kConditionOk;
  }
  return kOk;
}

void ReadMorvexCacheInfo() {
  // A collection that stopped early may have left records behind; entry 6
  // replaces what an earlier collection kept.
  for (CacheRecord*& record : gCache_tbl) {
    if (record != nullptr) plat::HeapRelease(record);
    record = nullptr;
  }
  std::memset(mvxSystemInfo + kSysInfoCacheMemoryAt, 0, kSysInfoCacheMemorySize);
  if (gCpu_tbl[0] == nullptr) return;

  uint32_t length = kSysInfoCacheMemorySize;
  if (ReturnMorvexSystemInfo(kSysInfoCacheMemory, mvxSystemInfo + kSysInfoCacheMemoryAt, &length) == kOk) {
    std::puts(kSitSupportedLine);
    CachesFromEntry6(length);
  } else {
    CachesFromTables();
  }
}

void ReadStandardEquipmentCondition() {
  const auto bad = [](uint8_t condition) {
    return condition == kConditionDegraded || condition == kConditionFailed;
  };
  gConditionStdEq = kConditionOk;
  for (uint32_t c = 0; c < kCpuTableRoom && gCpu_tbl[c] != nullptr; ++c)
    if (bad(gCpu_tbl[c]->cpuStatus)) gConditionStdEq = kConditionDegraded;
  for (uint32_t c = 0; c < kCacheTableRoom && gCache_tbl[c] != nullptr; ++c)
    if (bad(gCache_tbl[c]->cacheStatus)) gConditionStdEq = kConditionDegraded;
}

}  // namespace mvx
