// The 5-byte health condition record: "MibStats" under Morvex\System,
// Morvex\Std_Equip and Morvex\Health.
#pragma once

#include <cstdint>

#include "health/records/layout.h"

namespace mvx {

// Condition values of the records, the words of the COND kind.
inline constexpr uint8_t kConditionOther =
    records::WordCode<uint8_t>(records::kConditionWords, "other");
inline constexpr uint8_t kConditionOk = records::WordCode<uint8_t>(records::kConditionWords, "ok");
inline constexpr uint8_t kConditionDegraded =
    records::WordCode<uint8_t>(records::kConditionWords, "degraded");
inline constexpr uint8_t kConditionFailed =
    records::WordCode<uint8_t>(records::kConditionWords, "failed");

// clang-format off
#define MVX_MIBSTATS_FIELDS(X, R)                                    \
  X(R, condition, COND, 0, 1, "the machine's overall condition")     \
  X(R, reserved,  U32,  1, 4, "always 0")
// clang-format on
MVX_RECORD(MibStatsRecord, "MibStats", 5, MVX_MIBSTATS_FIELDS);

}  // namespace mvx
