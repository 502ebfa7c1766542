/*
 * Walks the registry tree below kStoreRoot depth first and either judges the values it meets or
 * takes a snapshot of them. A value is looked up in the host's record table first and in the key
 * table second, and one that neither knows is itself a problem. Snapshots are maps from path to
 * bytes. Two of them are compared by name, then by size, then field by field, and a list of
 * allowances drops the differences that are expected.
 */
#include "tests/reliability/store_check.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "health/records/layout.h"
#include "host/record_table.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/registry.h"
#include "platform/sim/text.h"

namespace mvxtest {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;

// Reads the record without a bounds check, so the caller must have matched its size to the layout
// first, as RecordProblem does. An empty result means the field is fine.
std::string FieldProblem(const FieldDesc& f, const uint8_t* record) {
  const uint8_t* at = record + f.offset;
  switch (f.kind) {
    case FieldKind::TEXT:
      if (std::memchr(at, 0, f.size) == nullptr) return "text without its NUL";
      return {};
    // COND and SWITCH are judged by their first byte alone, whatever the field's size.
    case FieldKind::COND:
      if (*at < 1 || *at > 4) return "condition " + std::to_string(*at);
      return {};
    case FieldKind::SWITCH:
      if (*at != 2 && *at != 3) return "switch " + std::to_string(*at);
      return {};
    default:
      return {};
  }
}

constexpr std::string_view kSystemPrefix = "HKEY_LOCAL_MACHINE\\SYSTEM\\";

// The prefix is compared without regard to case, but at least three digits must follow it, and hex
// letters must be upper case. With the prefix "CorrectedMem", "CorrectedMem000" passes,
// "CorrectedMem00" is too short and "CorrectedMem00a" fails on its last letter.
bool IsInstanceName(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size() + 3 || !sim::EqualsNoCase(name.substr(0, prefix.size()), prefix))
    return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// For a value the host does not decode: the record size of its row of the
// key table, or 0 when no row names it.
uint32_t KeyTableSize(std::string_view keyPath, std::string_view valueName) {
  // The prefix is cut off by length and not compared, so the path has to lie under SYSTEM, as
  // paths walked from kStoreRoot do. The length test also keeps substr from throwing on a shorter
  // path. "HKEY_LOCAL_MACHINE\SYSTEM\Morvex\Thermal" leaves "Morvex\Thermal".
  if (keyPath.size() <= kSystemPrefix.size()) return 0;
  const std::string_view below = keyPath.substr(kSystemPrefix.size());
  for (uint32_t row = 0; row < mvx::kKeyTableRows; ++row) {
    const char* name = mvx::AgentValueName(static_cast<mvx::KeyRow>(row));
    if (name == nullptr || !sim::EqualsNoCase(below, mvx::subKeyStr[row])) continue;
    const mvx::SubkeyInfo& info = mvx::subkeyInfo[row];
    // A row with tableFlag set names a family of numbered values, the others a single one. A miss
    // goes on to the next row, so rows that share a key are each tried.
    const bool matches = info.tableFlag != 0 ? IsInstanceName(valueName, name)
                                             : sim::EqualsNoCase(valueName, name);
    if (matches) return info.recordSize;
  }
  return 0;
}

// Visits a key's own values before it descends into its subkeys.
void Walk(const std::string& path, const std::function<void(const std::string&,
                                                          const sim::RegistryValue&)>& visit) {
  for (const sim::RegistryValue& v : sim::RegistryValues(path)) visit(path, v);
  for (const std::string& sub : sim::RegistrySubkeys(path)) Walk(path + "\\" + sub, visit);
}

}  // namespace

// Checks type, layout, size and fields in that order and returns at the first failure, so a value
// gives one problem at most even if several fields are bad.
std::string RecordProblem(const std::string& keyPath, const sim::RegistryValue& value) {
  const std::string where = keyPath + "\\" + value.name + ": ";
  if (value.type != plat::kRegBinary) return where + "type " + std::to_string(value.type);
  const RecordDesc* desc = mvxhost::FindRecordDesc(keyPath, value.name);
  if (desc == nullptr) {
    const uint32_t size = KeyTableSize(keyPath, value.name);
    if (size == 0) return where + "no record layout for this value";
    if (value.data.size() != size)
      return where + std::to_string(value.data.size()) + " bytes, its row's records have " +
             std::to_string(size);
    return {};
  }
  // This has to come before the field loop, which reads at the layout's offsets and would run past
  // the end of a shorter value.
  if (value.data.size() != desc->size)
    return where + std::to_string(value.data.size()) + " bytes, a " + desc->name + " record has " +
           std::to_string(desc->size);
  for (uint32_t i = 0; i < desc->fieldCount; ++i) {
    const std::string p = FieldProblem(desc->fields[i], value.data.data());
    if (!p.empty()) return where + desc->fields[i].name + ": " + p;
  }
  return {};
}

