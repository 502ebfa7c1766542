// The management registry store's helpers: record writes, row keys and
// whole-table reads.
#include "mvxmgmt/common/regdata.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mvxmgmt/common/gethand.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/held.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/raii.h"

namespace mvx {
namespace {

// A native root handle from get_handle, closed with cls_handle.
using UniqueNativeKey = Held<plat::Unique<plat::RegKey, &cls_handle>>;

// What openKey returns when the native root cannot be opened.
constexpr Status kRootNotOpened = 0xFFFF;

constexpr char kRootErrorMessage[] = "Error getting Root Handle.\n";

}  // namespace

Status Create_storekey(plat::RegKey parent, const char* keyPath, plat::UniqueKey* key,
                       bool* created) {
  if (created != nullptr) *created = false;
  if (key == nullptr) return plat::kErrorInvalidParameter;
  if (keyPath == nullptr) {
    key->reset();
    return plat::kErrorInvalidParameter;
  }
  return plat::RegistryCreateKey(parent, keyPath, plat::RegVolatility::Volatile,
                                 plat::RegAccess::All, key->put(), created);
}

Status Create_keyval(plat::RegKey parent, const char* keyPath, const char* valueName,
                     uint32_t valueType, const void* data, uint32_t size) {
  if (keyPath == nullptr || (data == nullptr && size != 0)) return plat::kErrorInvalidParameter;
  HeldKey key;
  const Status created = Create_storekey(parent, keyPath, &key);
  if (created != plat::kErrorSuccess) return created;
  if (valueName == nullptr || valueName[0] == '\0') return plat::kErrorSuccess;
  return plat::RegistrySetValue(key.get(), valueName, valueType, static_cast<const uint8_t*>(data),
                                size);
}

Status Create_keyvals(plat::RegKey parent, const char* keyPath, const char* prefix,
                      uint32_t valueType, const void* records, uint32_t size, uint32_t count) {
  if (keyPath == nullptr || (records == nullptr && count != 0)) return plat::kErrorInvalidParameter;
  HeldKey key;
  const Status created = Create_storekey(parent, keyPath, &key);
  if (created != plat::kErrorSuccess) return created;
  const uint8_t* record = static_cast<const uint8_t*>(records);
  for (uint32_t n = 0; n < count; ++n, record += size) {
    char name[32];
    InstanceValueName(prefix, n, name, sizeof name);
    const Status written = plat::RegistrySetValue(key.get(), name, valueType, record, size);
    if (written != plat::kErrorSuccess) return written;
  }
  return plat::kErrorSuccess;
}

// "%s%03X" written directly (a table write names every record, and parsing
// the format for each was a tenth of a pass over full logs): the prefix, then
// n in upper-case hexadecimal with at least three digits, cut to room - 1
// characters as the formatter cuts it.
void InstanceValueName(const char* prefix, uint32_t n, char* out, uint32_t room) {
  if (out == nullptr || room == 0) return;
  constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  uint32_t count = 0;
  do {
    digits[count++] = kDigits[n & 0xF];
    n >>= 4;
  } while (n != 0);
  while (count < 3) digits[count++] = '0';
  uint32_t at = 0;
  for (const char* p = prefix != nullptr ? prefix : ""; *p != '\0' && at + 1 < room; ++p) out[at++] = *p;
  for (uint32_t i = count; i > 0 && at + 1 < room; --i) out[at++] = digits[i - 1];
  out[at] = '\0';
}

Status openKey(KeyRow row, plat::RegKey* out) {
  if (out == nullptr) return plat::kErrorInvalidParameter;
  *out = nullptr;
  plat::NtStatus rootStatus = 0;
  const UniqueNativeKey root(get_handle(kNativeSystemRoot, &rootStatus));
  if (!root) {
    std::fputs(kRootErrorMessage, stdout);
    std::fflush(stdout);
    return kRootNotOpened;
  }
  const char* path = KeyPath(row);
  if (path == nullptr) return plat::kErrorInvalidParameter;
  // Full access: the SET handlers write records back through this key.
  return plat::RegistryOpenKey(root.get(), path, plat::RegAccess::All, out);
}

// The enumeration reads each value into its own slot of the work area, at
// most the longest length the size query reported. A value that has grown
// past that length since the query fails the read with 234 (more data)
// rather than being cut: a cut record would be handed on as if whole (so does
// a value whose name is longer than the longest name the query saw). Values
// added after the query are not read (the caller's buffer was sized for the
// count the query saw); values removed since make the enumeration fail with
// its own status. Either way nothing is copied to the caller's buffer unless
// every counted value was read, and no copy is longer than the work area or
// the caller's buffer.
Status get_reginfo(const char* machineName, KeyRow row, const char* keyPath,
                   const char* nativeRootPath, uint8_t* buffer, uint32_t* bufferSize,
                   uint32_t* longestValue, uint32_t* valueCount) {
  if (bufferSize == nullptr || longestValue == nullptr || valueCount == nullptr)
    return plat::kErrorInvalidParameter;
  // Another machine's store is not read.
  if (machineName != nullptr && machineName[0] != '\0') return plat::kErrorBadNetPath;
  const char* path = keyPath != nullptr ? keyPath : KeyPath(row);
  if (path == nullptr) return plat::kErrorInvalidParameter;

  plat::NtStatus rootStatus = 0;
  const UniqueNativeKey root(
      get_handle(nativeRootPath != nullptr ? nativeRootPath : kNativeSystemRoot, &rootStatus));
  if (!root) return static_cast<Status>(rootStatus);

  HeldKey key;
  Status status = plat::RegistryOpenKey(root.get(), path, plat::RegAccess::Read, key.put());
  if (status != plat::kErrorSuccess) return status;

  plat::RegKeyInfo info;
  status = plat::RegistryQueryKeyInfo(key.get(), &info);
  if (status != plat::kErrorSuccess) return status;
  *valueCount = info.valueCount;
  *longestValue = info.longestValueData;

  const uint64_t needed = static_cast<uint64_t>(info.valueCount) * info.longestValueData;
  if (needed > UINT32_MAX) return plat::kErrorNotEnoughMemory;
  const auto space = static_cast<uint32_t>(needed);
  if (buffer == nullptr || *bufferSize < space) {
    *bufferSize = space;
    return plat::kErrorMoreData;
  }

  // One byte at least, so that a key of empty values still has somewhere to
  // point the reads at.
  uint8_t* workBlock = nullptr;
  status = AllocateHeapMemory(space != 0 ? space : 1, &workBlock);
  HeldHeap<uint8_t> work(workBlock);
  if (status != kOk) return status;
  std::memset(work.get(), 0, space != 0 ? space : 1);

  const uint32_t nameRoom = info.longestValueName + 1;
  char* nameBlock = nullptr;
  status = AllocateHeapMemory(nameRoom, &nameBlock);
  HeldHeap<char> name(nameBlock);
  if (status != kOk) return status;

  uint32_t used = 0;
  for (uint32_t index = 0; index < info.valueCount; ++index) {
    uint32_t nameLength = nameRoom;
    uint32_t dataSize = info.longestValueData;
    status = plat::RegistryEnumValue(key.get(), index, name.get(), &nameLength, nullptr,
                                     work.get() + used, &dataSize);
    if (status != plat::kErrorSuccess) return status;
    if (dataSize > info.longestValueData) return plat::kErrorMoreData;
    used += dataSize;
  }

  if (space != 0) std::memcpy(buffer, work.get(), space);
  return plat::kErrorSuccess;
}

Status readRegistryTableData(uint8_t** buffer, KeyRow row, uint32_t* valueCount,
                             uint32_t* dataSize) {
  if (buffer == nullptr || valueCount == nullptr) return kFailed;
  *buffer = nullptr;
  if (dataSize != nullptr) *dataSize = 0;
  const char* path = KeyPath(row);

  uint32_t size = 0;
  uint32_t longest = 0;
  Status status =
      get_reginfo(nullptr, row, nullptr, kNativeSystemRoot, nullptr, &size, &longest, valueCount);
  if (status != plat::kErrorMoreData) {
    MvxMgmtReportError(evt::kTableReadFailed, path, kFailed);
    return kFailed;
  }

  status = AllocateHeapMemory(size, buffer);
  if (status != kOk) return status;

  status = get_reginfo(nullptr, row, nullptr, kNativeSystemRoot, *buffer, &size, &longest,
                       valueCount);
  if (status != plat::kErrorSuccess) {
    MvxMgmtReportError(evt::kTableReadFailed, path, status);
    return status;
  }
  // What the second call copied: its own count and longest length, never
  // more than the buffer it was given.
  if (dataSize != nullptr) *dataSize = *valueCount * longest;
  return status;
}

}  // namespace mvx
