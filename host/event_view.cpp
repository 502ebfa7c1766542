#include "host/event_view.h"

#include <cstdio>

#include "host/store_view.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/eventlog.h"

namespace mvxhost {
namespace {

const mvx::evt::EventMessage* FindMessage(uint32_t code) {
  for (const mvx::evt::EventMessage& m : mvx::evt::kEventMessages)
    if (m.code == code) return &m;
  return nullptr;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string EventTypeName(uint16_t type) {
  const char* word = plat::EventTypeWordOf(type);
  return word != nullptr ? word : "type " + std::to_string(type);
}

std::string EventMessageFor(const sim::LoggedEvent& event) {
  const char* message = mvx::evt::EventMessageText(event.id);
  if (message == nullptr) return {};
  std::string out;
  for (const char* p = message; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      const size_t index = static_cast<size_t>(p[1] - '1');
      if (index < event.strings.size()) {
        out += event.strings[index];
        ++p;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

const char* EventSymbol(uint32_t code) {
  const mvx::evt::EventMessage* m = FindMessage(code);
  return m != nullptr ? m->symbol : nullptr;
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

nlohmann::ordered_json EventJson(const sim::LoggedEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::parse(sim::EventLogExportLine(event));
  const char* symbol = EventSymbol(event.id);
  out["name"] = symbol != nullptr ? symbol : "";
  out["type_name"] = EventTypeName(event.type);
  out["text"] = Latin1ToUtf8(EventMessageFor(event));
  return out;
}

std::string EventsJsonLines(const std::vector<sim::LoggedEvent>& events) {
  std::string out;
  for (const sim::LoggedEvent& e : events)
    out += JsonText(EventJson(e)) + "\n";
  return out;
}

void WriteEvents(const std::vector<sim::LoggedEvent>& events, std::ostream& out) {
  size_t number = 0;
  for (const sim::LoggedEvent& e : events) {
    const mvx::evt::EventMessage* m = FindMessage(e.id);
    out << "  #" << ++number << "  " << e.timeMs << " ms  " << (e.machine.empty() ? "local" : e.machine) << "  "
        << EventTypeName(e.type) << "  " << EventCodeText(e.id) << " " << (m != nullptr ? m->symbol : "(unknown code)")
        << "  category " << e.category << "  " << Quote(e.source) << "\n";
    if (m != nullptr) {
      out << "      " << EventMessageFor(e) << "\n";
    } else {
      for (const std::string& s : e.strings) out << "      string " << Quote(s) << "\n";
    }
    if (!e.data.empty()) {
      out << "      data";
      for (uint8_t b : e.data) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", unsigned{b});
        out << byte;
      }
      out << "\n";
    }
  }
}

}  // namespace mvxhost
