// Reading a file from outside whole, within a size limit: a file that does
// not end (a device, a pipe that keeps writing) or that is too large is
// refused after at most the limit and one more byte are read.
#pragma once

#include <cstddef>
#include <string>

namespace machine {

// Reads all of `path` ("-": standard input) into *text when it holds at most
// `maxBytes` bytes. Otherwise returns false with *error set to what is wrong
// ("cannot be read: No such file or directory", "is larger than the 4 MiB
// (4194304 bytes) a machine file may have", naming `what` as the kind of file).
bool ReadBounded(const std::string& path, size_t maxBytes, const char* what, std::string* text,
                 std::string* error);

// "4 MiB (4194304 bytes)": a limit as the errors name it.
std::string LimitText(size_t bytes);

// "is larger than the 4 MiB (4194304 bytes) a machine file may have": the
// complaint about a text past its size limit, `what` naming its kind.
std::string TooLargeText(size_t maxBytes, const char* what);

}  // namespace machine
