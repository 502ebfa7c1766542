// The machine process's control pipe: the host's script commands that change
// the machine (health events, log entries, firmware variables) and the wait
// for the agent to fall quiet. One line a message, answered "ok" or
// "error TEXT":
//   event CORR FANS TEMP FTPS CRIT     (decimal fields of the health event record)
//   log LOG SLOT HEX16 HEAD            (LOG 0 critical, 1 corrected; HEAD 0 or 1)
//   ev NAME HEX | ev NAME -            (the variable's bytes, or absent)
//   settle                             (answered once the agent has settled, below)
//   waits                              (answered "ok N": the wait requests pending)
//   waited N                           (answered once N wait requests have come since the
//                                       machine started: "ok COUNT ARRIVED ANSWERED REQUESTS",
//                                       the wait requests so far, the performance-counter
//                                       ticks at which the latest came and at which the
//                                       latest was answered with an event, and every
//                                       request relayed so far, waits included)
//   last                               (answered "ok ARRIVED ANSWERED": the ticks at which the
//                                       latest request that is not a wait came and was answered)
#pragma once

#include <cstdint>

namespace machine::win32 {

inline constexpr char kControlPipe[] = "\\\\.\\pipe\\MvxHlthMachineControl";
inline constexpr uint32_t kControlMessageMax = 4096;
// Clients the control pipe serves at once.
inline constexpr uint32_t kControlClients = 8;
// The agent counts as settled when the driver has seen no request for
// kQuietMs and the poll thread is back in its wait; after a pass that is not
// followed by a wait (the last one, at stop), when it has seen none for
// kLastPassQuietMs. A settle waits kSettleLimitMs at most.
inline constexpr uint32_t kQuietMs = 400;
inline constexpr uint32_t kLastPassQuietMs = 3000;
inline constexpr uint32_t kSettleLimitMs = 60000;

}  // namespace machine::win32
