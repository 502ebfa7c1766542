// Load-time state of the agent's module-level globals.
//
// The agent keeps its state in module-level globals that start at the values
// of the library image. MVX_LOAD_STATE(name) after a global's definition
// records that value, so that tests can put every global back to it in one
// call (a library "as freshly loaded") without a second copy of any initial
// value.
#pragma once

#include <atomic>
#include <cstring>
#include <type_traits>

namespace mvx {

class LoadState {
 public:
  using Restore = void (*)(void* variable, const void* snapshot);

  LoadState(void* variable, const void* snapshot, Restore restore);
  LoadState(const LoadState&) = delete;
  LoadState& operator=(const LoadState&) = delete;

  // Puts every registered global back to its load-time value. Tests only; no
  // agent thread may be running.
  static void ResetAll();

 private:
  void* variable_;
  const void* snapshot_;
  Restore restore_;
  LoadState* next_;
};

namespace detail {

template <class T>
struct Snapshot {
  static_assert(std::is_trivially_copyable_v<T>, "load state must be trivially copyable");
  explicit Snapshot(const T& v) { std::memcpy(bytes, &v, sizeof(T)); }
  static void Restore(void* variable, const void* snapshot) {
    std::memcpy(variable, static_cast<const Snapshot*>(snapshot)->bytes, sizeof(T));
  }
  unsigned char bytes[sizeof(T)];
};

template <class U>
struct Snapshot<std::atomic<U>> {
  explicit Snapshot(const std::atomic<U>& v) : value(v.load()) {}
  static void Restore(void* variable, const void* snapshot) {
    static_cast<std::atomic<U>*>(variable)->store(static_cast<const Snapshot*>(snapshot)->value);
  }
  U value;
};

}  // namespace detail
}  // namespace mvx

#define MVX_LOAD_STATE_CAT2(a, b) a##b
#define MVX_LOAD_STATE_CAT(a, b) MVX_LOAD_STATE_CAT2(a, b)

// Place right after the definition of a namespace-scope global.
#define MVX_LOAD_STATE(name)                                                          \
  static const ::mvx::detail::Snapshot<std::remove_cvref_t<decltype(name)>>           \
      MVX_LOAD_STATE_CAT(name##_snapshot_, __LINE__){name};                           \
  static const ::mvx::LoadState MVX_LOAD_STATE_CAT(name##_loadstate_, __LINE__){     \
      const_cast<void*>(static_cast<const volatile void*>(&name)),                    \
      &MVX_LOAD_STATE_CAT(name##_snapshot_, __LINE__),                                \
      &::mvx::detail::Snapshot<std::remove_cvref_t<decltype(name)>>::Restore}
