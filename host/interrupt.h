// Ctrl-C in the host: it never ends the process at once (the agent must be
// stopped and the exports written); it cancels the line being typed or a
// running advance, and in a script ends the run after the current command.
#pragma once

namespace mvxhost {

// Installs the SIGINT handler, which only records the request.
void InterruptInstall();
// Whether Ctrl-C was pressed since the last InterruptClear.
bool InterruptPending();
void InterruptClear();
// Readable once Ctrl-C was pressed (until InterruptClear): a wait on input
// that includes it cannot miss the press; -1 before InterruptInstall.
int InterruptWakeFd();

}  // namespace mvxhost
