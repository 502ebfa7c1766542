// Store keys as people type them: a path below the store
// ("Std_Equip\Component\Cpu"), a full path ("HKEY_LOCAL_MACHINE\..."), or
// its last part alone ("Cpu", "component\cpu"), in any case.
#pragma once

#include <string>
#include <vector>

namespace mvxhost {

// The keys below the store whose path ends with `typed`, whole parts of it
// compared without regard to case ("cpu" finds Std_Equip\Component\Cpu, not
// ...\CpuCache), sorted as the registry sorts keys.
std::vector<std::string> KeysNamed(const std::string& typed);

// The full path of the key `typed` names: as StoreKeyPath makes it when that
// key exists, else the one key whose path ends with it. False with *error
// when several keys end with it (each listed, below the store) or none does
// (empty *error: the caller says what is missing); *path is then
// StoreKeyPath's.
bool ResolveStoreKey(const std::string& typed, std::string* path, std::string* error);

}  // namespace mvxhost
