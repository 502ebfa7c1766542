// The management registry store's helpers: every record write, key open and
// whole-table read of the agent goes through these.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/status.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

// Creates or opens `keyPath` under `parent` (volatile, full access, missing
// intermediate keys created volatile too) and, when `valueName` is given, sets
// that value to `size` bytes of `data` in one call. Without a value name (null
// or empty) it only makes sure the key exists. The key is closed before
// returning. Returns the Win32 registry status.
Status Create_keyval(plat::RegKey parent, const char* keyPath, const char* valueName,
                     uint32_t valueType, const void* data, uint32_t size);

// Creates or opens `keyPath` under `parent` as Create_keyval does and hands
// the key back open in *key, for a run of whole-value writes to one key (one
// plat::RegistrySetValue each) without a create for every value. Returns the
// Win32 registry status; *key holds nothing on a failure. *created (when
// given) tells whether this call made the key.
Status Create_storekey(plat::RegKey parent, const char* keyPath, plat::UniqueKey* key,
                       bool* created = nullptr);

// Writes the instance values 0 to count - 1 of a table key, value n being the
// `size` bytes at `records` + n x `size`, named as InstanceValueName names
// them, through one create or open of `keyPath` under `parent` (as
// Create_keyval: volatile, full access, intermediate keys created volatile)
// that is closed before returning. With count 0 it only makes sure the key
// exists. Stops at the first failed write and returns its status.
Status Create_keyvals(plat::RegKey parent, const char* keyPath, const char* prefix,
                      uint32_t valueType, const void* records, uint32_t size, uint32_t count);

// The value name of instance `n` of a table row: prefix and "%03X" of n.
// `out` needs room for 32 bytes.
void InstanceValueName(const char* prefix, uint32_t n, char* out, uint32_t room);

// Opens the native root \Registry\Machine\System, opens the row's key under
// it (full access: SET handlers write records back through it), closes the
// root and hands back the key (the caller closes it). When the root cannot be
// opened, prints "Error getting Root Handle.\n" on standard output and
// returns 0xFFFF without opening anything.
Status openKey(KeyRow row, plat::RegKey* out);

// Reads every value of one key (`keyPath`, or the row's path when null, under
// `nativeRootPath`) into one buffer, the values' data back to back in the
// registry's enumeration order. With `buffer` null or *bufferSize below value
// count x longest length, stores the space needed and returns 234. Copies
// never exceed the caller's buffer or the work area, whatever the values do
// between the size query and the enumeration: a value grown past the longest
// length fails with 234, values added after the query are left out, values
// removed make the enumeration fail; nothing is copied on a failure. A
// `machineName` other than null or empty (another machine's store) is refused
// with 53 (bad network path).
Status get_reginfo(const char* machineName, KeyRow row, const char* keyPath,
                   const char* nativeRootPath, uint8_t* buffer, uint32_t* bufferSize,
                   uint32_t* longestValue, uint32_t* valueCount);

// Reads a whole table key with the two-call protocol into a heap buffer from
// AllocateHeapMemory (*buffer, null until allocated; the caller frees it, also
// after a failure). Failures report the table-read event with the row's key
// path: data 1 when the size query fails (result 1), the status when the read
// fails (result the status). `dataSize` (may be null) receives the number of
// bytes read into the buffer (value count x longest length), so that a caller
// walking records never reads past them whatever the stored values' sizes.
Status readRegistryTableData(uint8_t** buffer, KeyRow row, uint32_t* valueCount,
                             uint32_t* dataSize = nullptr);

}  // namespace mvx
