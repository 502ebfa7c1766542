/*
 * Flushes the caller's stream first, then std::cout and C stdio; each flush runs even after an
 * earlier one failed.
 */
#include "host/output_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace mvxhost {

bool OutputWritten(const char* program, std::ostream* also) {
  // Cleared so that a code left by earlier work is not printed as the cause.
  errno = 0;
  bool ok = true;
  if (also != nullptr) ok = static_cast<bool>(also->flush()) && ok;
  ok = static_cast<bool>(std::cout.flush()) && ok;
  ok = std::fflush(stdout) == 0 && ok;
  ok = std::ferror(stdout) == 0 && ok;
  if (ok) return true;
  const int error = errno;
  std::cerr << program << ": cannot write to standard output";
  if (error != 0) std::cerr << ": " << std::strerror(error);
  std::cerr << "\n";
  return false;
}

}  // namespace mvxhost
