// A thread's ledger of live owners.
#include "mvxmgmt/common/held.h"

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace mvx {
namespace {

// The ledger of the thread that keeps one (at most one thread at a time:
// the poll thread), and that thread's identifier. Each ledger is written only
// by its own thread; another thread reads its entries only after that thread
// has ended, which the wait for the end orders first. The library keeps no
// thread-local data: a thread parked for good by a forced end would keep
// such data of a library unloaded after it.
std::atomic<Ledger*> gCurrent{nullptr};
std::atomic<uint32_t> gCurrentThread{0};

// The calling thread's ledger; null on a thread that keeps none.
Ledger* CallersLedger() {
  Ledger* const ledger = gCurrent.load();
  return ledger != nullptr && gCurrentThread.load() == plat::ThreadCurrentId() ? ledger : nullptr;
}

}  // namespace

Ledger::Ledger(Ledger** published) : published_(published) {
  gCurrent.store(nullptr);
  gCurrentThread.store(plat::ThreadCurrentId());
  gCurrent.store(this);
  std::atomic_ref<Ledger*>(*published_).store(this);
}

// Unpublishes only itself: a thread the stop could not see end may return
// after the next one has published its own.
Ledger::~Ledger() {
  Ledger* self = this;
  std::atomic_ref<Ledger*>(*published_).compare_exchange_strong(self, nullptr);
  self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
}

Ledger* Ledger::Take(Ledger** published) {
  return std::atomic_ref<Ledger*>(*published).exchange(nullptr);
}

void Ledger::Reclaim() {
  // Its thread is gone: a later thread given the same identifier (Windows
  // reuses them) must not enter owners here.
  Ledger* self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
  // Innermost first, as the owners' destructors would have run.
  while (count_ != 0) {
    const Entry entry = entries_[--count_];
    entry.giveBack(entry.owner);
  }
}

bool Ledger::Enter(void* owner, void (*giveBack)(void* owner)) {
  Ledger* const ledger = CallersLedger();
  if (ledger == nullptr || ledger->count_ == kRoom) return false;
  ledger->entries_[ledger->count_++] = {owner, giveBack};
  return true;
}

void Ledger::Leave(void* owner) {
  Ledger* const ledger = CallersLedger();
  if (ledger == nullptr) return;
  // Owners mostly leave in the reverse order they entered; a moved-from
  // one may leave out of order.
  for (unsigned n = ledger->count_; n-- != 0;) {
    if (ledger->entries_[n].owner != owner) continue;
    for (unsigned m = n + 1; m < ledger->count_; ++m) ledger->entries_[m - 1] = ledger->entries_[m];
    --ledger->count_;
    return;
  }
}

}  // namespace mvx
