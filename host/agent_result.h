// What the agent's results mean, as the host prints them beside the number
// ("result 2 (refused)"): the results of SubServiceControl and of
// SubServiceSetData (health/subservice.h).
#pragma once

#include <cstdint>

#include "health/subservice.h"

namespace mvxhost {

// The word of a SubServiceControl result; null for a result that is an event
// code (the host names its code instead) or has no word.
inline const char* ControlResultWord(int32_t result) {
  if (result == 0) return "done";
  if (result == -1) return "start-up failed";
  return nullptr;
}

// The word of a SubServiceSetData result; null for any other value.
inline const char* SetResultWord(uint32_t result) {
  switch (result) {
    case mvx::kSetDone: return "done";
    case mvx::kSetNoSuchType: return "no such object type";
    case mvx::kSetRefused: return "refused";
    case mvx::kSetStopped: return "agent stopped";
    default: return nullptr;
  }
}

}  // namespace mvxhost
