// Automatic server recovery (ASR): the Cpr record that start-up builds from
// the system board's ASR configuration function and the firmware variables
// holding the ASR settings. The SET handlers that change the settings
// (health/set.h) keep the variables and the record in step.
#pragma once

#include <cstdint>

#include "health/nvram.h"
#include "health/records/cpr.h"
#include "health/records/mibstats.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// The firmware variables of the ASR settings (the ASR switch itself is the
// driver's, kEvAsrStatus of hlthif/hlthioctl.h).
inline constexpr char kEvNetwork[] = "ZTHNET";        // network switch
inline constexpr char kEvResetState[] = "ZTHRST";     // "0", "1", "4" cleared
inline constexpr char kEvBootOs[] = "ZTHBOS";         // "0", "1", "2"
inline constexpr char kEvResetLimit[] = "ZTHRLM";     // decimal
inline constexpr char kEvResetCount[] = "ZTHRCN";     // decimal
inline constexpr char kEvPagerNumber[] = "ZTHPNM";    // text
inline constexpr char kEvPager[] = "ZTHPGN";          // pager switch
inline constexpr char kEvComPort[] = "ZTHCOM";        // decimal, 0 for the first port
inline constexpr char kEvBaudRate[] = "ZTHBPS";       // "0" to "4"
inline constexpr char kEvMessageDigits[] = "ZTHMSG";  // text
inline constexpr char kEvDialIn[] = "ZTHDIS";         // dial-in switch
inline constexpr char kEvDialOut[] = "ZTHDOS";        // dial-out switch
inline constexpr char kEvDialOutNumber[] = "ZTHDON";  // text

// The room each text variable is read with. The pager and dial-out numbers
// are read with the longest text their SET accepts, so that every accepted
// number reads back at the next start, and fit their fields with the
// terminating zero; the message digits may fill their whole field.
inline constexpr uint32_t kPagerNumberRoom = 60;
inline constexpr uint32_t kDialOutNumberRoom = 40;
inline constexpr uint32_t kMessageDigitsRoom = 10;
// A decimal variable is read into a zeroed buffer of this many bytes.
inline constexpr uint32_t kDecimalVariableRoom = 64;
static_assert(kPagerNumberRoom < sizeof(CprRecord::pnmText));
static_assert(kDialOutNumberRoom < sizeof(CprRecord::donText));
static_assert(kMessageDigitsRoom <= sizeof(CprRecord::msgDigits));

// asrStatus values.
inline constexpr uint8_t kAsrNoConfiguration =
    records::Code<uint8_t>(CprRecord_desc, "asrStatus", "no ASR configuration");
inline constexpr uint8_t kAsrDisabled =
    records::Code<uint8_t>(CprRecord_desc, "asrStatus", "ASR disabled");
inline constexpr uint8_t kAsrEnabled =
    records::Code<uint8_t>(CprRecord_desc, "asrStatus", "ASR enabled");

// States of the switches (pgnState, disState, dosState, netState) and of
// rstState and bosState: unavailable (the variable was unreadable at start),
// off ("0"), on ("1"); rstState's fourth state is a reset that was cleared,
// bosState's the variable's "2".
inline constexpr uint32_t kAsrUnavailable =
    records::Code<uint32_t>(CprRecord_desc, "pgnState", "unavailable");
inline constexpr uint32_t kAsrOff = records::Code<uint32_t>(CprRecord_desc, "pgnState", "off");
inline constexpr uint32_t kAsrOn = records::Code<uint32_t>(CprRecord_desc, "pgnState", "on");
inline constexpr uint32_t kAsrResetCleared =
    records::Code<uint32_t>(CprRecord_desc, "rstState", "cleared");
inline constexpr uint32_t kAsrBootOsThird =
    records::Code<uint32_t>(CprRecord_desc, "bosState", "setting 2");

// Every switch of the record codes its states as the pager switch does; the
// boot OS state's settings 0 and 1 are off and on.
static_assert([] {
  for (const char* field : {"rstState", "bosState", "disState", "dosState", "netState"})
    if (records::Code<uint32_t>(CprRecord_desc, field, "unavailable") != kAsrUnavailable) return false;
  for (const char* field : {"rstState", "disState", "dosState", "netState"})
    if (records::Code<uint32_t>(CprRecord_desc, field, "off") != kAsrOff ||
        records::Code<uint32_t>(CprRecord_desc, field, "on") != kAsrOn)
      return false;
  return records::Code<uint32_t>(CprRecord_desc, "bosState", "setting 0") == kAsrOff &&
         records::Code<uint32_t>(CprRecord_desc, "bosState", "setting 1") == kAsrOn;
}());
// asrCondition: the conditions, with "other" meaning no ASR configuration.
static_assert(records::Code<uint8_t>(CprRecord_desc, "asrCondition", "no ASR configuration") ==
                  kConditionOther &&
              records::Code<uint8_t>(CprRecord_desc, "asrCondition", "ok") == kConditionOk &&
              records::Code<uint8_t>(CprRecord_desc, "asrCondition", "degraded") == kConditionDegraded &&
              records::Code<uint8_t>(CprRecord_desc, "asrCondition", "failed") == kConditionFailed);

// Where the ASR configuration function's information (a 320-byte EISA
// function entry) holds its free-form data bytes 0 to 2 and the 16-bit number
// of bytes 4 and 5 (byte 4 low).
inline constexpr uint32_t kCprData0 = kFnFreeFormData + 0;
inline constexpr uint32_t kCprData1 = kFnFreeFormData + 1;
inline constexpr uint32_t kCprData2 = kFnFreeFormData + 2;
inline constexpr uint32_t kCprData45 = kFnFreeFormData + 4;
// The type string that marks the ASR configuration function, compared on
// its length.
inline constexpr char kCprFunctionType[] = "OTH,CPR";

// Builds the Cpr record from slot 0's ASR configuration function and the
// variables (read through hdev_hlth), marks the ASR bit of the health status
// maps from its condition, and writes it. Returns the status of the write.
Status init_asr();

}  // namespace mvx
