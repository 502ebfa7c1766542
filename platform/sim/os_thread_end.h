// The end of an agent thread's OS thread where it stands, for a thread ended
// by force (Fidelity::Strict): nothing more of it runs, no frame of its stack
// is unwound, and the stack stays mapped, so that whatever its frames hold
// stays held as on Windows. The kernel's task, and with it a process id, is
// given back at once: a run that ends thousands of threads (the hang pass)
// keeps none of them, where an OS thread kept asleep would hold one each for
// the rest of the process.
#pragma once

namespace sim::detail {

// Ends the calling OS thread. It must hold no lock: nothing it holds is ever
// given back. Under the leak checker its stack is scanned as a root from then
// on, as a running thread's is.
[[noreturn]] void EndOsThreadInPlace();

}  // namespace sim::detail
