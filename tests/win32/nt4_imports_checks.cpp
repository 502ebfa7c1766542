// The calls platform/win32/nt4_imports.cpp makes where the system lacks a
// function, run here beside the system's own function on the same input.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win32/nt4_imports.h"
#include "tests/support/check.h"

// A file of known size, opened, against msvcrt's _fstat64: every field the
// older call has agrees, the size and the times widened.
CHECK_CASE(Nt4Imports, FileStatusFromTheOlderCallIsTheSystems) {
  char directory[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  CHECK(GetTempPathA(sizeof directory, directory) != 0);
  CHECK(GetTempFileNameA(directory, "mvx", 0, path) != 0);
  const std::string contents(70000, 'x');  // more than 16 bits of size
  FILE* file = std::fopen(path, "wb");
  CHECK(file != nullptr);
  if (file == nullptr) return;
  CHECK_EQ(std::fwrite(contents.data(), 1, contents.size(), file), contents.size());
  std::fclose(file);
  const int descriptor = _open(path, _O_RDONLY | _O_BINARY);
  CHECK(descriptor >= 0);
  if (descriptor < 0) return;

  struct _stat64 system {};
  struct _stat64 older {};
  CHECK_EQ(_fstat64(descriptor, &system), 0);
  CHECK_EQ(plat::win32::FileStatusFromOlderCall(descriptor, &older), 0);
  CHECK_EQ(static_cast<int64_t>(older.st_size), static_cast<int64_t>(contents.size()));
  CHECK_EQ(static_cast<int64_t>(older.st_size), static_cast<int64_t>(system.st_size));
  CHECK_EQ(static_cast<int>(older.st_mode), static_cast<int>(system.st_mode));
  CHECK_EQ(static_cast<int>(older.st_nlink), static_cast<int>(system.st_nlink));
  CHECK_EQ(static_cast<int64_t>(older.st_mtime), static_cast<int64_t>(system.st_mtime));
  CHECK_EQ(static_cast<int64_t>(older.st_atime), static_cast<int64_t>(system.st_atime));
  CHECK_EQ(static_cast<int64_t>(older.st_ctime), static_cast<int64_t>(system.st_ctime));
  CHECK(older.st_mtime > 0);

  // A descriptor that is not open fails as the system's call fails.
  _close(descriptor);
  errno = 0;
  CHECK_EQ(_fstat64(descriptor, &system), -1);
  const int systemError = errno;
  errno = 0;
  CHECK_EQ(plat::win32::FileStatusFromOlderCall(descriptor, &older), -1);
  CHECK_EQ(errno, systemError);
  DeleteFileA(path);
}
