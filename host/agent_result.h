// What the agent's results mean, as the hosts print them beside the number
// ("result 2 (refused)"): the results of SubServiceControl and of
// SubServiceSetData (health/subservice.h), and the event codes a control
// command answers with ("result 0x84350100 MVX_BAD_COMMAND").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The symbolic name of an event code, or null when the table has none.
const char* EventSymbol(uint32_t code);
// The code of a symbolic name.
std::optional<uint32_t> EventCodeOf(const std::string& symbol);
// "0x84350100".
std::string EventCodeText(uint32_t code);

// An agent result as it prints: an event code in hex with its name, as the
// events command shows codes; anything else in signed decimal, with its
// word when it has one ("2 (refused)").
std::string ResultText(int32_t result, const char* word = nullptr);

}  // namespace mvxhost
