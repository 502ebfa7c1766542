// The caller of the request the current thread answers. A request may name
// the caller's memory by pointer (the ROM call's reply area, a physical
// memory read's destination): on the simulation the caller shares the
// machine's address space; behind a real driver host it is another process,
// written with the process-memory calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

// Copies `length` bytes to `address` in the caller. False when the caller's
// memory there cannot be written (nothing is written then, or part of it).
bool WriteToCaller(void* address, const void* bytes, size_t length);

// The tag of the request this thread answers, which a cancel names (0 where
// requests are never cancelled).
uint64_t CurrentRequestTag();

}  // namespace machine
