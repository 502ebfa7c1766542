// The store (HKEY_LOCAL_MACHINE\SYSTEM\Morvex) as a list of keys and values,
// read from Wine's registry, and the floor: the same values written with the
// registry calls alone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/win32/call_count.h"

namespace winebench {

inline constexpr char kStorePath[] = "SYSTEM\\Morvex";  // below HKEY_LOCAL_MACHINE

struct StoreValue {
  std::string name;
  DWORD type = 0;
  std::vector<uint8_t> data;  // as the ANSI calls read and write it
};

struct StoreKey {
  std::string path;  // below HKEY_LOCAL_MACHINE
  bool hasSubkeys = false;
  std::vector<StoreValue> values;
};
using StoreImage = std::vector<StoreKey>;

// Every key of the store, parents before children, with all their values;
// empty when there is no store.
StoreImage CaptureStore();

// The values set at `sites`, each once, grouped by key in the order the keys
// were first written, with the data the registry holds now. Throws
// std::runtime_error when one cannot be read.
StoreImage ReadValues(const std::vector<ValueSite>& sites);

// The floor: every value of `image` written with one volatile
// RegCreateKeyEx per key (which makes missing parents too), one
// RegSetValueEx per value and one RegCloseKey. Keys without values are
// created only where no child key makes them. Throws std::runtime_error on a
// failed call.
void WriteStore(const StoreImage& image);

// Deletes the whole store; true when none is left.
bool RemoveStore();

uint64_t ValueCount(const StoreImage& image);
uint64_t WrittenKeyCount(const StoreImage& image);  // the keys WriteStore creates

}  // namespace winebench
