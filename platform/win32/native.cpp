// The ntdll calls, looked up once by name. A call whose entry point is
// missing fails with STATUS_PROCEDURE_NOT_FOUND, as the loader reports it.
#include "platform/win32/native.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <string>

namespace plat::win32 {
namespace {

constexpr NtStatus kStatusProcedureNotFound = static_cast<NtStatus>(0xC000007Au);
constexpr NtStatus kStatusPending = 0x00000103;
constexpr ULONG kObjCaseInsensitive = 0x00000040;
// The longest name a UNICODE_STRING holds: its byte length is 16 bits.
constexpr size_t kMaxNameCharacters = 0xFFFE / sizeof(WCHAR);

using NtOpenKeyFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using NtOpenFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      ULONG, ULONG);
using NtDeviceIoControlFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                                 PIO_STATUS_BLOCK, ULONG, PVOID, ULONG, PVOID,
                                                 ULONG);
using NtCloseFn = NTSTATUS(NTAPI*)(HANDLE);

struct Ntdll {
  NtOpenKeyFn openKey = nullptr;
  NtOpenFileFn openFile = nullptr;
  NtDeviceIoControlFileFn deviceIoControlFile = nullptr;
  NtCloseFn close = nullptr;
};

// The procedure of that name, as the function type it has. The cast goes
// through void(*)(), the function pointer type that stands for any.
template <class Fn>
Fn Procedure(HMODULE module, const char* name) {
  const FARPROC address = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

const Ntdll& Api() {
  static const Ntdll api = [] {
    Ntdll found;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return found;
    found.openKey = Procedure<NtOpenKeyFn>(ntdll, "NtOpenKey");
    found.openFile = Procedure<NtOpenFileFn>(ntdll, "NtOpenFile");
    found.deviceIoControlFile = Procedure<NtDeviceIoControlFileFn>(ntdll, "NtDeviceIoControlFile");
    found.close = Procedure<NtCloseFn>(ntdll, "NtClose");
    return found;
  }();
  return api;
}

// A native name with the object attributes that name it: no root
// directory, case-insensitive lookup. Holds its own copy of the characters.
class NativeName {
 public:
  NativeName(const char16_t* name, size_t length) : text_(name, name + length) {
    string_.Length = static_cast<USHORT>(text_.size() * sizeof(WCHAR));
    string_.MaximumLength = string_.Length;
    string_.Buffer = text_.data();
    InitializeObjectAttributes(&attributes_, &string_, kObjCaseInsensitive, nullptr, nullptr);
  }
  NativeName(const NativeName&) = delete;
  NativeName& operator=(const NativeName&) = delete;

  POBJECT_ATTRIBUTES attributes() { return &attributes_; }

 private:
  std::wstring text_;
  UNICODE_STRING string_{};
  OBJECT_ATTRIBUTES attributes_{};
};

// The checks every open makes of a name before it reaches the system.
NtStatus CheckName(const char16_t* name, size_t length, void** out) {
  if (out == nullptr || (name == nullptr && length != 0)) return kStatusInvalidParameter;
  *out = nullptr;
  if (length == 0 || length > kMaxNameCharacters) return kStatusObjectNameInvalid;
  return kStatusSuccess;
}

}  // namespace

NtStatus NativeOpenKey(const char16_t* path, size_t length, uint32_t access, void** key) {
  const NtStatus checked = CheckName(path, length, key);
  if (!NtSuccess(checked)) return checked;
  if (Api().openKey == nullptr) return kStatusProcedureNotFound;
  NativeName name(path, length);
  HANDLE handle = nullptr;
  const NTSTATUS status = Api().openKey(&handle, access, name.attributes());
  if (NT_SUCCESS(status)) *key = handle;
  return status;
}

NtStatus NativeOpenFile(const char16_t* fileName, size_t length, uint32_t access, uint32_t share,
                        uint32_t options, void** file) {
  const NtStatus checked = CheckName(fileName, length, file);
  if (!NtSuccess(checked)) return checked;
  if (Api().openFile == nullptr) return kStatusProcedureNotFound;
  NativeName name(fileName, length);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = Api().openFile(&handle, access, name.attributes(), &io, share, options);
  if (NT_SUCCESS(status)) *file = handle;
  return status;
}

NtStatus NativeDeviceControl(void* file, uint32_t controlCode, const void* input,
                             uint32_t inputLength, void* output, uint32_t outputLength,
                             uint32_t* returned) {
  if (returned != nullptr) *returned = 0;
  if ((input == nullptr && inputLength != 0) || (output == nullptr && outputLength != 0))
    return kStatusInvalidParameter;
  if (Api().deviceIoControlFile == nullptr) return kStatusProcedureNotFound;
  IO_STATUS_BLOCK io{};
  // The input buffer is only read; the native call's parameter is not const.
  NTSTATUS status = Api().deviceIoControlFile(file, nullptr, nullptr, nullptr, &io, controlCode,
                                              const_cast<void*>(input), inputLength, output,
                                              outputLength);
  if (status == kStatusPending) {
    // A handle opened for synchronous I/O completes before the call returns;
    // one that was not is waited for here, so the call stays synchronous.
    if (WaitForSingleObject(file, INFINITE) != WAIT_OBJECT_0) return kStatusUnsuccessful;
    status = io.Status;
  }
  if (returned != nullptr && NT_SUCCESS(status))
    *returned = static_cast<uint32_t>(std::min<ULONG_PTR>(io.Information, outputLength));
  return status;
}

NtStatus NativeClose(void* handle) {
  if (Api().close == nullptr) return kStatusProcedureNotFound;
  return Api().close(handle);
}

}  // namespace plat::win32
