// A thread's ledger of live owners.
#include "mvxmgmt/common/held.h"

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace mvx {
namespace {

// The ledgers of the threads that keep one (at most kThreads at a time: the
// poll thread and the utilisation thread), each slot with its thread's
// identifier. A slot is claimed by its thread and given up by it, or by the
// stop once that thread was ended by force and has been waited for; a thread
// looks only at the slot that holds its own identifier. Each ledger is
// written only by its own thread; another thread reads its entries only
// after that thread has ended, which the wait for the end orders first. The
// library keeps no thread-local data: a thread parked for good by a forced
// end would keep such data of a library unloaded after it.
constexpr unsigned kThreads = 2;
std::atomic<Ledger*> gCurrent[kThreads] = {};
std::atomic<uint32_t> gCurrentThread[kThreads] = {};

// The slot of thread `thread`; kThreads when none holds it.
unsigned SlotOf(uint32_t thread) {
  for (unsigned i = 0; i < kThreads; ++i)
    if (gCurrentThread[i].load() == thread) return i;
  return kThreads;
}

// The calling thread's ledger; null on a thread that keeps none.
Ledger* CallersLedger() {
  const unsigned slot = SlotOf(plat::ThreadCurrentId());
  return slot == kThreads ? nullptr : gCurrent[slot].load();
}

// Gives up `slot` when `ledger` holds it.
void Release(unsigned slot, Ledger* ledger, uint32_t thread) {
  if (slot == kThreads) return;
  if (gCurrent[slot].compare_exchange_strong(ledger, nullptr))
    gCurrentThread[slot].compare_exchange_strong(thread, 0);
}

}  // namespace

Ledger::Ledger(Ledger** published) : published_(published), thread_(plat::ThreadCurrentId()) {
  // A slot this thread's identifier still holds is a thread's of the same
  // identifier that was ended and never seen end: it is taken over.
  slot_ = SlotOf(thread_);
  for (unsigned i = 0; i < kThreads && slot_ == kThreads; ++i) {
    uint32_t none = 0;
    if (gCurrentThread[i].compare_exchange_strong(none, thread_)) slot_ = i;
  }
  if (slot_ != kThreads) gCurrent[slot_].store(this);
  std::atomic_ref<Ledger*>(*published_).store(this);
}

// Unpublishes only itself: a thread the stop could not see end may return
// after the next one has published its own.
Ledger::~Ledger() {
  Ledger* self = this;
  std::atomic_ref<Ledger*>(*published_).compare_exchange_strong(self, nullptr);
  Release(slot_, this, thread_);
}

Ledger* Ledger::Take(Ledger** published) {
  return std::atomic_ref<Ledger*>(*published).exchange(nullptr);
}

void Ledger::Reclaim() {
  // Its thread is gone: a later thread given the same identifier (Windows
  // reuses them) must not enter owners here.
  Release(slot_, this, thread_);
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
