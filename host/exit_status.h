// The exit statuses of mvxhost, mvxsnmp and the Windows host, which scripts
// may rely on, and what each means (printed by --help).
#pragma once

namespace mvxhost {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadInput = 2;

struct ExitStatusInfo {
  int status;
  const char* meaning;
};

inline constexpr ExitStatusInfo kExitStatuses[] = {
    {kExitDone, "every command was carried out (and, with --strict, every agent result was a success)"},
    {kExitFailed, "a command failed, an expect did not hold, an export or standard output could not be "
                  "written, an agent thread never blocks, a script was interrupted or ended by a signal, a line "
                  "at the prompt could not be parsed, Net-SNMP's agent library could not be set up (mvxsnmp), "
                  "or (with --strict) an agent result was a failure"},
    {kExitBadInput, "bad input: an option, a script line, a machine file or the agent library; nothing ran"},
};

}  // namespace mvxhost
