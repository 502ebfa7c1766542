// Thermal state and fans (the Thermal and FanTable records, SET 638) and the
// bus utilisation sampler (the SysUtil record and the CsmMain thread). Both
// are active only when the health driver reports thermal support.
#pragma once

#include <atomic>
#include <cstdint>

#include "health/records/health.h"
#include "health/subservice.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/status.h"
#include "platform/sync.h"

namespace mvx {

// ---- thermal and fans ----------------------------------------------------------

inline constexpr uint32_t kFanCount = 8;

// The in-memory records, set at start and kept for the process. The thermal
// mode byte is shared with the SET handler: read and write it only through
// ThermalMode().
extern ThermalRecord gthermalInfo;
extern FanTableRecord gfanTable[kFanCount];
// The required-fan and processor-fan masks (bytes 17 and 19 of the health
// information block).
extern std::atomic<uint8_t> gFanReq;
extern std::atomic<uint8_t> gCpuFans;

inline std::atomic_ref<uint8_t> ThermalMode() { return std::atomic_ref<uint8_t>(gthermalInfo.thermalMode); }

// Thermal modes.
inline constexpr uint8_t kThermalModeUnsupported =
    records::Code<uint8_t>(ThermalRecord_desc, "thermalMode", "not supported");
inline constexpr uint8_t kThermalModeClear =
    records::Code<uint8_t>(ThermalRecord_desc, "thermalMode", "mode bit clear");
inline constexpr uint8_t kThermalModeSet =
    records::Code<uint8_t>(ThermalRecord_desc, "thermalMode", "mode bit set");

// Start step: the thermal mode and latched flag from ZTHCSM, the fan table
// from the health information block, the Thermal record. 0 or the first
// failing status.
Status init_csm(const uint8_t (&info)[kHealthInfoSize]);

// One poll: the fans' status and the conditions from a health event record,
// the thermal bit of the health status maps, the FanTable and Thermal
// records. 0 or the first failing registry status.
Status update_csm(const HealthEventRecord& record);

// SET 638: the wanted thermal mode (an INTEGER, 2 or 3) into ZTHCSM and the
// Thermal record. 0 done or already so, else nonzero.
Status setTherm(uint32_t type, const SetValue* value);

// ---- bus utilisation ------------------------------------------------------------

// The utilisation state kept between steps, used by one thread at a time
// (the starting thread once, then CsmMain).
inline constexpr uint32_t kSamplesPerMinute = 6;
inline constexpr uint32_t kMinutesPerHour = 60;
struct SysUtilState {
  bool started;  // the first step's actions are done
  double batch[kSamplesPerMinute];
  uint32_t batchCount;
  double history[kMinutesPerHour];  // one-minute figures of the current hour
  uint32_t minuteIndex;             // figures stored in `history`
  SysUtilRecord record;
};
extern SysUtilState gSysUtil;

// Start step: the first utilisation step on the main driver handle, or
// without thermal support a record of 0 and four times -1.
Status init_sysutil();

// One step: a sample into the batch and, every sixth sample, the figures and
// the SysUtil record. 0 or the status of the record write.
Status update_sysutil(plat::Handle device);

// One sample as a fraction; 0 when the request fails or a count is 0.
double geteisa_util(plat::Handle device);

// A fraction as the record's percentage: truncated toward zero; a figure
// below zero (counts out of proportion) is published as 0.
int32_t UtilPercent(double figure);

// The utilisation thread: one step every csmTimeOut milliseconds, or at once
// when csmStopEvent is signalled, until stopFlag is 1.
uint32_t CsmMain(void* info);

}  // namespace mvx
