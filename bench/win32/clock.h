// The performance counter, the clock every process of the system shares:
// the program's readings, the agent's (in its device call's wrapper) and the
// machine process's can be set side by side.
#pragma once

#include <cstdint>

namespace winebench {

int64_t Ticks();
double Us(int64_t ticks);
// From `from` to `to`, in microseconds; none when `to` is not later.
double UsBetween(int64_t from, int64_t to);

}  // namespace winebench
