// Health initialisation: the driver's health information, the support flags
// and the health objects brought up in their order.
#include "health/health.h"

#include <cstring>

#include "health/asr.h"
#include "health/corrmem.h"
#include "health/criterr.h"
#include "health/csm.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/mibstats.h"
#include "health/postmsg.h"
#include "health/support_flags.h"
#include "health/syndrome.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"

namespace mvx {

std::atomic<uint32_t> CorrMemSupport{0};
MVX_LOAD_STATE(CorrMemSupport);
std::atomic<uint32_t> CritErrSupport{0};
MVX_LOAD_STATE(CritErrSupport);
std::atomic<uint32_t> AsrSupport{0};
MVX_LOAD_STATE(AsrSupport);
std::atomic<uint32_t> isEisa{0};
MVX_LOAD_STATE(isEisa);
std::atomic<uint32_t> CsmSupport{0};
MVX_LOAD_STATE(CsmSupport);
std::atomic<uint32_t> FtpsSupport{0};
MVX_LOAD_STATE(FtpsSupport);

namespace {

inline constexpr uint32_t kSupportCorrMem = 0x01;
inline constexpr uint32_t kSupportCritErr = 0x02;
inline constexpr uint32_t kSupportAsr = 0x08;
inline constexpr uint32_t kSupportEisa = 0x10;
inline constexpr uint32_t kSupportCsm = 0x20;
inline constexpr uint32_t kSupportFtps = 0x80;

void SetSupportFlags(uint32_t flags) {
  CorrMemSupport.store(flags & kSupportCorrMem);
  CritErrSupport.store(flags & kSupportCritErr);
  AsrSupport.store(flags & kSupportAsr);
  isEisa.store((flags & kSupportEisa) != 0 ? 1 : 0);
  CsmSupport.store(flags & kSupportCsm);
  FtpsSupport.store(flags & kSupportFtps);
}

}  // namespace

Status init_health() {
  uint8_t info[kHealthInfoSize] = {};
  if (!plat::NtSuccess(
          plat::DeviceControl(hdev_hlth, HLTH_GET_INFO, nullptr, 0, info, sizeof info)))
    return kFailed;

  uint32_t flags = 0;
  std::memcpy(&flags, info + kInfoSupportFlags, sizeof flags);
  SetSupportFlags(flags);

  if (isEisa.load() == 0) {
    MvxMgmtReportError(evt::kNoEisaConfiguration, nullptr, 0);
    return kFailed;
  }
  Status status = init_eisabuff();
  if (status != kOk) return status;

  // The software revision record; its status is the result on a machine
  // without a critical error log, where nothing more is brought up.
  const Status revisions = initModTable(info);
  if (CritErrSupport.load() == 0) return revisions;

  SetMachineType();
  // The Corvina bank map is probed here, once, before any memory location is
  // decoded: the corrected memory log comes up first and decodes the
  // locations of its entries at once.
  if (isCorvina != 0) ProbeCorvinaBankMap();

  // The health objects in their order; the first failure ends the sequence.
  if ((status = init_CorrMem()) != kOk) return status;
  if ((status = init_CritErr()) != kOk) return status;
  if ((status = initPostMessage()) != kOk) return status;
  if ((status = init_asr()) != kOk) return status;
  if ((status = init_csm(info)) != kOk) return status;
  if ((status = init_sysutil()) != kOk) return status;
  if ((status = init_ftps(info)) != kOk) return status;
  // Last: it reads the LastCriticalErr and Cpr records written before it.
  return updateMibStats();
}

}  // namespace mvx
