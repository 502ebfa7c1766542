/*
 * Collects a file or standard input in chunks and hands the text over only once the read has ended
 * without error and within the limit. A failure leaves the caller's text untouched and fills the
 * error instead. The wording of limits is shared, so other size complaints can read the same.
 */
#include "machine/bounded_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace machine {

std::string LimitText(size_t bytes) {
  const std::string exact = std::to_string(bytes) + " bytes";
  // Units appear only for exact multiples: 65536 gives "64 KiB (65536 bytes)", while 1536 stays
  // "1536 bytes".
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB (" + exact + ")";
  if (bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB (" + exact + ")";
  return exact;
}

std::string TooLargeText(size_t maxBytes, const char* what) {
  return "is larger than the " + LimitText(maxBytes) + " " + what + " may have";
}

bool ReadBounded(const std::string& path, size_t maxBytes, const char* what, std::string* text,
                 std::string* error) {
  const bool standardInput = path == "-";
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> opened;
  // Cleared so that an older failure's code is not reported as this one's.
  errno = 0;
  if (!standardInput) {
    opened.reset(std::fopen(path.c_str(), "rb"));
    if (!opened) {
      *error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
      return false;
    }
  }
  std::FILE* in = standardInput ? stdin : opened.get();
  std::string out;
  char chunk[65536];
  while (out.size() <= maxBytes) {
    // The one byte past the limit tells a file that exactly fills it from a larger one.
    const size_t want = std::min(sizeof chunk, maxBytes + 1 - out.size());
    const size_t got = std::fread(chunk, 1, want, in);
    out.append(chunk, got);
    if (got < want) break;
  }
  if (std::ferror(in)) {
    // A directory opens and fails here with EISDIR.
    *error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  if (out.size() > maxBytes) {
    *error = TooLargeText(maxBytes, what);
    return false;
  }
  *text = std::move(out);
  return true;
}

}  // namespace machine
