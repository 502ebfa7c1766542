// Thread identifiers: each thread that asks gets the next number on its
// first call, agent and controlling threads alike, never 0 and never reused.
#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace plat {
namespace {
std::atomic<uint32_t> gLastId{0};
thread_local uint32_t tId = 0;
}  // namespace

uint32_t ThreadCurrentId() {
  if (tId == 0) tId = gLastId.fetch_add(1) + 1;
  return tId;
}

}  // namespace plat
