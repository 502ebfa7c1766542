// The agent's two exports: the service control commands with start-up, the
// poll thread and the stop sequence, and the dispatch of SET requests.
#include "health/mvxhlth.h"

#include "health/agent_state.h"
#include "health/base.h"
#include "health/corrmem.h"
#include "health/criterr.h"
#include "health/csm.h"
#include "health/health.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/mibstats.h"
#include "health/morvex_board.h"
#include "health/postmsg.h"
#include "health/recordlock.h"
#include "health/set.h"
#include "health/set_table.h"
#include "health/subservice.h"
#include "health/support_flags.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace mvx {

HlthInfo gHlth_Info{};
MVX_LOAD_STATE(gHlth_Info);
uint32_t gTimeOut = 0;
MVX_LOAD_STATE(gTimeOut);
plat::RegKey hkey_base = nullptr;
MVX_LOAD_STATE(hkey_base);
std::atomic<uint32_t> gNumCorrerr{0};
MVX_LOAD_STATE(gNumCorrerr);

namespace {

inline constexpr uint32_t kStopGraceMs = 1000;

// Closes a handle of the thread-control record and forgets it.
void CloseAndClear(plat::Handle* handle) {
  if (*handle != nullptr) plat::HandleClose(*handle);
  *handle = nullptr;
}

void CloseMainDevice() {
  if (hdev_hlth != nullptr) plat::DeviceClose(hdev_hlth);
  hdev_hlth = nullptr;
}

// The worker threads' handles and events, released after a failed start-up
// and after stop so that no start leaves anything open behind it.
void ReleaseThreadControl() {
  CloseAndClear(&gHlth_Info.hlthThread);
  CloseAndClear(&gHlth_Info.csmThread);
  CloseAndClear(&gHlth_Info.gateEvent);
  CloseAndClear(&gHlth_Info.hlthStopEvent);
  CloseAndClear(&gHlth_Info.csmStopEvent);
}

// Creates the thread-control events and starts the worker threads (steps 7
// to 10 of start-up).
Status StartWorkers() {
  gHlth_Info.gateEvent = plat::SyncCreateEvent(true, true);
  if (gHlth_Info.gateEvent == nullptr) {
    MvxMgmtReportError(evt::kEventCreateFailed, nullptr, plat::LastErrorGet());
    return kFailed;
  }
  gHlth_Info.hlthStopEvent = plat::SyncCreateEvent(true, false);
  if (gHlth_Info.hlthStopEvent == nullptr) {
    MvxMgmtReportError(evt::kEventCreateFailed, nullptr, plat::LastErrorGet());
    return kFailed;
  }
  gHlth_Info.csmTimeOut = gTimeOut;
  StopFlag().store(0);

  if (CsmSupport.load() != 0) {
    gHlth_Info.csmStopEvent = plat::SyncCreateEvent(true, false);
    if (gHlth_Info.csmStopEvent == nullptr) {
      MvxMgmtReportError(evt::kEventCreateFailed, nullptr, plat::LastErrorGet());
      return kFailed;
    }
    gHlth_Info.csmThread = plat::ThreadCreate(&CsmMain, &gHlth_Info, "CsmMain");
    if (gHlth_Info.csmThread == nullptr) {
      MvxMgmtReportError(evt::kThreadCreateFailed, nullptr, plat::LastErrorGet());
      return kFailed;
    }
  }

  gHlth_Info.hlthThread = plat::ThreadCreate(&HlthMain, &gHlth_Info, "HlthMain");
  if (gHlth_Info.hlthThread == nullptr) {
    MvxMgmtReportError(evt::kThreadCreateFailed, nullptr, plat::LastErrorGet());
    return kFailed;
  }
  return kOk;
}

// Ends the worker threads: the stop flag, the wake request that completes
// the poll thread's pending wait, the stop events, the grace period, then a
// forced end of any thread still running. A thread that has already returned
// is not affected; each is waited for after its end, so that nothing it
// still waits on is released under it, and what a poll thread ended by force
// still held is given back then.
void EndWorkers() {
  StopFlag().store(1);

  plat::Handle wake = nullptr;
  if (plat::NtSuccess(OpenDevice(kHealthDeviceName, &wake)))
    plat::DeviceControl(wake, HLTH_WAKE, nullptr, 0, nullptr, 0);

  if (gHlth_Info.hlthStopEvent != nullptr) plat::SyncSetEvent(gHlth_Info.hlthStopEvent);
  if (gHlth_Info.csmStopEvent != nullptr) plat::SyncSetEvent(gHlth_Info.csmStopEvent);

  plat::SyncSleep(kStopGraceMs);

  const struct {
    plat::Handle thread;
    Ledger** ledger;
  } workers[] = {{gHlth_Info.hlthThread, &gHlth_Info.pollLedger},
                 {gHlth_Info.csmThread, &gHlth_Info.csmLedger}};
  for (const auto& worker : workers) {
    if (worker.thread == nullptr) continue;
    plat::ThreadTerminate(worker.thread, 0);
    // A wait that failed outright says nothing of the thread: it is made
    // once more before the thread is taken for one that may still run.
    uint32_t waited = plat::SyncWait(worker.thread, kStopGraceMs);
    if (waited == plat::kWaitFailed) waited = plat::SyncWait(worker.thread, kStopGraceMs);
    const bool ended = waited == plat::kWaitObject0;
    // A thread ended by force left its ledger published and its owners'
    // keys, handles and blocks held; one that returned took its ledger with
    // it. Nothing is given back while the thread might still run.
    if (!ended) continue;
    if (Ledger* const ledger = Ledger::Take(worker.ledger); ledger != nullptr) ledger->Reclaim();
  }
  if (wake != nullptr) plat::DeviceClose(wake);
}

void StopSequence() {
  EndWorkers();
  CloseMainDevice();
  ReleaseThreadControl();
}

// The gate lives only while the worker threads do; pause and continue act on
// it whenever it exists.
void SetGate(bool open) {
  if (gHlth_Info.gateEvent == nullptr) return;
  if (open)
    plat::SyncSetEvent(gHlth_Info.gateEvent);
  else
    plat::SyncResetEvent(gHlth_Info.gateEvent);
}

using SetHandlerFn = Status (*)(uint32_t type, const SetInstance* instance, const SetValue* value);

// The function of each handler of the SET table.
constexpr SetHandlerFn HandlerFunction(SetHandler handler) {
  switch (handler) {
    case SetHandler::FormFactor:
      return &setFormFactor;
    case SetHandler::Reboot:
      return [](uint32_t, const SetInstance*, const SetValue* value) { return setReboot(value); };
    case SetHandler::CritCondition:
      return &setCritCondition;
    case SetHandler::CorrCondition:
      return &setCorrCondition;
    case SetHandler::Asr:
      return [](uint32_t type, const SetInstance*, const SetValue* value) { return setAsr(type, value); };
    case SetHandler::Thermal:
      return [](uint32_t type, const SetInstance*, const SetValue* value) { return setTherm(type, value); };
    case SetHandler::PostClear:
      return [](uint32_t type, const SetInstance*, const SetValue* value) { return setPsm(type, value); };
  }
  // Every handler is named above (the switch covers the enumeration); a
  // value outside it refuses the request.
  return [](uint32_t, const SetInstance*, const SetValue*) { return kFailed; };
}

}  // namespace

