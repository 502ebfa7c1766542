// The registry: keys, values, volatile storage.
//
// Names compare without regard to case and keep the case they were created
// with. Calls return Win32 error codes (kErrorSuccess on success); the native
// open returns an NT status. Value names and string data are ANSI on this
// interface; the backend converts to and from the registry's UTF-16 storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace plat {

struct RegKeyObject;
using RegKey = RegKeyObject*;

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

enum class RegAccess : uint8_t { Read, All };
enum class RegVolatility : uint8_t { NonVolatile, Volatile };

// The predefined key HKEY_LOCAL_MACHINE; never closed.
RegKey RegistryLocalMachine();

// Creates `subKey` under `parent`, creating missing intermediate keys with the
// same volatility, or opens it unchanged when it exists. A non-volatile key
// under a volatile one is refused (kErrorChildMustBeVolatile). `created` (may
// be null) receives true when the final key was created by this call.
Win32Error RegistryCreateKey(RegKey parent, const char* subKey, RegVolatility volatility,
                             RegAccess access, RegKey* out, bool* created = nullptr);

// Opens an existing key. An empty or null `subKey` opens a new handle to
// `parent` itself.
Win32Error RegistryOpenKey(RegKey parent, const char* subKey, RegAccess access, RegKey* out);

// Opens a key by its native path (for example \Registry\Machine\System), with
// case-insensitive lookup, for reading and creating subkeys.
NtStatus RegistryNativeOpenKey(const char16_t* path, size_t length, RegKey* out);

// Reads a value. With `data` null, stores the size needed in *size and returns
// success. With *size too small, stores the size needed and returns
// kErrorMoreData. `type` and `data` may be null.
Win32Error RegistryQueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                              uint32_t* size);

// Replaces a whole value in one step (a concurrent reader sees the old value
// or the new one, never a mixture).
Win32Error RegistrySetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                            uint32_t size);

// Enumerates values in creation order. `nameLength` holds the room of `name`
// in characters including the NUL and receives the length without it.
// Returns kErrorNoMoreItems past the last value and kErrorMoreData when a
// buffer is too small (with the sizes needed stored).
Win32Error RegistryEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength,
                             uint32_t* type, uint8_t* data, uint32_t* dataSize);

// Enumerates the names of a key's subkeys, in no promised order (sort them
// for a stable walk). `nameLength` holds the room of `name` in characters
// including the NUL and receives the length without it; a key name is at
// most kMaxKeyNameLength characters. Returns kErrorNoMoreItems past the last
// subkey and kErrorMoreData when `name` is too small.
inline constexpr uint32_t kMaxKeyNameLength = 255;
Win32Error RegistryEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength);

struct RegKeyInfo {
  uint32_t subKeyCount = 0;
  uint32_t valueCount = 0;
  uint32_t longestValueName = 0;  // characters, without the NUL
  uint32_t longestValueData = 0;  // bytes
};
Win32Error RegistryQueryKeyInfo(RegKey key, RegKeyInfo* info);

// Deletes `subKey` of `parent` with its whole subtree.
Win32Error RegistryDeleteTree(RegKey parent, const char* subKey);

// Closes a key from any of the open or create calls.
Win32Error RegistryCloseKey(RegKey key);

}  // namespace plat
