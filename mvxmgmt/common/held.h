// Owners of keys and heap blocks that the poll thread's ledger can see.
//
// A thread ended by force runs none of its destructors: every key and heap
// block its owners held at that moment would stay open for the life of the
// process. On the thread that records (the poll thread), each owner below
// enters itself in a ledger when it is made and leaves it when it is
// destroyed, after it has given its value back. The stop sequence, once it
// has ended that thread by force and seen it ended, resets every owner still
// in the ledger; the thread's stack, where those owners live, is never freed
// by a forced end, so they are still there to be reset. On every other
// thread, and on every normal path, the owner alone gives its value back.
#pragma once

#include <utility>

#include "platform/raii.h"

namespace mvx {

// From here on, owners made on the calling thread are entered in the ledger.
// Called first thing by the poll thread.
void LedgerRecordOnThisThread();

// Gives back what every owner still in the ledger holds and empties it. Only
// for a recording thread that was ended by force and has been waited for:
// nothing of it runs any more. A thread that returned left the ledger empty.
void LedgerReclaim();

// The number of owners in the ledger (for tests).
unsigned LedgerCount();

namespace detail {
// Enters an owner with the function that gives its value back; false when
// the calling thread does not record or the ledger is full (the owner then
// is only its own keeper).
bool LedgerEnter(void* owner, void (*giveBack)(void* owner));
void LedgerLeave(void* owner);
}  // namespace detail

// One of the platform's owners (plat::Unique, plat::UniqueHeap), entered in
// the ledger for as long as it lives.
template <class Owner>
class Held : public Owner {
 public:
  Held() { Enter(); }
  template <class Value>
  explicit Held(Value value) : Owner(value) {
    Enter();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : Owner(std::move(static_cast<Owner&>(other))) { Enter(); }
  Held& operator=(Held&& other) noexcept {
    Owner::operator=(std::move(static_cast<Owner&>(other)));
    return *this;
  }
  // Gives the value back first and leaves the ledger after: a forced end in
  // the closing call finds the owner still entered, its value still held.
  ~Held() {
    this->reset();
    if (entered_) detail::LedgerLeave(this);
  }

 private:
  void Enter() {
    entered_ = detail::LedgerEnter(this, [](void* owner) { static_cast<Held*>(owner)->reset(); });
  }
  bool entered_ = false;
};

using HeldKey = Held<plat::UniqueKey>;
using HeldHandle = Held<plat::UniqueHandle>;
using HeldDevice = Held<plat::UniqueDevice>;
using HeldEventSource = Held<plat::UniqueEventSource>;
template <class T = unsigned char>
using HeldHeap = Held<plat::UniqueHeap<T>>;

}  // namespace mvx
