// The poll thread's ledger of live owners.
#include "mvxmgmt/common/held.h"

#include <array>

namespace mvx {
namespace {

struct Entry {
  void* owner;
  void (*giveBack)(void* owner);
};

// Deeper than the owners a pass ever nests; an owner past it is not entered
// and, after a forced end, stays held as before.
constexpr unsigned kLedgerRoom = 32;

// Written only by the recording thread; read by the stop sequence only after
// that thread has ended, which the wait for its end orders before the read.
std::array<Entry, kLedgerRoom> gLedger{};
unsigned gLedgerCount = 0;

thread_local bool tRecording = false;

}  // namespace

void LedgerRecordOnThisThread() { tRecording = true; }

void LedgerReclaim() {
  // Innermost first, as the owners' destructors would have run.
  while (gLedgerCount != 0) {
    const Entry entry = gLedger[--gLedgerCount];
    entry.giveBack(entry.owner);
  }
}

unsigned LedgerCount() { return gLedgerCount; }

namespace detail {

bool LedgerEnter(void* owner, void (*giveBack)(void* owner)) {
  if (!tRecording || gLedgerCount == kLedgerRoom) return false;
  gLedger[gLedgerCount++] = {owner, giveBack};
  return true;
}

void LedgerLeave(void* owner) {
  // Owners mostly leave in the reverse order they entered; a moved-from
  // temporary may leave out of order.
  for (unsigned n = gLedgerCount; n-- != 0;) {
    if (gLedger[n].owner != owner) continue;
    for (unsigned m = n + 1; m < gLedgerCount; ++m) gLedger[m - 1] = gLedger[m];
    --gLedgerCount;
    return;
  }
}

}  // namespace detail
}  // namespace mvx
