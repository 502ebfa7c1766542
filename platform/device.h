// Native device I/O: open a device by its native name and send it control
// requests. Results are NT status values (negative = failure).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "platform/sync.h"

namespace plat {

// Opens `name` (UTF-16, `length` characters) with no root directory and
// case-insensitive lookup, for read data, write data and synchronize, sharing
// read and write, synchronous alertable I/O.
NtStatus DeviceOpen(const char16_t* name, size_t length, Handle* out);

// Sends one control request and returns when the device completes it.
// `returned` (may be null) receives the number of output bytes written.
NtStatus DeviceControl(Handle device, uint32_t controlCode, const void* input,
                       uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t* returned = nullptr);

NtStatus DeviceClose(Handle device);

}  // namespace plat
