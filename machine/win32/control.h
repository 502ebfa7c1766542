// The machine process's control pipe: the host's script commands that change
// the machine (health events, log entries, firmware variables) and the wait
// for the agent to fall quiet. One line a message, answered "ok" or
// "error TEXT":
//   event CORR FANS TEMP FTPS CRIT     (decimal fields of the health event record)
//   log LOG SLOT HEX16 HEAD            (LOG 0 critical, 1 corrected; HEAD 0 or 1)
//   ev NAME HEX | ev NAME -            (the variable's bytes, or absent)
//   settle                             (answered once no request but waits has run for kQuietMs)
#pragma once

#include <cstdint>

namespace machine::win32 {

inline constexpr char kControlPipe[] = "\\\\.\\pipe\\MvxHlthMachineControl";
inline constexpr uint32_t kControlMessageMax = 4096;
// How long the driver must see no request (but the poll thread's wait) for
// the agent to count as settled, and how long a settle waits at most.
inline constexpr uint32_t kQuietMs = 400;
inline constexpr uint32_t kSettleLimitMs = 60000;

}  // namespace machine::win32
