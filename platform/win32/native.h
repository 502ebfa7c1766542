// The native calls of ntdll that the Win32 backend makes: opening a key or a
// device by its native name, device control requests and the native close.
// They are looked up in ntdll at run time, so no import library is needed.
// Plain types only: the Windows headers stay in the .cpp files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace plat::win32 {

// Opens the key at native path `path` (`length` UTF-16 characters), with no
// root directory and case-insensitive lookup, for `access`.
NtStatus NativeOpenKey(const char16_t* path, size_t length, uint32_t access, void** key);

// Opens the file or device `name` the same way, with `access`, `share` and
// the open `options` of the native open.
NtStatus NativeOpenFile(const char16_t* name, size_t length, uint32_t access, uint32_t share,
                        uint32_t options, void** file);

// One control request on a handle opened for synchronous I/O; returns when
// the device completes it. `returned` receives the output bytes written,
// never more than `outputLength`.
NtStatus NativeDeviceControl(void* file, uint32_t controlCode, const void* input,
                             uint32_t inputLength, void* output, uint32_t outputLength,
                             uint32_t* returned);

NtStatus NativeClose(void* handle);

}  // namespace plat::win32
