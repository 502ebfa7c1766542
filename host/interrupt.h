// Ctrl-C, SIGTERM and SIGHUP in the host: none of them ends the process at
// once (the agent must be stopped and the exports written). Ctrl-C cancels
// the line being typed or a running advance, and in a script ends the run
// after the current command. SIGTERM and SIGHUP (a service manager stopping
// the host, the terminal gone) end the run as the end of its input does:
// after the current command, a running advance cancelled, at the prompt at
// once.
#pragma once

#include <chrono>

namespace mvxhost {

// Installs the handlers, which only record the request.
void InterruptInstall();
// Whether Ctrl-C was pressed since the last InterruptClear, or the run was
// asked to end.
bool InterruptPending();
void InterruptClear();
// Whether SIGTERM or SIGHUP asked the run to end; InterruptClear keeps it.
bool EndRequested();
// Readable once Ctrl-C was pressed or the end asked for (until
// InterruptClear): a wait on input that includes it cannot miss either; -1
// before InterruptInstall.
int InterruptWakeFd();
// Waits `limit` or until InterruptPending, whichever comes first.
void InterruptWait(std::chrono::milliseconds limit);

}  // namespace mvxhost
