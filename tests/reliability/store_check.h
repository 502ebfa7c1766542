// Checks of the management registry store as a reader sees it: every value
// under HKEY_LOCAL_MACHINE\SYSTEM\Morvex is a whole record of its layout.
#pragma once

#include <cstdint>
#include <map>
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

// Every value of the store as "KEY\NAME", for counting what is stored.
std::vector<std::string> StoreValueNames();

// Every value of the store by "KEY\NAME", with its bytes.
using StoreContents = std::map<std::string, std::vector<uint8_t>>;
StoreContents StoreContentsNow();

// A field that may hold another value in one store than in another, and why.
// `value` matches a "KEY\NAME" ending in it (case-folded), `field` names a
// field of its record's layout.
struct AllowedDifference {
  std::string value;
  std::string field;
  std::string why;
};

// How `got` differs from `expected`, field by field ("KEY\NAME: field F"),
// leaving out the differences `allowed` names; values missing or added and
// values of another size are differences too.
std::vector<std::string> StoreDifferences(const StoreContents& expected, const StoreContents& got,
                                          const std::vector<AllowedDifference>& allowed);

}  // namespace mvxtest
