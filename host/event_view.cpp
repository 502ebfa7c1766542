#include "host/event_view.h"

#include <cstdio>

#include "host/agent_result.h"
#include "host/store_view.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/eventlog.h"

namespace mvxhost {
namespace {

// Backslashes are escaped along with quotes, so the closing quote stays unambiguous.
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
    // One digit is read, so %12 means string 1 followed by a literal 2.
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      const size_t index = static_cast<size_t>(p[1] - '1');
      // A placeholder with no string behind it stays in the text: with one string, %2 has index 1
      // and is copied as it stands. Inserted text is not scanned again.
      if (index < event.strings.size()) {
        out += event.strings[index];
        // This step lands on the digit, and the loop's own step moves past it.
        ++p;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

nlohmann::ordered_json EventJson(const sim::LoggedEvent& event) {
  // ordered_json keeps insertion order, so new fields follow those of the export line.
  nlohmann::ordered_json out = nlohmann::ordered_json::parse(sim::EventLogExportLine(event));
  const char* symbol = EventSymbol(event.id);
  out["name"] = symbol != nullptr ? symbol : "";
  out["type_name"] = EventTypeName(event.type);
  // JSON text must be UTF-8, so the message is converted from Latin-1 first.
  out["text"] = Latin1ToUtf8(EventMessageFor(event));
  return out;
}

std::string EventsJsonLines(const std::vector<sim::LoggedEvent>& events) {
  std::string out;
  for (const sim::LoggedEvent& e : events)
    out += JsonText(EventJson(e)) + "\n";
  return out;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (the civil-calendar arithmetic of eras of 400 years).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

std::string VirtualTimeText(uint64_t ms, const std::string& clockStart) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (clockStart.empty() || std::sscanf(clockStart.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour,
                                        &minute, &second) != 6)
    return std::to_string(ms) + " ms";
  const int64_t start = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  const int64_t at = start + static_cast<int64_t>(ms / 1000);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(at >= 0 ? at / 86400 : (at - 86399) / 86400, &y, &m, &d);
  const int64_t inDay = at - (at >= 0 ? at / 86400 : (at - 86399) / 86400) * 86400;
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
                static_cast<long long>(inDay % 60));
  std::string out = text;
  if (ms % 1000 != 0) {
    std::snprintf(text, sizeof text, ".%03u", static_cast<unsigned>(ms % 1000));
    out += text;
  }
  return out;
}

void WriteEvents(const std::vector<sim::LoggedEvent>& events, const std::string& clockStart, std::ostream& out) {
  size_t number = 0;
  for (const sim::LoggedEvent& e : events) {
    const char* symbol = EventSymbol(e.id);
    out << "  #" << ++number << "  " << VirtualTimeText(e.timeMs, clockStart) << "  "
        << (e.machine.empty() ? "local" : e.machine) << "  "
        << EventTypeName(e.type) << "  " << EventCodeText(e.id) << " " << (symbol != nullptr ? symbol : "(unknown code)")
        << "  category " << e.category << "  " << Quote(e.source) << "\n";
    if (symbol != nullptr) {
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
