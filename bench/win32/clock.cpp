/*
 * Reads the performance counter and converts ticks to microseconds.
 */
#include "bench/win32/clock.h"

#include <windows.h>

namespace winebench {

int64_t Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Us(int64_t ticks) {
  // The frequency is fixed at system boot, so one query suffices; 10 MHz gives 0.1.
  static const double usPerTick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1e6 / static_cast<double>(f.QuadPart);
  }();
  return static_cast<double>(ticks) * usPerTick;
}

double UsBetween(int64_t from, int64_t to) { return to > from ? Us(to - from) : 0; }

}  // namespace winebench
