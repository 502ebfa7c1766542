// Locks that serialise the read-modify-write cycles of the summary records
// written from more than one thread (the poll thread and the SET handlers on
// the host's thread), so that no writer's fields are lost.
//
// A lock is held only across the registry read and write of one record,
// never across a wait, a sleep or a driver request that can block.
#pragma once

#include <mutex>

namespace mvx {

std::mutex& LastCriticalErrLock();
std::mutex& CprLock();

}  // namespace mvx
