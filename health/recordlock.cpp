/*
 * Keeps one mutex handle per record in an atomic slot for the whole process; RecordLock gets it
 * through LockOf, waits on it and releases it at scope end.
 */
#include "health/recordlock.h"

#include <atomic>

#include "health/loadstate.h"

namespace mvx {
namespace {

std::atomic<plat::Handle> gLastCriticalErrLock{nullptr};
MVX_LOAD_STATE(gLastCriticalErrLock);
std::atomic<plat::Handle> gCprLock{nullptr};
MVX_LOAD_STATE(gCprLock);

std::atomic<plat::Handle>& Slot(RecordLockId which) {
  return which == RecordLockId::LastCriticalErr ? gLastCriticalErrLock : gCprLock;
}

// The lock of `which`, made on first use; a maker that loses the race to
// another closes its own.
plat::Handle LockOf(RecordLockId which) {
  std::atomic<plat::Handle>& slot = Slot(which);
  plat::Handle lock = slot.load();
  if (lock != nullptr) return lock;
  plat::Handle made = plat::SyncCreateMutex();
  if (made == nullptr) return nullptr;
  // A failed exchange loads the winner's handle into `lock`, so the final return hands every
  // racing thread the same mutex.
  if (slot.compare_exchange_strong(lock, made)) return made;
  plat::HandleClose(made);
  return lock;
}

}  // namespace

bool RecordLocksCreate() {
  // A failed creation leaves its slot null, so a later call tries again.
  return LockOf(RecordLockId::LastCriticalErr) != nullptr && LockOf(RecordLockId::Cpr) != nullptr;
}

RecordLock::RecordLock(RecordLockId which) {
  const plat::Handle lock = LockOf(which);
  if (lock == nullptr) return;
  const uint32_t waited = plat::SyncWait(lock, plat::kInfinite);
  // After any other wait result lock_ stays null, so the destructor releases nothing.
  if (waited == plat::kWaitObject0 || waited == plat::kWaitAbandoned) lock_ = lock;
}

RecordLock::~RecordLock() {
  if (lock_ != nullptr) plat::SyncReleaseMutex(lock_);
}

}  // namespace mvx
