// Checks of the management registry store as a reader sees it: every value
// under HKEY_LOCAL_MACHINE\SYSTEM\Morvex is a whole record of its layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/registry_control.h"

namespace mvxtest {

inline constexpr char kStoreRoot[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex";

// What is wrong with one stored value, as "KEY\NAME: what"; empty when the
// value is a whole record of its layout (REG_BINARY, the layout's size, every
// text field terminated within its width, every condition 1 to 4 and every
// switch 2 or 3). A value the host's record table does not decode is held to
// the record size of its row of the key table.
std::string RecordProblem(const std::string& keyPath, const sim::RegistryValue& value);

// The problems of every value of the store.
std::vector<std::string> StoreProblems();

// Every value of the store as "KEY\NAME", for comparing two stores.
std::vector<std::string> StoreValueNames();

}  // namespace mvxtest
