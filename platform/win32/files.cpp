// Files for reading, their attributes and the system directory, through the
// ANSI file calls.
#include <windows.h>

#include "platform/files.h"

namespace plat {
namespace {

HANDLE ToHandle(File file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

File FileOpenRead(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Fails while another handle has write access, and keeps later writers out until this one is
  // closed.
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA signals failure with INVALID_HANDLE_VALUE, not null; callers get null, which
  // FileClose ignores.
  return file == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<File>(file);
}

bool FileRead(File file, void* buffer, uint32_t length, uint32_t* got) {
  if (got != nullptr) *got = 0;
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD read = 0;
  // At the end of the file ReadFile succeeds with zero bytes, so the result is true with *got 0.
  if (!ReadFile(ToHandle(file), buffer, length, &read, nullptr)) return false;
  if (got != nullptr) *got = read;
  return true;
}

void FileClose(File file) {
  if (file != nullptr) CloseHandle(ToHandle(file));
}

uint32_t FileAttributes(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidFileAttributes;
  }
  return GetFileAttributesA(path);
}

uint32_t SystemDirectory(char* buffer, uint32_t size) {
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Gives the length without the terminator when the path fits, otherwise the size needed
  // including it: a 19-character path gives 19 for size 20, but 20 for size 19.
  return GetSystemDirectoryA(buffer, size);
}

}  // namespace plat
