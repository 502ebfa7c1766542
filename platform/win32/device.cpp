// Native device I/O: the open, the control requests and the close of the
// native API, so that a device is reached by its name in the object
// namespace (\Device\...), as a kernel driver registers it.
#include <windows.h>

#include "platform/device.h"
#include "platform/win32/native.h"

namespace plat {
namespace {

// Synchronous I/O whose waits are alertable (the native open's
// FILE_SYNCHRONOUS_IO_ALERT).
constexpr ULONG kSynchronousIoAlert = 0x00000010;

}  // namespace

NtStatus DeviceOpen(const char16_t* name, size_t length, Handle* out) {
  if (out == nullptr) return kStatusInvalidParameter;
  *out = nullptr;
  void* device = nullptr;
  const NtStatus status =
      win32::NativeOpenFile(name, length, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, kSynchronousIoAlert, &device);
  if (NtSuccess(status)) *out = static_cast<Handle>(device);
  return status;
}

NtStatus DeviceControl(Handle device, uint32_t controlCode, const void* input,
                       uint32_t inputLength, void* output, uint32_t outputLength,
                       uint32_t* returned) {
  return win32::NativeDeviceControl(device, controlCode, input, inputLength, output, outputLength,
                                    returned);
}

NtStatus DeviceClose(Handle device) { return win32::NativeClose(device); }

}  // namespace plat
