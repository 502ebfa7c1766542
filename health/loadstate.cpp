#include "health/loadstate.h"

namespace mvx {
namespace {
// Constant-initialised, so registration during static initialisation of any
// translation unit finds it ready.
LoadState* gLoadStateHead = nullptr;
}  // namespace

LoadState::LoadState(void* variable, const void* snapshot, Restore restore)
    : variable_(variable), snapshot_(snapshot), restore_(restore), next_(gLoadStateHead) {
  gLoadStateHead = this;
}

void LoadState::ResetAll() {
  for (LoadState* s = gLoadStateHead; s != nullptr; s = s->next_) s->restore_(s->variable_, s->snapshot_);
}

}  // namespace mvx
