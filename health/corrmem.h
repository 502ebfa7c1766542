// The corrected memory log: one CorrectedMem record per log entry with a
// text line naming the memory module where the machine family allows it, the
// corrected memory fields of LastCriticalErr, and the SET request that resets
// an entry's count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "health/records/logs.h"
#include "health/subservice.h"
#include "mvxmgmt/common/status.h"
#include "platform/registry.h"

namespace mvx {

// 1 when the driver reports corrected memory logging switched on (bit 0 of
// its state word), read again on every refresh.
extern std::atomic<uint32_t> CorrMemEnabled;

// The index the newest corrected entry had at the last refresh, and the head
// of the last snapshot that held entries (-1: none yet).
extern uint8_t corrMemIndexBase;
extern int32_t corrMemPreviousHead;

// Makes sure the CorrectedMem key exists; with corrected memory support takes
// the first refresh (reporting logging switched off), without it writes the
// "not supported" fields of LastCriticalErr.
Status init_CorrMem();

struct SummaryPass;

// One refresh of the CorrectedMem records and of the corrected memory fields
// of LastCriticalErr; `base` is the store's root. Without `pass` it
// rewrites LastCriticalErr itself; with it, it leaves its fields to the
// pass's one rewrite (SummaryPass). 0 or the first failing status.
Status wrtCorrErr(plat::RegKey base, SummaryPass* pass = nullptr);

// Builds the records of one snapshot of `slotCount` slots, newest first from
// `head`, into `records`: *recordCount records, *someCounted set when one
// has a count other than 0. Never reads past `log` nor writes past
// `records`, whatever head and slot count say.
void bld_corrmem(std::span<const uint8_t> log, std::span<CorrectedMemRecord> records,
                 uint32_t head, uint32_t* recordCount, bool* someCounted, uint32_t slotCount);

// The text line of a record, from its own count, stamp, syndrome and DDR
// words, into `text` (`room` bytes, cut to room - 1 characters).
void BuildCorrectedMemoryString(char* text, size_t room, const CorrectedMemRecord& record);

// SET 614: resets the count of the entry of the instance's index. 0 done,
// else 1 or the table read's status.
Status setCorrCondition(uint32_t type, const SetInstance* instance, const SetValue* value);

}  // namespace mvx
