// Owners of keys, handles and heap blocks that a thread's ledger can see.
//
// A thread ended by force runs none of its destructors: every key, handle and
// heap block its owners held at that moment would stay open for the life of
// the process. A thread that keeps a Ledger (the poll thread and the
// utilisation thread, two at a time at most) has each owner
// below enter itself in it when it is made and leave it when it is
// destroyed, after it has given its value back. Once the stop sequence has
// ended that thread by force and seen it ended, it resets every owner still
// in the ledger: the ledger and the owners live on the thread's stack, which
// a forced end never frees. On every other thread, and on every normal path,
// the owner alone gives its value back.
#pragma once

#include <array>
#include <utility>

#include "platform/raii.h"

namespace mvx {

// The live owners of one thread, innermost last. Made first thing on that
// thread's stack, it is that thread's ledger for as long as it lives, and is
// published through `*published` (cleared again when the thread returns),
// the only way another thread reaches it.
class Ledger {
 public:
  explicit Ledger(Ledger** published);
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  ~Ledger();

  // Gives back what every owner still entered holds and empties the ledger.
  // Only once its thread was ended by force and has been waited for: nothing
  // of it runs any more. A thread that returned took its ledger with it.
  void Reclaim();
  unsigned Count() const { return count_; }

  // The ledger published through `*published`, which is cleared; null when
  // none is.
  static Ledger* Take(Ledger** published);

  // Enters an owner with the function that gives its value back; false when
  // the calling thread keeps no ledger or its ledger is full (the owner then
  // is only its own keeper).
  static bool Enter(void* owner, void (*giveBack)(void* owner));
  static void Leave(void* owner);

 private:
  struct Entry {
    void* owner;
    void (*giveBack)(void* owner);
  };
  // Deeper than the owners a pass ever nests; an owner past it is not
  // entered and, after a forced end, stays held.
  static constexpr unsigned kRoom = 32;

  Ledger** published_;
  uint32_t thread_;   // the identifier of the thread it is the ledger of
  unsigned slot_ = 0;  // its place among the ledgers of running threads
  std::array<Entry, kRoom> entries_{};
  unsigned count_ = 0;
};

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
    if (entered_) Ledger::Leave(this);
  }

 private:
  void Enter() {
    entered_ = Ledger::Enter(this, [](void* owner) { static_cast<Held*>(owner)->reset(); });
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
