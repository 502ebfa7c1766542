// The health objects' records: POST messages, thermal state and fans, bus
// utilisation, the fault-tolerant power supply and the software revisions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "health/records/layout.h"

namespace mvx {

// One POST message: "Post%03X" under Morvex\Health\Component\PostMsg.
// clang-format off
#define MVX_POSTMSG_FIELDS(X, R)                                           \
  X(R, position, U8,     0,   1, "position of the message byte in ZTHPMS") \
  X(R, code,     HEX8,   1,   1, "POST message code")                      \
  X(R, text,     TEXT,   2, 256, "message text (left empty)")
// clang-format on
MVX_RECORD(PostMsgRecord, "PostMsg", 258, MVX_POSTMSG_FIELDS);

// The thermal summary: "Status" under Morvex\Health\Component\Thermal.
// clang-format off
#define MVX_THERMAL_FIELDS(X, R)                                                                  \
  X(R, thermalCondition,     COND,   0,  1, "overall: the worst of the three conditions below",   \
    CLOSED, {1, "not supported"}, {2, "ok"}, {3, "degraded"}, {4, "failed"})                      \
  X(R, thermalMode,          U8,     1,  1, "the thermal mode bit of ZTHCSM",                     \
    CLOSED, {1, "not supported"}, {2, "mode bit clear"}, {3, "mode bit set"})                     \
  X(R, temperatureCondition, COND,   2,  1, "degraded while the driver reports a temperature condition", \
    CLOSED, {1, "not supported"}, {2, "ok"}, {3, "degraded"}, {4, "failed"})                      \
  X(R, fanCondition,         COND,   3,  1, "the fans as a group",                                \
    CLOSED, {1, "not supported"}, {2, "ok"}, {3, "degraded"}, {4, "failed"})                      \
  X(R, cpuFanCondition,      COND,   4,  1, "failed when a processor fan has failed",             \
    CLOSED, {1, "not supported"}, {2, "ok"}, {3, "degraded"}, {4, "failed"})                      \
  X(R, reserved,             BYTES,  5, 11, "zero")                                               \
  X(R, latchedFlag,          U8,    16,  1, "the latched bit of ZTHCSM at start",                 \
    CLOSED, {0, "not latched"}, {1, "latched at start"})
// clang-format on
MVX_RECORD(ThermalRecord, "Thermal", 17, MVX_THERMAL_FIELDS);

// One fan: "Fan%03X" under Morvex\Health\Component\Thermal\FanTable.
// clang-format off
#define MVX_FANTABLE_FIELDS(X, R)                                      \
  X(R, fanIndex,        U32,    0, 4, "fan number 0 to 7")             \
  X(R, requiredState,   SWITCH, 4, 1, "fan in the required-fan mask")  \
  X(R, secondMaskState, SWITCH, 5, 1, "fan in the second fan mask")    \
  X(R, cpuFanState,     SWITCH, 6, 1, "fan in the processor-fan mask") \
  X(R, fanStatus,       COND,   7, 1, "the fan's condition",           \
    CLOSED, {2, "ok"}, {4, "failed"})
// clang-format on
MVX_RECORD(FanTableRecord, "FanTable", 8, MVX_FANTABLE_FIELDS);

// Bus utilisation: "SysUtil" under Morvex\Health\Component\SysUtil.
// clang-format off
#define MVX_SYSUTIL_FIELDS(X, R)                                                  \
  X(R, driverCounter,     U32,  0, 4, "the driver's utilisation counter")         \
  X(R, utilOneMinute,     I32,  4, 4, "percent over the last minute",             \
    OPEN, {-1, "unknown"})                                                        \
  X(R, utilFiveMinutes,   I32,  8, 4, "percent over five minutes",                \
    OPEN, {-1, "unknown"})                                                        \
  X(R, utilThirtyMinutes, I32, 12, 4, "percent over thirty minutes",              \
    OPEN, {-1, "unknown"})                                                        \
  X(R, utilSixtyMinutes,  I32, 16, 4, "percent over the hour",                    \
    OPEN, {-1, "unknown"})
// clang-format on
MVX_RECORD(SysUtilRecord, "SysUtil", 20, MVX_SYSUTIL_FIELDS);

// The fault-tolerant power supply: "Ftps" under Morvex\Health\Component\Ftps.
// clang-format off
#define MVX_FTPS_FIELDS(X, R)                                                            \
  X(R, condition,    COND, 0, 1, "the power supply's condition",                         \
    CLOSED, {1, "not available"}, {2, "ok"}, {3, "degraded"})                            \
  X(R, supportState, U8,   1, 1, "thermal and FTPS support",                             \
    CLOSED, {2, "no thermal support"}, {3, "thermal support without FTPS"},              \
    {4, "FTPS supported"})
// clang-format on
MVX_RECORD(FtpsRecord, "Ftps", 2, MVX_FTPS_FIELDS);

// The software revision table holds ten entries of 397 bytes after a 3-byte
// header: file name (128), version text (6), zero (7), description (256).
inline constexpr uint32_t kSoftwareRevisionSlots = 10;
inline constexpr uint32_t kSoftwareRevisionEntrySize = 397;

// The software revision table: "SoftwareRevisions" under Morvex\System. The
// two entries the agent fills are spelled out; the other eight stay zero.
// clang-format off
#define MVX_SOFTWARE_REVISIONS_FIELDS(X, R)                               \
  X(R, header0,            U8,      0,    1, "1")                         \
  X(R, header1,            U8,      1,    1, "4")                         \
  X(R, entryCount,         U8,      2,    1, "entries that follow")       \
  X(R, driverFileName,     TEXT,    3,  128, "health driver file name")   \
  X(R, driverVersion,      TEXT,  131,    6, "health driver version")     \
  X(R, driverReserved,     BYTES, 137,    7, "zero")                      \
  X(R, driverDescription,  TEXT,  144,  256, "health driver description") \
  X(R, agentFileName,      TEXT,  400,  128, "agent file name")           \
  X(R, agentVersion,       TEXT,  528,    6, "agent version")             \
  X(R, agentReserved,      BYTES, 534,    7, "zero")                      \
  X(R, agentDescription,   TEXT,  541,  256, "agent description")         \
  X(R, unusedEntries,      BYTES, 797, 3176, "entries 3 to 10, zero")
// clang-format on
MVX_RECORD(SoftwareRevisionsRecord, "SoftwareRevisions", 3973, MVX_SOFTWARE_REVISIONS_FIELDS);

static_assert(offsetof(SoftwareRevisionsRecord, agentFileName) -
                      offsetof(SoftwareRevisionsRecord, driverFileName) ==
                  kSoftwareRevisionEntrySize,
              "entries follow one another");
static_assert(sizeof(SoftwareRevisionsRecord) ==
                  3 + kSoftwareRevisionSlots * kSoftwareRevisionEntrySize,
              "ten entry slots after the header");

}  // namespace mvx
