// The end of a run's output: a write to standard output that failed (a full
// disk, a closed pipe) fails the run rather than passing unseen.
#pragma once

#include <ostream>

namespace mvxhost {

// Flushes standard output (and `also`, a stream of its own onto it, when
// given) and says whether everything written to it got there; when not,
// names the failure on standard error after "PROGRAM: ".
bool OutputWritten(const char* program, std::ostream* also = nullptr);

}  // namespace mvxhost
