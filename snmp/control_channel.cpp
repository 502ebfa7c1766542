#include "snmp/control_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace mvxsnmp {

// A line longer than this is no command: it is skipped to its end, so that
// a writer that never ends its line cannot make the subagent hold it all.
constexpr size_t kLongestLine = 64 * 1024;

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

bool ControlChannel::Read(std::vector<std::string>* lines, uint32_t* skipped) {
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) {
    if (!pending_.empty() && !skipping_) lines->push_back(std::move(pending_));
    pending_.clear();
    return false;
  }
  std::string_view in(buf, static_cast<size_t>(n));
  for (size_t eol; (eol = in.find('\n')) != std::string_view::npos; in.remove_prefix(eol + 1)) {
    if (!skipping_) {
      pending_.append(in.substr(0, eol));
      lines->push_back(std::move(pending_));
    }
    pending_.clear();
    skipping_ = false;
  }
  if (!skipping_) pending_.append(in);
  if (pending_.size() > kLongestLine) {
    pending_.clear();
    skipping_ = true;
    ++*skipped;
  }
  return true;
}

}  // namespace mvxsnmp
