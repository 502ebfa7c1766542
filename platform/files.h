// Files and directories, read-only, with Windows path names (case-insensitive).
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace plat {

struct FileObject;
using File = FileObject*;

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

// Opens a file for reading in binary mode; null (last error set) on failure.
File FileOpenRead(const char* path);
// Reads up to `length` bytes; *got receives the count (0 at the end of the
// file). Returns false on a read error.
bool FileRead(File file, void* buffer, uint32_t length, uint32_t* got);
void FileClose(File file);

// The attributes of a path, or kInvalidFileAttributes when it does not exist.
uint32_t FileAttributes(const char* path);

// Copies the system directory (NUL-terminated) into `buffer` of `size` bytes.
// Returns its length without the NUL; when `size` is too small, the size
// needed including the NUL; 0 on failure.
uint32_t SystemDirectory(char* buffer, uint32_t size);

}  // namespace plat