std::vector<std::string> StoreProblems() {
  std::vector<std::string> out;
  Walk(kStoreRoot, [&](const std::string& path, const sim::RegistryValue& v) {
    std::string p = RecordProblem(path, v);
    if (!p.empty()) out.push_back(std::move(p));
  });
  return out;
}

std::vector<std::string> StoreValueNames() {
  std::vector<std::string> out;
  Walk(kStoreRoot,
       [&](const std::string& path, const sim::RegistryValue& v) { out.push_back(path + "\\" + v.name); });
  return out;
}

}  // namespace mvxtest

namespace mvxtest {
namespace {

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && sim::EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// A `value` that ends in the separator names a key: it matches the key's
// entry and every value of the key.
bool Matches(const AllowedDifference& a, std::string_view name) {
  // The empty test comes first because back() needs a character.
  if (a.value.empty() || a.value.back() != '\\') return EndsWithNoCase(name, a.value);
  // Cuts the name after its last separator. "...\CriticalErr\CriticalErr001" becomes
  // "...\CriticalErr\", and the key's own entry stays as it is, so both match "\CriticalErr\". A
  // value in a subkey is cut to the subkey's path and does not match.
  return EndsWithNoCase(name.substr(0, name.rfind('\\') + 1), a.value);
}

// The field has to be equal, case included. A caller that passes an empty field therefore matches
// only the entries that allow the whole value.
bool Allowed(const std::vector<AllowedDifference>& allowed, std::string_view value,
             std::string_view field) {
  for (const AllowedDifference& a : allowed)
    if (Matches(a, value) && a.field == field) return true;
  return false;
}

}  // namespace

const std::vector<AllowedDifference>& AnotherStartsDifferences() {
  static const std::vector<AllowedDifference> differences = {
      {"Thermal\\Status", "latchedFlag",
       "the first start clears the firmware's latched byte once it has taken it"},
      // The memory controller's status bytes are a stream that runs on: a
      // later start's bank map probe reads the bytes after an earlier one's,
      // zero on this machine, and the Corvina bank codes follow the other map.
      {"CorrectedMem\\CorrectedMem000", "text", "the bank map read from the running status stream"},
      {"CriticalErr\\CriticalErr001", "text", "the bank map read from the running status stream"},
  };
  return differences;
}

// Walk reports values only, so this has a recursion of its own that also records the keys. A
// missing root gives an empty map.
StoreContents StoreContentsNow() {
  StoreContents out;
  const std::function<void(const std::string&)> walk = [&](const std::string& path) {
    if (!sim::RegistryKeyExists(path)) return;
    // Indexing alone inserts the key's entry with no bytes.
    out[path + "\\"];
    for (const sim::RegistryValue& v : sim::RegistryValues(path)) out[path + "\\" + v.name] = v.data;
    for (const std::string& sub : sim::RegistrySubkeys(path)) walk(path + "\\" + sub);
  };
  walk(kStoreRoot);
  return out;
}

// The first loop finds what `got` lacks; the second finds what it has in addition and what has
// changed. A name allowed with an empty field is skipped in both.
std::vector<std::string> StoreDifferences(const StoreContents& expected, const StoreContents& got,
                                          const std::vector<AllowedDifference>& allowed) {
  std::vector<std::string> out;
  // A key's entry ends in its separator.
  const auto what = [](const std::string& name) {
    return name.back() == '\\' ? "key " + name.substr(0, name.size() - 1) : name;
  };
  for (const auto& [name, bytes] : expected)
    if (got.count(name) == 0 && !Allowed(allowed, name, "")) out.push_back(what(name) + ": missing");
  for (const auto& [name, bytes] : got) {
    if (Allowed(allowed, name, "")) continue;
    const auto was = expected.find(name);
    if (was == expected.end()) {
      out.push_back(what(name) + ": not in the other store");
      continue;
    }
    // Key entries hold no bytes in either store, so they stop here and the code below splits only
    // the names of values.
    if (was->second == bytes) continue;
    if (was->second.size() != bytes.size()) {
      out.push_back(name + ": " + std::to_string(bytes.size()) + " bytes, not " +
                    std::to_string(was->second.size()));
      continue;
    }
    const size_t cut = name.rfind('\\');
    const RecordDesc* desc = mvxhost::FindRecordDesc(name.substr(0, cut), name.substr(cut + 1));
    // Without a layout there is no field to name, so an allowance for a single field cannot excuse
    // this value.
    if (desc == nullptr) {
      out.push_back(name + ": other bytes");
      continue;
    }
    for (uint32_t i = 0; i < desc->fieldCount; ++i) {
      const FieldDesc& f = desc->fields[i];
      // Both values have the same size by now, so one bounds test covers both reads.
      if (f.offset + f.size > bytes.size()) continue;
      if (std::memcmp(bytes.data() + f.offset, was->second.data() + f.offset, f.size) == 0) continue;
      if (!Allowed(allowed, name, f.name)) out.push_back(name + ": field " + f.name);
    }
  }
  return out;
}

}  // namespace mvxtest
