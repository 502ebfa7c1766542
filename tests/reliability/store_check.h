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

// Every value of the store by "KEY\NAME", with its bytes, and every key of
// the store by "KEY\" with none, so that a key left without values, or one
// left behind or missing, differs too. (The store holds no unnamed value:
// StoreProblems reports one.)
using StoreContents = std::map<std::string, std::vector<uint8_t>>;
StoreContents StoreContentsNow();

// A field that may hold another value in one store than in another, and why.
// `value` matches a "KEY\NAME" ending in it (case-folded); one that ends in
// the separator ("\CriticalErr\") matches a key ending in it and every value
// of that key. `field` names a field of the record's layout; an empty
// `field` allows the whole value (and the key) to differ, to be missing or
// to be added.
struct AllowedDifference {
  std::string value;
  std::string field;
  std::string why;
};

// What a start may publish otherwise than another start on the default
// machine: the bytes it takes from the machine's streams that run on.
const std::vector<AllowedDifference>& AnotherStartsDifferences();

// How `got` differs from `expected`, field by field ("KEY\NAME: field F"),
// leaving out the differences `allowed` names; values missing or added and
// values of another size are differences too.
std::vector<std::string> StoreDifferences(const StoreContents& expected, const StoreContents& got,
                                          const std::vector<AllowedDifference>& allowed);

}  // namespace mvxtest
