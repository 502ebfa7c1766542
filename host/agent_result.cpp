#include "host/agent_result.h"

#include <cstdio>

#include "mvxmgmt/mgmtsrvc/event_codes.h"

namespace mvxhost {

const char* EventSymbol(uint32_t code) {
  for (const mvx::evt::EventMessage& m : mvx::evt::kEventMessages)
    if (m.code == code) return m.symbol;
  return nullptr;
}

std::optional<uint32_t> EventCodeOf(const std::string& symbol) {
  for (const mvx::evt::EventMessage& m : mvx::evt::kEventMessages)
    if (symbol == m.symbol) return m.code;
  return std::nullopt;
}

std::string EventCodeText(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string ResultText(int32_t result, const char* word) {
  const uint32_t code = static_cast<uint32_t>(result);
  if (const char* symbol = EventSymbol(code)) return EventCodeText(code) + " " + symbol;
  return std::to_string(result) + (word != nullptr ? std::string(" (") + word + ")" : "");
}

}  // namespace mvxhost
