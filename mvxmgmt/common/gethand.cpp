// Native key handles by path.
#include "mvxmgmt/common/gethand.h"

#include <cstddef>

namespace mvx {
namespace {

// The longest native path the conversion takes, in characters.
constexpr size_t kMaxNativePath = 250;

}  // namespace

plat::RegKey get_handle(const char* path, plat::NtStatus* status) {
  plat::NtStatus ignored = 0;
  if (status == nullptr) status = &ignored;
  if (path == nullptr) {
    *status = plat::kStatusInvalidParameter;
    return nullptr;
  }

  // A longer path is refused rather than cut: a cut path would name another key.
  char16_t wide[kMaxNativePath];
  size_t length = 0;
  for (; path[length] != '\0'; ++length) {
    if (length == kMaxNativePath) {
      *status = plat::kStatusObjectNameInvalid;
      return nullptr;
    }
    wide[length] = static_cast<char16_t>(static_cast<unsigned char>(path[length]));
  }

  plat::RegKey key = nullptr;
  const plat::NtStatus opened = plat::RegistryNativeOpenKey(wide, length, &key);
  if (!plat::NtSuccess(opened)) {
    *status = opened;
    return nullptr;
  }
  *status = 0;
  return key;
}

void cls_handle(plat::RegKey handle) {
  if (handle != nullptr) plat::RegistryCloseKey(handle);
}

}  // namespace mvx