std::atomic<int32_t>& SubServiceState() { return plat::MachineWideWord(kStateStopped); }

Status _init(uint32_t /*parameter*/) {
  if (!plat::NtSuccess(OpenDevice(kHealthDeviceName, &hdev_hlth))) {
    hdev_hlth = nullptr;
    MvxMgmtReportError(evt::kDriverOpenFailed, nullptr, 0);
    return kFailed;
  }
  gTimeOut = kDefaultTimeOutMs;

  Status status = kOk;
  if (!RecordLocksCreate()) {
    MvxMgmtReportError(evt::kEventCreateFailed, nullptr, plat::LastErrorGet());
    status = kFailed;
  }
  if (status == kOk && hkey_base == nullptr) {
    status = plat::RegistryOpenKey(plat::RegistryLocalMachine(), kKeySystem, plat::RegAccess::All,
                                   &hkey_base);
    if (status != kOk) {
      hkey_base = nullptr;
      MvxMgmtReportError(evt::kRegistryRootFailed, nullptr, status);
    }
  }
  if (status == kOk) {
    status = init_health();
    if (status != kOk) MvxMgmtReportError(evt::kHealthInitFailed, nullptr, 0);
  }
  if (status == kOk) {
    status = init_base_info();
    if (status != kOk) MvxMgmtReportError(evt::kInventoryFailed, nullptr, 0);
  }
  if (status == kOk) {
    if (CritErrSupport.load() == 0) {
      CloseMainDevice();
      return kOk;
    }
    status = StartWorkers();
  }
  if (status != kOk) {
    // A thread started before a later step failed must not outlive the
    // events and handles it uses.
    if (gHlth_Info.hlthThread != nullptr || gHlth_Info.csmThread != nullptr) EndWorkers();
    ReleaseThreadControl();
    CloseMainDevice();
  }
  return status;
}

