// mvxsnmp's own messages on standard error. Two threads write to the same
// place (the serving thread about the master and its notifications, the
// agent's thread about SETs, and the agent's output on standard output), so
// each message goes out whole, in one write, and never flushes the other
// thread's half-written standard output: a line read back from a log that
// holds both streams is never cut by another.
#pragma once

#include <string_view>

namespace mvxsnmp {

// Writes "mvxsnmp: MESSAGE" and a newline to standard error in one write.
void Diagnose(std::string_view message) noexcept;

}  // namespace mvxsnmp
