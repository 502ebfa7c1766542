// The vendor's processor facts: which processors the firmware marked failed,
// which caches each processor has, and the standard equipment condition
// derived from both.
#pragma once

#include <cstdint>

#include "health/records/cache.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// gCache_tbl: record pointers ended by the first empty entry.
inline constexpr uint32_t kCacheTableRoom = 14;
inline constexpr uint32_t kCacheRecordsMost = 8;
extern CacheRecord* gCache_tbl[kCacheTableRoom];

// Cache types and the one status the reader gives.
inline constexpr uint8_t kCacheFirstLevel =
    records::Code<uint8_t>(CacheRecord_desc, "cacheType", "first level");
inline constexpr uint8_t kCacheSecondLevel =
    records::Code<uint8_t>(CacheRecord_desc, "cacheType", "second level");
inline constexpr uint8_t kCacheStatusCollected =
    records::Code<uint8_t>(CacheRecord_desc, "cacheStatus", "other");

// The firmware variable of failed processors: bit n marks processor n.
inline constexpr char kEvFailedProcessors[] = "ZTHCPF";
inline constexpr uint32_t kEvFailedProcessorsRoom = 1;

// One row of a built-in cache table: an EISA product number and a cache size
// code in units of 64 KB. A row of product 0 ends each table.
struct CacheSupportRow {
  uint16_t product;
  uint8_t sizeCode;
  uint8_t zero;
};
extern const CacheSupportRow mvxSystemCacheSupport[];  // system boards
extern const CacheSupportRow mvxCpuCacheSupport[];     // processor boards

// Sets every Cpu record's cpuStatus to 4 (failed) or 2 from ZTHCPF: 0, or
// the failure status of getEvVariable (cpuStatus stays as collected).
Status ReadMorvexProcessorStatus();
// gCache_tbl from system information entry 6 (kept in mvxSystemInfo bytes
// 0-20) or, without it, from the built-in tables.
void ReadMorvexCacheInfo();
// gConditionStdEq: 3 when a processor or a cache is degraded or failed,
// else 2.
void ReadStandardEquipmentCondition();

}  // namespace mvx
