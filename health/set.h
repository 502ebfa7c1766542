// The SET handlers of the ASR settings and of the remote restart.
//
// setAsr changes one ASR setting: it checks the value, writes the firmware
// variable (or asks the health driver to switch ASR on or off), updates the
// field of the stored Cpr record and rewrites it. setReboot restarts the
// machine: it prepares the firmware and the CMOS, runs the administrator's
// command file, and asks the system to shut down and restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "health/set_table.h"
#include "health/subservice.h"
#include "mvxmgmt/common/status.h"
#include "platform/sync.h"

namespace mvx {

// The longest pager message SET 630 accepts, and its characters.
inline constexpr uint32_t kMessageDigitsLongest = SetTypeOf(kSetMessageDigits).longest;
inline constexpr std::string_view kMessageDigitCharacters = SetTypeOf(kSetMessageDigits).characters;

// The notice shown to logged-on users before the restart, and for how long.
inline constexpr char kShutdownMessage[] =
    "System shutdown initiated by"
    "                                  "
    "remote management station. ";
static_assert(sizeof kShutdownMessage - 1 == 89);
inline constexpr uint32_t kShutdownNoticeSeconds = 30;

// How long the shutdown command file may run before it is ended.
inline constexpr uint32_t kCommandFileLimitMs = 30000;
// The room of the command file name, with its NUL; the stored value must
// be shorter.
inline constexpr size_t kCommandFileRoom = 260;

// One ASR SET request (`type` one of the types whose handler is
// SetHandler::Asr). 0 done; 1 refused; otherwise the failing status of the
// record read, a variable write or the record write.
Status setAsr(uint32_t type, const SetValue* value);

// Switches ASR on (value 4) or off (value 3) through the driver on `device`
// and stores the new state in *asrStatus. 1 when the record has no ASR
// configuration, for any other value, or when the driver fails the request;
// 0 otherwise (also when ASR already is in that state).
Status setAsrStatus(uint8_t* asrStatus, plat::Handle device, const SetValue* value);

// Sets one on/off switch (*state: 2 off, 3 on) to the integer `value` by
// writing "0" or "1" to `variable` through `device`. 1 when the switch is
// unavailable or the value is not 2 or 3; the write's status when it fails
// (the switch unchanged); 0 otherwise (also when already in that state).
Status setCommStat(uint32_t* state, plat::Handle device, const SetValue* value,
                   const char* variable);

// SET 224: restarts the machine when the value is one of the two
// confirmation codes (health/reboot_codes.h) and the stored SystemBoard
// record allows remote SET requests. 0 when the system accepted the
// shutdown; 1, or the registry status of reading the SystemBoard record.
Status setReboot(const SetValue* value);

// Checks and completes the command file name in `fileName` (NUL-terminated):
// an empty name is usable (nothing is run); a name without a drive ("X:")
// becomes the system directory, a backslash and the name. 1 usable, 0
// refused: no NUL in the buffer, a double quote in the name, no system
// directory, a full name of 260 characters or more, a directory, or a name
// that does not exist.
int ValidateCmdFile(char (&fileName)[kCommandFileRoom]);

// Runs `commandLine` (nothing when it is empty) and waits for it to end, at
// most kCommandFileLimitMs; a process still running then is ended. Failures
// are reported as events.
void ShutdCreateProcess(const char* commandLine);

}  // namespace mvx
