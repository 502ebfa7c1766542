// Which record description decodes which stored value: the host's one table
// from key and value name to the layouts declared in health/records/.
#pragma once

#include <string_view>

#include "health/records/layout.h"

namespace mvxhost {

// The description of the value `valueName` under the key at `keyPath` (a
// full path, "HKEY_LOCAL_MACHINE\SYSTEM\Morvex\..."), or null when the host
// does not know it. Instance values match their prefix and a hex number
// ("Slot000", "Slot01A").
const mvx::records::RecordDesc* FindRecordDesc(std::string_view keyPath, std::string_view valueName);

}  // namespace mvxhost
