// The registry as the hosts and the subagent read it: keys by their full
// path ("HKEY_LOCAL_MACHINE\SYSTEM\Morvex\System"), through the platform's
// registry calls (platform/registry.h), so that show, dump, the exports and
// the SNMP view read the simulated registry on Linux and the system's own on
// Windows alike. On the simulated platform these reads are the host's: no
// injected failure reaches them and no call counter counts them.
//
// String data is given as stored (UTF-16LE), made from the ANSI text the
// platform's calls return: a character beyond ANSI reads as the platform
// gives it ('?' on the simulation). The store is written through those same
// calls, so its text reads back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvxhost::reg {

inline constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
// The key the key table's paths are below.
inline constexpr std::string_view kSystemKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\";
// The store's root.
inline constexpr std::string_view kStoreRoot = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex";

// A key table path ("Morvex\System") as a full path.
std::string SystemPath(std::string_view keyTablePath);

struct StoredValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;  // as stored (strings as UTF-16LE)
};

// Names compare without regard to the case of ASCII letters, as the registry's do.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool LessNoCase(std::string_view a, std::string_view b);

bool KeyExists(const std::string& path);
std::optional<StoredValue> Value(const std::string& path, const std::string& name);
// In the registry's enumeration order.
std::vector<StoredValue> Values(const std::string& path);
// Sorted without regard to case.
std::vector<std::string> Subkeys(const std::string& path);

// The key at `path` and every key below it as .reg text by the exports'
// rules (platform/regtext_value.h): keys depth first, subkeys sorted without
// regard to case, values in enumeration order. Only the header when the key
// does not exist.
std::string ExportText(const std::string& path);

}  // namespace mvxhost::reg
