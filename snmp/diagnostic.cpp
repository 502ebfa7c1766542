#include "snmp/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace mvxsnmp {

void Diagnose(std::string_view message) noexcept {
  try {
    std::string line = "mvxsnmp: ";
    line.append(message);
    line.push_back('\n');
    // A short write (a pipe near full) goes on from where it stopped; a
    // failed one is dropped: standard error has nowhere else to complain.
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  } catch (...) {
    // No memory for the line: nothing to say it with either.
  }
}

}  // namespace mvxsnmp
