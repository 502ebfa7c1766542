// Every event code the agent raises, with the message the event viewer shows
// for it. This table is the one home of the codes: the agent names them by the
// constants, the message file and the host's event printer are made from
// kEventMessages.
//
// Codes are NT message identifiers of facility 0x435: bits 31-30 severity,
// bits 15-8 the category. "%1" in a message stands for the event's insertion
// string.
#pragma once

#include <cstdint>

namespace mvx::evt {

// Holds the numbers, names and texts of the events the agent reports. Each constant is a complete
// 32-bit NT message identifier, and kEventMessages pairs it with a symbolic name and a text. Code
// that raises an event passes the constant, as readRegistryTableData does with kTableReadFailed,
// and code that prints one goes back from number to text through EventMessageText. Everything here
// is a compile-time constant, so there is no state to set up and no order of calls to keep.
inline constexpr uint32_t kBadCommand = 0x84350100;
// The top hex digit carries the severity: 0xC4350600 starts with bits 11 (error), kBadCommand's
// 0x84350100 with 10 (warning). The third byte is the category, 6 here and 1 for kBadCommand.
inline constexpr uint32_t kInventoryFailed = 0xC4350600;
inline constexpr uint32_t kHealthInitFailed = 0xC4350601;
inline constexpr uint32_t kWaitRequestFailed = 0xC4350602;
// openKey does not raise this itself: when the root cannot be opened it prints a line and returns
// 0xFFFF, so any event is up to its caller.
inline constexpr uint32_t kRegistryRootFailed = 0xC4350604;
inline constexpr uint32_t kEventCreateFailed = 0xC4350605;
inline constexpr uint32_t kThreadCreateFailed = 0xC4350606;
inline constexpr uint32_t kDriverOpenFailed = 0xC4350607;
// A warning like kBadCommand (top bits 10), as the log is supported and merely switched off.
inline constexpr uint32_t kCorrMemNotEnabled = 0x84350609;
// From here to the end of the list the top two bits are 00, the NT success severity, although the
// texts report failures. Severity therefore cannot be used to pick out the failures.
inline constexpr uint32_t kMibStatsFailed = 0x0435060A;
inline constexpr uint32_t kCritErrStepFailed = 0x0435060B;
inline constexpr uint32_t kCorrMemStepFailed = 0x0435060C;
inline constexpr uint32_t kThermalStepFailed = 0x0435060D;
inline constexpr uint32_t kUtilisationFailed = 0x0435060E;
// The low bytes have gaps (0x03, 0x08 and 0x0F are not used), so a code cannot serve as an index
// into kEventMessages.
inline constexpr uint32_t kUtilisationThreadEnded = 0x04350610;
inline constexpr uint32_t kSetWhileStopped = 0x04350611;
inline constexpr uint32_t kSetHandlerFailed = 0x04350612;
inline constexpr uint32_t kSetUnknownType = 0x04350613;
inline constexpr uint32_t kBootVariablesMissing = 0x04350614;
inline constexpr uint32_t kSystemBoardWithoutEisa = 0x04350615;
inline constexpr uint32_t kShutdownFailed = 0x04350616;
inline constexpr uint32_t kCommandFileStartFailed = 0x04350617;
// The 30 seconds stand as plain words in the message, so a change to the time allowed needs a
// change to the text as well.
inline constexpr uint32_t kCommandFileTimeout = 0x04350618;
inline constexpr uint32_t kNoEisaConfiguration = 0x04350619;
inline constexpr uint32_t kNotVendorMachine = 0x0435061A;
inline constexpr uint32_t kFtpsStepFailed = 0x0435061B;
// readRegistryTableData raises this with the key path as insertion string. Its size query counts
// as good only when it returns 234; any other status is logged as 1, so the registry error itself
// shows only when the second call fails. A failed allocation between the two calls returns without
// this event.
inline constexpr uint32_t kTableReadFailed = 0x0435061C;
// The raw data is the driver's control code here, while the other SET events carry the SET type.
inline constexpr uint32_t kSetDriverRequestFailed = 0x0435061D;
inline constexpr uint32_t kTooManyProcessors = 0x0435061E;
inline constexpr uint32_t kAllocationFailed = 0x0435061F;

// The facility bits: a code with none of them set is not one of the agent's.
inline constexpr uint32_t kFacilityBits = 0x04350000;

// Rows are filled by position, and the two strings have the same type, so swapping them would
// still compile.
struct EventMessage {
  uint32_t code;
  // Not always the constant's name in capitals: kWaitRequestFailed goes with MVX_WAIT_FAILED.
  const char* symbol;   // message compiler symbolic name
  // Kept with "%1" unexpanded; whoever prints it has to put the insertion string in.
  const char* message;  // what the event viewer shows
};

// One row for each constant above, in the same order. Nothing checks this at compile time: a
// constant added without a row still builds, and EventMessageText then returns null for it.
inline constexpr EventMessage kEventMessages[] = {
    {kBadCommand, "MVX_BAD_COMMAND",
     "The health agent received an unknown request: %1. The raw data holds the command or code."},
    {kInventoryFailed, "MVX_INVENTORY_FAILED",
     "The health agent could not collect the machine's inventory and did not start."},
    {kHealthInitFailed, "MVX_HEALTH_INIT_FAILED",
     "The health agent could not initialise health monitoring and did not start."},
    {kWaitRequestFailed, "MVX_WAIT_FAILED",
     "The health driver failed the request that waits for health events. The raw data holds the status."},
    {kRegistryRootFailed, "MVX_REGISTRY_ROOT_FAILED",
     "The health agent could not open HKEY_LOCAL_MACHINE\\SYSTEM. The raw data holds the registry error."},
    {kEventCreateFailed, "MVX_EVENT_CREATE_FAILED",
     "The health agent could not create a synchronisation event. The raw data holds the system error."},
    {kThreadCreateFailed, "MVX_THREAD_CREATE_FAILED",
     "The health agent could not start a worker thread. The raw data holds the system error."},
    {kDriverOpenFailed, "MVX_DRIVER_OPEN_FAILED",
     "The health agent could not open the health driver \\Device\\MvxHlth."},
    {kCorrMemNotEnabled, "MVX_CORRMEM_NOT_ENABLED",
     "The corrected memory log is supported on this machine but logging is switched off."},
    {kMibStatsFailed, "MVX_MIBSTATS_FAILED",
     "The health agent could not update the health condition. The raw data holds the status."},
    {kCritErrStepFailed, "MVX_CRITERR_FAILED",
     "The health agent could not refresh the critical error log. The raw data holds the status."},
    {kCorrMemStepFailed, "MVX_CORRMEM_FAILED",
     "The health agent could not refresh the corrected memory log. The raw data holds the status."},
    {kThermalStepFailed, "MVX_THERMAL_FAILED",
     "The health agent could not update the thermal and fan state. The raw data holds the status."},
    {kUtilisationFailed, "MVX_UTILISATION_FAILED",
     "The health agent could not update the system utilisation. The raw data holds the system error."},
    {kUtilisationThreadEnded, "MVX_UTILISATION_ENDED",
     "The utilisation thread ended because it could not open the health driver."},
    {kSetWhileStopped, "MVX_SET_STOPPED",
     "A SET request was refused because the health agent is stopped. The raw data holds the SET type."},
    {kSetHandlerFailed, "MVX_SET_FAILED",
     "A SET request was refused or failed. The raw data holds the SET type."},
    {kSetUnknownType, "MVX_SET_UNKNOWN",
     "A SET request named an object type the health agent does not handle. The raw data holds the SET type."},
    {kBootVariablesMissing, "MVX_BOOT_VARIABLES_MISSING",
     "Remote reboot SET requests are enabled, but the firmware boot variables are not available."},
    {kSystemBoardWithoutEisa, "MVX_SYSTEM_BOARD_NO_EISA",
     "The system board was read on a machine without EISA configuration."},
    {kShutdownFailed, "MVX_SHUTDOWN_FAILED",
     "The health agent could not initiate the system shutdown. The raw data holds the system error."},
    {kCommandFileStartFailed, "MVX_COMMAND_FILE_START_FAILED",
     "The shutdown command file %1 could not be started. The raw data holds the system error."},
    {kCommandFileTimeout, "MVX_COMMAND_FILE_TIMEOUT",
     "The shutdown command file %1 did not end within 30 seconds and was ended, or could not be ended. "
     "The raw data holds the system error."},
    {kNoEisaConfiguration, "MVX_NO_EISA",
     "The health driver reports that this machine has no EISA configuration."},
    {kNotVendorMachine, "MVX_NOT_VENDOR_MACHINE",
     "This machine is not one of the vendor's machines (the ROM signature is missing)."},
    {kFtpsStepFailed, "MVX_FTPS_FAILED",
     "The health agent could not update the power supply state. The raw data holds the status."},
    {kTableReadFailed, "MVX_TABLE_READ_FAILED",
     "The health agent could not read the registry key %1. The raw data holds the status."},
    {kSetDriverRequestFailed, "MVX_SET_DRIVER_FAILED",
     "A health driver request made for a SET request failed. The raw data holds the control code."},
    {kTooManyProcessors, "MVX_TOO_MANY_PROCESSORS",
     "The machine has more processors than the system information describes caches for (four)."},
    {kAllocationFailed, "MVX_ALLOCATION_FAILED",
     "The health agent could not allocate memory. The raw data holds the system error."},
};

// The message of a code, or null when the code is not in the table.
constexpr const char* EventMessageText(uint32_t code) {
  // The whole 32 bits are compared, severity included: 0x0435061C finds the table-read text,
  // 0xC435061C finds nothing. If a code stood in two rows, the first would win.
  for (const EventMessage& m : kEventMessages)
    if (m.code == code) return m.message;
  // Reached for unassigned numbers such as 0x04350603, so callers must test for null before
  // printing. A text that is found is a string literal and is never freed.
  return nullptr;
}

}  // namespace mvx::evt
