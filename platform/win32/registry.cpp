// The registry over the ANSI registry calls: the registry converts value
// names and string data to and from its UTF-16 storage, and keys are created
// volatile with REG_OPTION_VOLATILE. The native open goes through NtOpenKey.
// Every call returns the system's own Win32 error code or NT status.
#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/registry.h"
#include "platform/win32/native.h"

namespace plat {
namespace {

HKEY ToKey(RegKey key) { return reinterpret_cast<HKEY>(key); }
RegKey FromKey(HKEY key) { return reinterpret_cast<RegKey>(key); }

// Any value other than All falls back to KEY_READ, so an access level added to the enum later
// would open keys read-only until it gets its own case here.
REGSAM SamOf(RegAccess access) { return access == RegAccess::All ? KEY_ALL_ACCESS : KEY_READ; }

}  // namespace

// This is one of the predefined handles: it needs no open call first and serves directly as the
// parent of the other calls.
RegKey RegistryLocalMachine() { return FromKey(HKEY_LOCAL_MACHINE); }

// Opens the key when it already exists, so success alone doesn't mean that it is new. The
// volatility counts only for a key made by this call; an existing one keeps the kind it was
// created with.
Win32Error RegistryCreateKey(RegKey parent, const char* subKey, RegVolatility volatility,
                             RegAccess access, RegKey* out, bool* created) {
  // Cleared before the arguments are checked, so that a caller who ignores the error still reads
  // false on each failing path.
  if (created != nullptr) *created = false;
  if (out == nullptr || subKey == nullptr) return kErrorInvalidParameter;
  *out = nullptr;
  const DWORD options =
      volatility == RegVolatility::Volatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
  HKEY key = nullptr;
  DWORD disposition = 0;
  const LSTATUS status = RegCreateKeyExA(ToKey(parent), subKey, 0, nullptr, options,
                                         SamOf(access), nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  *out = FromKey(key);
  if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  return kErrorSuccess;
}

// Unlike RegistryCreateKey, this accepts a missing subKey, and it never creates anything. On
// failure *out is null, not the caller's old value.
Win32Error RegistryOpenKey(RegKey parent, const char* subKey, RegAccess access, RegKey* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  *out = nullptr;
  HKEY key = nullptr;
  const LSTATUS status =
      RegOpenKeyExA(ToKey(parent), subKey != nullptr ? subKey : "", 0, SamOf(access), &key);
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  *out = FromKey(key);
  return kErrorSuccess;
}

// The result is an NT status, not a Win32 code: test it with NtSuccess, never against
// kErrorSuccess. The key can be read and can get subkeys, but the requested access doesn't include
// setting values.
NtStatus RegistryNativeOpenKey(const char16_t* path, size_t length, RegKey* out) {
  if (out == nullptr) return kStatusInvalidParameter;
  *out = nullptr;
  void* key = nullptr;
  const NtStatus status = win32::NativeOpenKey(path, length, KEY_READ | KEY_CREATE_SUB_KEY, &key);
  if (NtSuccess(status)) *out = static_cast<RegKey>(key);
  return status;
}

// *size is the room in `data` on entry and the value's size in bytes on return. With a null `data`
// the call only reports type and size, which lets a caller size its buffer first.
Win32Error RegistryQueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                              uint32_t* size) {
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  DWORD valueType = 0;
  DWORD valueSize = size != nullptr ? *size : 0;
  const LSTATUS status = RegQueryValueExA(ToKey(key), name, nullptr, &valueType, data,
                                          size != nullptr ? &valueSize : nullptr);
  // ERROR_MORE_DATA passes through with type and size filled in. A 10-byte value read into 4 bytes
  // returns that code with *size at 10, and the caller can retry with enough room; `data` isn't
  // usable then.
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return static_cast<Win32Error>(status);
  if (type != nullptr) *type = valueType;
  if (size != nullptr) *size = valueSize;
  return static_cast<Win32Error>(status);
}

Win32Error RegistrySetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                            uint32_t size) {
  // A null `data` with size 0 is let through and stores an empty value. For string types `size`
  // has to count the terminating NUL.
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  return static_cast<Win32Error>(RegSetValueExA(ToKey(key), name, 0, type, data, size));
}