uint32_t HlthMain(void* argument) {
  HlthInfo* info = static_cast<HlthInfo*>(argument);
  Ledger ledger(&info->pollLedger);
  // LastCriticalErr's key, kept open for the thread's life: each MibStats
  // step and pass reads (and writes) the record through it without opening
  // it again. Whichever needs it first opens it; a failed read or write
  // closes it for the next to open afresh.
  HeldKey summaryKey;
  for (;;) {
    HealthEventRecord record{};
    plat::SyncWait(info->gateEvent, plat::kInfinite);
    const Status mib = updateMibStats(&summaryKey);
    if (mib != kOk) MvxMgmtReportError(evt::kMibStatsFailed, nullptr, mib);

    const plat::NtStatus wait = plat::DeviceControl(hdev_hlth, HLTH_WAIT_EVENT, nullptr, 0,
                                                    &record, sizeof record);
    if (!plat::NtSuccess(wait)) {
      MvxMgmtReportError(evt::kWaitRequestFailed, nullptr, static_cast<uint32_t>(wait));
      // A driver that fails every wait would otherwise make this loop spin
      // and flood the event log; a stop still ends the pause at once.
      plat::SyncWait(info->hlthStopEvent, gTimeOut);
    } else {
      // Both logs' fields of LastCriticalErr go back in one rewrite; a failed
      // one is each step's failure.
      SummaryPass summary(&summaryKey);
      const Status corrected = wrtCorrErr(hkey_base, &summary);
      if (corrected != kOk) MvxMgmtReportError(evt::kCorrMemStepFailed, nullptr, corrected);
      if (record.corrErrCount != 0) gNumCorrerr.fetch_add(record.corrErrCount);
      const Status critical = wrtCritErr(hkey_base, record.critErrCount, &summary);
      if (critical != kOk) MvxMgmtReportError(evt::kCritErrStepFailed, nullptr, critical);
      const Status written = summary.Write();
      if (written != kOk && summary.correctedSet)
        MvxMgmtReportError(evt::kCorrMemStepFailed, nullptr, written);
      if (written != kOk && summary.criticalSet)
        MvxMgmtReportError(evt::kCritErrStepFailed, nullptr, written);
      const Status ftps = update_ftps(record);
      if (ftps != kOk) MvxMgmtReportError(evt::kFtpsStepFailed, nullptr, ftps);
      if (CsmSupport.load() != 0) {
        const Status thermal = update_csm(record);
        if (thermal != kOk) MvxMgmtReportError(evt::kThermalStepFailed, nullptr, thermal);
      }
    }

    if (std::atomic_ref<uint32_t>(info->stopFlag).load() == 1) return 0;
  }
}

}  // namespace mvx

using namespace mvx;

MVX_EXPORT int32_t SubServiceControl(uint32_t command, uint32_t parameter) {
  switch (command & 0xFFFF) {
    case kCmdStart:
      SubServiceState().store(kStateStarted);
      return _init(parameter) == kFailed ? -1 : 0;
    case kCmdContinue:
      SubServiceState().store(kStateContinued);
      SetGate(true);
      return 0;
    case kCmdPause:
      SetGate(false);
      return 0;
    case kCmdStop:
      SubServiceState().store(kStateStopped);
      if (CritErrSupport.load() != 0) StopSequence();
      return 0;
    case kCmdInterrogate:
      return 0;
    default:
      MvxMgmtReportError(evt::kBadCommand, "Bad command in SubServiceControl", command);
      return static_cast<int32_t>(evt::kBadCommand);
  }
}

MVX_EXPORT uint32_t SubServiceSetData(uint32_t type, const SetInstance* instance,
                                      const SetValue* value) {
  if (SubServiceState().load() == kStateStopped) {
    MvxMgmtReportError(evt::kSetWhileStopped, nullptr, type);
    return kSetStopped;
  }
  const SetType* entry = FindSetType(type);
  if (entry == nullptr) {
    MvxMgmtReportError(evt::kSetUnknownType, nullptr, type);
    return kSetNoSuchType;
  }
  // The value is checked against the type's rule here, once, before any
  // handler: a request without a value, or with one the type never takes,
  // is refused.
  if (value == nullptr || !ValueFitsRule(*entry, *value) ||
      HandlerFunction(entry->handler)(type, instance, value) != kOk) {
    MvxMgmtReportError(evt::kSetHandlerFailed, nullptr, type);
    return kSetRefused;
  }
  return kSetDone;
}
