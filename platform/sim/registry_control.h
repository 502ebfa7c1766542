// Direct access to the simulated registry, and its .reg text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct RegistryValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;  // as stored (strings as UTF-16LE)
};

// While one lives on a thread, that thread's platform registry calls are a
// host's reads of the world (show, dump, the exports, the SNMP view): no
// injected failure reaches them and no call counter counts them, so that
// looking at the store changes nothing the agent sees or the figures say.
class RegistryHostReads {
 public:
  RegistryHostReads();
  ~RegistryHostReads();
  RegistryHostReads(const RegistryHostReads&) = delete;
  RegistryHostReads& operator=(const RegistryHostReads&) = delete;
};

// Paths are full: "HKEY_LOCAL_MACHINE\SYSTEM\Morvex". Lookup ignores case.
bool RegistryKeyExists(const std::string& path);
std::optional<RegistryValue> RegistryGetValue(const std::string& path, const std::string& name);
std::vector<RegistryValue> RegistryValues(const std::string& path);  // in enumeration order
std::vector<std::string> RegistrySubkeys(const std::string& path);   // sorted without case
bool RegistryKeyIsVolatile(const std::string& path);

// A count that every change of the registry's contents moves: a value set, a
// key made, deleted or dropped by a power cycle, an import, a new world. A
// copy read after taking the count is the registry's own while the count
// stays; reads, opens and closes leave it.
uint64_t RegistryChangeCount();

// Sets a value directly, creating the key path (non-volatile) as needed.
void RegistryPut(const std::string& path, const RegistryValue& value);

// The subtree at `path` as .reg text ("Windows Registry Editor Version 5.00").
std::string RegistryExport(const std::string& path);

// Imports .reg text (either header). Keys are created non-volatile unless
// `volatileKeys`. Returns false with a message naming the line on a parse error;
// nothing is imported then.
bool RegistryImport(const std::string& text, bool volatileKeys, std::string* error);

}  // namespace sim
