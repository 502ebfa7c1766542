// Event reporting: every event goes to the local event log and to the log of
// each machine named in the management service's "Destination" setting.
#include "mvxmgmt/mgmtsrvc/srvcutil.h"

#include <cstdio>
#include <cstring>

#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/textfmt.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {
namespace {

// One event as handed to each event log.
struct Event {
  uint16_t type;
  uint16_t category;
  uint32_t id;
  const char* text;
  uint8_t data[4];  // the raw data value, little-endian
  bool hasData;
};

// Registers the source on `server` (null: the local machine), reports the
// event and releases the source. False when the machine cannot be reached or
// the report fails.
bool ReportTo(const char* server, const Event& event) {
  const plat::UniqueEventSource source(plat::EventLogRegisterSource(server, kEventSourceName));
  if (!source) return false;
  const char* const strings[1] = {event.text};
  return plat::EventLogReport(source.get(), event.type, event.category, event.id,
                              event.text != nullptr ? strings : nullptr,
                              event.text != nullptr ? 1 : 0, event.hasData ? event.data : nullptr,
                              event.hasData ? sizeof event.data : 0);
}

// Sends the event to every machine of the Destination list, in order, up to
// the first empty name. Every failure is silent.
void ReportToDestinations(const Event& event) {
  char path[128];
  FormatText(path, sizeof path, "%s\\%s\\%s", kKeyServices, kKeyMgmtService, kKeyParameters);
  plat::UniqueKey key;
  if (plat::RegistryOpenKey(plat::RegistryLocalMachine(), path, plat::RegAccess::Read, key.put()) !=
      plat::kErrorSuccess)
    return;

  uint32_t size = 0;
  const plat::Win32Error query =
      plat::RegistryQueryValue(key.get(), kValueDestination, nullptr, nullptr, &size);
  if ((query != plat::kErrorSuccess && query != plat::kErrorMoreData) || size == 0) return;

  // Two NUL bytes beyond the value: a list whose last name lacks its NUL, or
  // whose closing empty name is missing, still ends inside the buffer. The
  // plain heap, not the agent's allocator: a failure here is not reported.
  constexpr uint32_t kTerminator = 2;
  if (size > UINT32_MAX - kTerminator) return;
  const plat::UniqueHeap<char> list(static_cast<char*>(plat::HeapAllocate(size + kTerminator)));
  if (!list) return;
  uint32_t got = size;
  if (plat::RegistryQueryValue(key.get(), kValueDestination, nullptr,
                               reinterpret_cast<uint8_t*>(list.get()), &got) != plat::kErrorSuccess ||
      got > size)
    return;
  std::memset(list.get() + got, 0, size + kTerminator - got);

  for (uint32_t at = 0; at < got && list.get()[at] != '\0';) {
    const char* name = list.get() + at;
    ReportTo(name, event);  // an unreachable machine is skipped
    at += static_cast<uint32_t>(std::strlen(name)) + 1;
  }
}

}  // namespace

uint32_t MvxMgmtReportError(uint32_t code, const char* text, uint32_t value) {
  Event event{};
  uint32_t data = value;
  if ((code & evt::kFacilityBits) != 0) {
    event.id = code;
    event.hasData = value != 0;
  } else {
    event.id = evt::kBadCommand;
    data = code;
    event.hasData = true;
  }
  for (uint32_t i = 0; i < sizeof event.data; ++i)
    event.data[i] = static_cast<uint8_t>(data >> (8 * i));
  event.type = EventTypeOf(event.id);
  event.category = EventCategoryOf(event.id);
  event.text = text;

  const bool local = ReportTo(nullptr, event);
  ReportToDestinations(event);
  return local ? 1 : 0;
}

}  // namespace mvx
