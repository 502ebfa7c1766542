// The summary records of the SNMP side: the machine's health condition
// (Morvex\Health "MibStats"), the fault-tolerant power supply (Ftps) and the
// software revision table; and the health status maps every health object
// marks itself in.
#pragma once

#include <atomic>
#include <cstdint>

#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/status.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

// One bit per health object that is degraded, and one per object that has
// failed. Zero at load, never reset by stop or start; each object sets and
// clears only its own bits, from any thread.
extern std::atomic<uint8_t> mibHealthStatusMapDegraded;
extern std::atomic<uint8_t> mibHealthStatusMapFailed;

// The health objects' bits in both maps.
inline constexpr uint8_t kHealthCritErr = 0x01;  // critical error log (degraded only)
inline constexpr uint8_t kHealthCorrMem = 0x02;  // corrected memory log (degraded only)
inline constexpr uint8_t kHealthAsr = 0x04;      // the Cpr record's condition
inline constexpr uint8_t kHealthThermal = 0x08;  // thermal state and fans
inline constexpr uint8_t kHealthPost = 0x10;     // POST messages (degraded only)
inline constexpr uint8_t kHealthFtps = 0x20;     // power supply (degraded only)

// Sets or clears `bit` in one map.
inline void MarkHealth(std::atomic<uint8_t>& map, uint8_t bit, bool set) {
  if (set)
    map.fetch_or(bit);
  else
    map.fetch_and(static_cast<uint8_t>(~bit));
}

// The health condition the maps stand for: 4 when any object has failed, 3
// when any is degraded, else 2.
uint8_t HealthCondition(uint8_t degraded, uint8_t failed);

// Recomputes the POST and ASR bits from the stored LastCriticalErr and Cpr
// records and writes the health condition as "MibStats" under Morvex\Health.
// 0 or the first failing registry status; a failed read leaves the stored
// condition as it was. `summaryKey` (may be null) is the poll thread's key of
// LastCriticalErr's row, kept open from pass to pass: the record is read
// through it, opened first when it is not open, and closed again after a
// failed read, so that the next step opens it afresh.
Status updateMibStats(plat::UniqueKey* summaryKey = nullptr);

// Writes the Ftps record from the support flags and the health information
// block's state word. Does not touch the maps.
Status init_ftps(const uint8_t (&info)[kHealthInfoSize]);

// Rewrites the Ftps record from one health event record and keeps the FTPS
// bit of the degraded map; writes nothing (0) where the record is not kept
// up to date (no FTPS or no thermal support).
Status update_ftps(const HealthEventRecord& record);

// The agent's own version, as the software revision table lists it (and the
// host's --version prints it).
inline constexpr uint16_t kAgentMajor = 2;
inline constexpr uint16_t kAgentMinor = 30;

// Writes the software revision table under Morvex\System: the health
// driver's version from the information block, and the agent's own.
Status initModTable(const uint8_t (&info)[kHealthInfoSize]);

// Reads a stored record of exactly `size` bytes (fewer than
// kStoredRecordRoom), value `name` of the row's key, with one query:
// ReadStoredRecord opens the key through openKey, ReadStoredRecordUnder
// under `base` (the store's root the poll thread holds open). 0, the open or
// query status, or 1 when the stored value has another size (nothing is
// copied then); a record too large for the room is refused with 87.
inline constexpr uint32_t kStoredRecordRoom = 1024;
Status ReadStoredRecord(KeyRow row, const char* name, void* record, uint32_t size);
Status ReadStoredRecordUnder(plat::RegKey base, KeyRow row, const char* name, void* record,
                             uint32_t size);

}  // namespace mvx
