// Cpr: the automatic server recovery (ASR) settings and condition.
#pragma once

#include "health/records/layout.h"

namespace mvx {

// clang-format off
#define MVX_CPR_FIELDS(X, R)                                                              \
  X(R, asrStatus,    U8,     0,  1, "ASR status",                                         \
    CLOSED, {2, "no ASR configuration"}, {3, "ASR disabled"}, {4, "ASR enabled"})         \
  X(R, cprData0,     U32,    1,  4, "ASR configuration byte 0")                           \
  X(R, cprData1,     U32,    5,  4, "ASR configuration byte 1")                           \
  X(R, cprData2,     U32,    9,  4, "ASR configuration byte 2")                           \
  X(R, cprData45,    U32,   13,  4, "ASR configuration bytes 4-5")                        \
  X(R, marker17,     U8,    17,  1, "always 1")                                           \
  X(R, rstState,     U8,    18,  1, "reset state",                                        \
    CLOSED, {1, "unavailable"}, {2, "off"}, {3, "on"}, {4, "cleared"})                    \
  X(R, bosState,     U8,    19,  1, "boot OS state",                                      \
    CLOSED, {1, "unavailable"}, {2, "setting 0"}, {3, "setting 1"}, {4, "setting 2"})     \
  X(R, resetLimit,   U8,    20,  1, "reset limit",                                        \
    OPEN, {0, "none"})                                                                    \
  X(R, resetCount,   I32,   21,  4, "reset count")                                        \
  X(R, pgnState,     U32,   25,  4, "pager switch",                                       \
    CLOSED, {1, "unavailable"}, {2, "off"}, {3, "on"})                                    \
  X(R, pnmText,      TEXT,  29, 64, "pager number")                                       \
  X(R, comPort,      U32,   93,  4, "serial port",                                        \
    OPEN, {0, "unknown"})                                                                 \
  X(R, baudRate,     U32,   97,  4, "baud rate",                                          \
    OPEN, {0, "unknown"})                                                                 \
  X(R, msgDigits,    TEXT, 101, 10, "pager message digits")                               \
  X(R, marker111,    U8,   111,  1, "always 1")                                           \
  X(R, asrCondition, U32,  112,  4, "ASR condition",                                      \
    CLOSED, {1, "no ASR configuration"}, {2, "ok"}, {3, "degraded"}, {4, "failed"})       \
  X(R, disState,     U32,  116,  4, "dial-in switch",                                     \
    CLOSED, {1, "unavailable"}, {2, "off"}, {3, "on"})                                    \
  X(R, dosState,     U32,  120,  4, "dial-out switch",                                    \
    CLOSED, {1, "unavailable"}, {2, "off"}, {3, "on"})                                    \
  X(R, donText,      TEXT, 124, 64, "dial-out number")                                    \
  X(R, netState,     U8,   188,  1, "network switch",                                     \
    CLOSED, {1, "unavailable"}, {2, "off"}, {3, "on"})
// clang-format on
MVX_RECORD(CprRecord, "Cpr", 189, MVX_CPR_FIELDS);

}  // namespace mvx