// Walks the values by index from 0 until the system answers ERROR_NO_MORE_ITEMS. *nameLength goes
// in as the room including the NUL and comes back as the length without it, so a loop must reset
// both it and *dataSize before each call.
Win32Error RegistryEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength,
                             uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (name == nullptr || nameLength == nullptr) return kErrorInvalidParameter;
  if (data != nullptr && dataSize == nullptr) return kErrorInvalidParameter;
  DWORD nameRoom = *nameLength;
  DWORD valueType = 0;
  DWORD valueSize = dataSize != nullptr ? *dataSize : 0;
  const LSTATUS status = RegEnumValueA(ToKey(key), index, name, &nameRoom, nullptr, &valueType, data,
                                       dataSize != nullptr ? &valueSize : nullptr);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return static_cast<Win32Error>(status);
  *nameLength = nameRoom;
  if (type != nullptr) *type = valueType;
  if (dataSize != nullptr) *dataSize = valueSize;
  return static_cast<Win32Error>(status);
}

Win32Error RegistryEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
  if (name == nullptr || nameLength == nullptr) return kErrorInvalidParameter;
  DWORD room = *nameLength;
  const LSTATUS status = RegEnumKeyExA(ToKey(key), index, name, &room, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  *nameLength = room;
  return kErrorSuccess;
}

Win32Error RegistryQueryKeyInfo(RegKey key, RegKeyInfo* info) {
  if (info == nullptr) return kErrorInvalidParameter;
  DWORD subKeys = 0;
  DWORD values = 0;
  DWORD longestName = 0;
  DWORD longestData = 0;
  const LSTATUS status = RegQueryInfoKeyA(ToKey(key), nullptr, nullptr, nullptr, &subKeys, nullptr,
                                          nullptr, &values, &longestName, &longestData, nullptr,
                                          nullptr);
  if (status != ERROR_SUCCESS) return static_cast<Win32Error>(status);
  info->subKeyCount = subKeys;
  info->valueCount = values;
  // The longest name is counted without its NUL: a result of 12 calls for a *nameLength of 13 in
  // RegistryEnumValue.
  info->longestValueName = longestName;
  info->longestValueData = longestData;
  return kErrorSuccess;
}

namespace {

// A key's name has at most 255 characters.
constexpr DWORD kMaxKeyName = 256;
// Deeper than the registry nests keys.
constexpr int kMaxDepth = 512;

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Deletes `name` below `parent` and everything under it, leaves first:
// RegDeleteKey removes a key without subkeys, on every version of Windows
// NT. The first subkey is taken again after each delete, so a subkey that
// cannot be deleted ends the walk with its error.
LSTATUS DeleteKeyAndSubkeys(HKEY parent, const char* name, int depth) {
  if (depth > kMaxDepth) return ERROR_INVALID_PARAMETER;
  HKEY raw = nullptr;
  LSTATUS status = RegOpenKeyExA(parent, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, &raw);
  if (status != ERROR_SUCCESS) return status;
  const UniqueKey key(raw);
  for (;;) {
    char child[kMaxKeyName];
    DWORD length = kMaxKeyName;
    status = RegEnumKeyExA(key.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    status = DeleteKeyAndSubkeys(key.get(), child, depth + 1);
    if (status != ERROR_SUCCESS) return status;
  }
  return RegDeleteKeyA(parent, name);
}

}  // namespace

// An empty or missing name would empty the parent itself: refused.
Win32Error RegistryDeleteTree(RegKey parent, const char* subKey) {
  if (subKey == nullptr || subKey[0] == '\0') return kErrorInvalidParameter;
  return static_cast<Win32Error>(DeleteKeyAndSubkeys(ToKey(parent), subKey, 0));
}

Win32Error RegistryCloseKey(RegKey key) { return static_cast<Win32Error>(RegCloseKey(ToKey(key))); }

}  // namespace plat
