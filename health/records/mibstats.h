// The 5-byte health condition record: "MibStats" under Morvex\System,
// Morvex\Std_Equip and Morvex\Health.
#pragma once

#include <cstdint>

#include "health/records/layout.h"

namespace mvx {

// Condition values of the records.
inline constexpr uint8_t kConditionOther = 1;
inline constexpr uint8_t kConditionOk = 2;
inline constexpr uint8_t kConditionDegraded = 3;
inline constexpr uint8_t kConditionFailed = 4;

// clang-format off
#define MVX_MIBSTATS_FIELDS(X, R)                                                  \
  X(R, condition, COND, 0, 1, "1 other, 2 ok, 3 degraded, 4 failed")              \
  X(R, reserved,  U32,  1, 4, "always 0")
// clang-format on
MVX_RECORD(MibStatsRecord, "MibStats", 5, MVX_MIBSTATS_FIELDS);

}  // namespace mvx
