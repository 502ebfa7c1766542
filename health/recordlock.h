// Locks that serialise the read-modify-write cycles of the summary records
// written from more than one thread (the poll thread and the SET handlers on
// the host's thread), so that no writer's fields are lost.
//
// A lock is held only across the registry read and write of one record,
// never across a wait, a sleep or a driver request that can block.
//
// Each is a kernel mutex, not a C++ one. The stop sequence ends a poll thread
// that outlives its grace period where it stands, and such an end runs
// nothing more of the thread: a C++ mutex it held would stay locked for the
// life of the process, and the next start would block on it for ever. A
// kernel mutex whose owner ends is abandoned instead, and its next owner is
// told so (kWaitAbandoned), and takes it like a free one: the record it
// guards is never torn (the store replaces a value whole in one step), but it
// may lack the ended owner's change; that owner is only ever the poll thread
// ended by a stop, so the next owner is the next start-up, which rewrites
// every field of both records from its source.
#pragma once

#include "platform/sync.h"

namespace mvx {

enum class RecordLockId { LastCriticalErr, Cpr };

// Creates both locks once for the library's life, before any thread that
// takes them starts (start-up calls it first). False, with the last error
// set, when one cannot be made.
bool RecordLocksCreate();

// Holds one lock for its scope.
class RecordLock {
 public:
  explicit RecordLock(RecordLockId which);
  ~RecordLock();
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  // False when the lock could not be taken (no lock, or a failed wait): the
  // caller changes nothing.
  bool held() const { return lock_ != nullptr; }

 private:
  plat::Handle lock_ = nullptr;
};

}  // namespace mvx
