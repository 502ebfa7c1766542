// On the simulation the agent and the machine share one address space.
#include <cstring>

#include "machine/caller.h"

namespace machine {

bool WriteToCaller(void* address, const void* bytes, size_t length) {
  if (length != 0) std::memcpy(address, bytes, length);
  return true;
}

uint64_t CurrentRequestTag() { return 0; }

}  // namespace machine
