// POST messages: the PostMsg records and the POST fields of LastCriticalErr
// from ZTHPMS at start, and their clear by SET 652.
#include "health/postmsg.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "health/agent_state.h"
#include "health/criterr.h"
#include "health/hutils.h"
#include "health/mibstats.h"
#include "health/recordlock.h"
#include "health/records/health.h"
#include "health/records/lastcrit.h"
#include "health/set_table.h"
#include "hlthif/hlthioctl.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/device.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {
namespace {

static_assert(sizeof(LastCriticalErrRecord::postBytes) == kPostMirrorSize);

Status ReadSummary(LastCriticalErrRecord* summary) {
  return ReadStoredRecord(kRowHealthComponent, AgentValueName(kRowHealthComponent), summary,
                          sizeof *summary);
}

// One record through the PostMsg key the caller holds open.
Status WritePostRecord(plat::RegKey key, uint32_t position, uint8_t code) {
  PostMsgRecord record;
  std::memset(&record, 0, sizeof record);
  record.position = static_cast<uint8_t>(position);
  record.code = code;
  char name[32];
  InstanceValueName(AgentValueName(kRowPostMsg), position, name, sizeof name);
  return plat::RegistrySetValue(key, name, plat::kRegBinary,
                                reinterpret_cast<const uint8_t*>(&record), sizeof record);
}

bool MirrorIsEmpty(const LastCriticalErrRecord& summary) {
  return std::all_of(summary.postBytes.begin(), summary.postBytes.end(),
                     [](uint8_t b) { return b == 0; });
}

}  // namespace

Status initPostMessage() {
  // The key is made first and its records are written through it.
  HeldKey key;
  Status status = Create_storekey(hkey_base, KeyPath(kRowPostMsg), &key);
  if (status != kOk) return status;

  // The variable is read and the summary rewritten under one hold of the
  // lock, as SET 652 clears the variable and the summary: a clear that a
  // host's other thread sends during start-up lands wholly before the read
  // or wholly after the write, never between them, where the summary would
  // keep messages the firmware no longer has. The read completes at once.
  // It offers one byte more than the variable's room: a reply that hands
  // back no bytes leaves the length at what was offered, which no read
  // within the room gives, and such a variable is as unreadable as a longer
  // one.
  const RecordLock hold(RecordLockId::LastCriticalErr);
  if (!hold.held()) return kFailed;
  uint8_t messages[kPostMessageRoom + 1] = {};
  uint32_t length = sizeof messages;
  const bool readable = getEvVariable(hdev_hlth, kEvPostMessages, messages, &length) == kOk &&
                        length <= kPostMessageRoom;

  LastCriticalErrRecord summary;
  status = ReadSummary(&summary);
  if (status != kOk) return status;

  summary.postBytes.fill(0);
  if (!readable) {
    summary.postStatus = kPostUnreadable;
  } else {
    std::memcpy(summary.postBytes.data(), messages, std::min(length, kPostMirrorSize));
    summary.postStatus = kPostNone;
    for (uint32_t i = 0; i < length; ++i) {
      if (messages[i] == 0) continue;
      summary.postStatus = kPostPresent;
      status = WritePostRecord(key.get(), i, messages[i]);
      if (status != kOk) return status;
    }
    if (summary.postStatus == kPostPresent) MarkHealth(mibHealthStatusMapDegraded, kHealthPost, true);
  }
  return WriteLastCriticalErr(hkey_base, summary);
}

// The handler takes only the empty text the SET table declares.
static_assert(SetTypeOf(kSetPostClear).rule == SetRule::Text &&
              SetTypeOf(kSetPostClear).longest == 0);

Status setPsm(uint32_t /*type*/, const SetValue* value) {
  if (value == nullptr || value->valueType != kAsnOctetString || value->octetLength != 0)
    return kFailed;

  LastCriticalErrRecord summary;
  Status status = ReadSummary(&summary);
  if (status != kOk) return status;
  if (MirrorIsEmpty(summary)) return kOk;

  HeldDevice device;
  if (!plat::NtSuccess(OpenDevice(kHealthDeviceName, device.put()))) return kFailed;

  // The variable is cleared and the summary read again and rewritten under
  // one hold of its lock: the poll thread may have rewritten its own fields
  // since the first read, and a start-up reads the variable and writes the
  // summary under the same lock. The variable write completes at once.
  {
    const RecordLock hold(RecordLockId::LastCriticalErr);
    if (!hold.held()) return kFailed;
    const uint8_t cleared[kPostMirrorSize] = {};
    const uint32_t clearedLength = sizeof cleared;
    status = setEvVariable(device.get(), kEvPostMessages, cleared, &clearedLength);
    if (status != kOk) return status;
    status = ReadSummary(&summary);
    if (status != kOk) return status;
    summary.postBytes.fill(0);
    summary.postStatus = kPostNone;
    status = WriteLastCriticalErr(hkey_base, summary);
    if (status != kOk) return status;
  }

  status = plat::RegistryDeleteTree(hkey_base, KeyPath(kRowPostMsg));
  if (status != kOk) return status;
  status = Create_keyval(hkey_base, KeyPath(kRowPostMsg), nullptr, plat::kRegNone, nullptr, 0);
  if (status != kOk) return status;

  if (plat::DeviceControl(device.get(), HLTH_WAKE, nullptr, 0, nullptr, 0) != 0) {
    MvxMgmtReportError(evt::kSetDriverRequestFailed, nullptr, HLTH_WAKE);
    return kFailed;
  }
  return kOk;
}

}  // namespace mvx
