// Host commands arriving line by line on a file descriptor: a FIFO, a file
// or standard input. A FIFO is opened for writing too, so that it never
// reads as ended between two writers.
#pragma once

#include <string>
#include <vector>

namespace mvxsnmp {

class ControlChannel {
 public:
  ControlChannel() = default;
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // "-" is standard input. False with *error.
  bool Open(const std::string& path, std::string* error);
  int fd() const { return fd_; }
  // Reads what is there, appending each whole line; false at the end of the
  // input (a last line without its newline is given then). A line longer
  // than a script line may be is given cut one byte past that limit, so that
  // the parser refuses it.
  bool Read(std::vector<std::string>* lines);

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string pending_;  // at most mvxhost::kMaxScriptLineBytes + 1 bytes
};

}  // namespace mvxsnmp
