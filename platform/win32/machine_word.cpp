// The machine-wide word: one 32-bit word in a data section with the shared
// attribute, so that every process that maps this image (the DLL the
// backend is linked into) sees the same copy. It holds a mark in the file
// image until the first call puts the caller's initial value there; the
// system drops the section when the last process unmaps the image, and the
// next load starts again from the file image.
#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/process.h"

namespace plat {
namespace {

// Stands for "no value yet"; never a value of the word itself.
constexpr int32_t kNotYetGiven = INT32_MIN;

static_assert(std::atomic<int32_t>::is_always_lock_free,
              "the word is shared between processes: its atomics must not need a lock");

__attribute__((section(".shared"), shared)) constinit std::atomic<int32_t> gMachineWord{
    kNotYetGiven};

}  // namespace

std::atomic<int32_t>& MachineWideWord(int32_t initialValue) {
  int32_t expected = kNotYetGiven;
  gMachineWord.compare_exchange_strong(expected, initialValue);
  return gMachineWord;
}

}  // namespace plat
