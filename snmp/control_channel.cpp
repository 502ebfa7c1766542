#include "snmp/control_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/script.h"

namespace mvxsnmp {

ControlChannel::~ControlChannel() {
  if (owned_) close(fd_);
}

bool ControlChannel::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
    return true;
  }
  struct stat st {};
  const bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  fd_ = open(path.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  owned_ = fd_ >= 0;
  if (fd_ < 0) *error = "cannot open " + path + ": " + std::strerror(errno);
  return fd_ >= 0;
}

bool ControlChannel::Read(std::vector<std::string>* lines) {
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) {
    if (!pending_.empty()) lines->push_back(std::move(pending_));
    pending_.clear();
    return false;
  }
  // A line past the script line limit is cut one byte after it, so that the
  // parser refuses it, and the rest of it is dropped.
  for (std::string_view rest(buf, static_cast<size_t>(n)); !rest.empty();) {
    const size_t eol = rest.find('\n');
    const std::string_view part = rest.substr(0, eol);
    pending_.append(part.substr(0, std::min(part.size(), mvxhost::kMaxScriptLineBytes + 1 - pending_.size())));
    if (eol == std::string_view::npos) break;
    lines->push_back(std::move(pending_));
    pending_.clear();
    rest.remove_prefix(eol + 1);
  }
  return true;
}

}  // namespace mvxsnmp
