#include "health/recordlock.h"

namespace mvx {

std::mutex& LastCriticalErrLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& CprLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace mvx
