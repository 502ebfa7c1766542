// The management registry store's key table: 77 rows shared by the agent
// family, indexed by row number, each a key path relative to
// HKEY_LOCAL_MACHINE\SYSTEM and the value the family's readers expect there.
// keytable.cpp holds the rows; it is the single source of every key path and
// value name the agent writes, and of the configuration paths it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvx {

inline constexpr size_t kKeyTableRows = 77;

// The three parallel arrays of the family's table.
struct SubkeyInfo {
  uint32_t valueType;   // 3 REG_BINARY, 4 REG_DWORD, 0 no value
  uint32_t recordSize;  // bytes
  uint32_t tableFlag;   // 1: one value per instance ("%03X")
  char valueName[32];
};
extern const char subKeyStr[kKeyTableRows][128];
extern const uint32_t subKeyEntry[kKeyTableRows + 1];
extern const SubkeyInfo subkeyInfo[kKeyTableRows];

// Rows this agent addresses.
enum KeyRow : uint32_t {
  kRowSystemBoard = 2,
  kRowSecurity = 1,
  kRowMemModule = 3,
  kRowCpu = 4,
  kRowFpu = 5,
  kRowMemory = 6,
  kRowCmos = 7,
  kRowEisaSlot = 9,
  kRowEisaFunction = 10,
  kRowCache = 11,
  kRowSysRom = 16,
  kRowOptRom = 17,
  kRowKeyboard = 18,
  kRowVideo = 19,
  kRowSerial = 20,
  kRowParallel = 21,
  kRowFloppy = 22,
  kRowFixedDisk = 23,
  kRowPostMsg = 30,
  kRowThermal = 39,
  kRowFanTable = 40,
  kRowHealthComponent = 47,
  kRowCriticalErr = 48,
  kRowCorrectedMem = 49,
  kRowBoard = 50,
  kRowBoardRev = 51,
  kRowCpr = 52,
  kRowSysUtil = 53,
  kRowHealth = 56,
  kRowStdEquip = 58,
  kRowSystem = 59,
  kRowFtps = 73,
};

// The key path of a row ("Morvex\Std_Equip\Component\Cpu"); null for an
// index outside the table.
const char* KeyPath(KeyRow row);

// The value name the agent writes at a row: the single value's name, or the
// prefix of instance values ("Cpu" for Cpu000, "Post" for Post000). Where
// the agent writes a name other than the family's (the Thermal "Status", the
// "MibStats" records of rows 56, 58 and 59), this is the agent's. Null where
// the agent writes no value: key-only rows (OptRom), the sibling agents' rows
// and indices outside the table.
const char* AgentValueName(KeyRow row);

// The health condition record the agent writes at rows 56, 58 and 59, and the
// software revisions record it writes beside it at row 59.
inline constexpr char kValueMibStats[] = "MibStats";
inline constexpr char kValueSoftwareRevisions[] = "SoftwareRevisions";

// The native path of HKEY_LOCAL_MACHINE\SYSTEM, root of every row.
inline constexpr char kNativeSystemRoot[] = "\\REGISTRY\\MACHINE\\SYSTEM";

// Configuration the agent reads, relative to HKEY_LOCAL_MACHINE.
inline constexpr char kKeySystem[] = "SYSTEM";
inline constexpr char kKeyServices[] = "System\\CurrentControlSet\\Services";
inline constexpr char kKeyMgmtService[] = "MVXMgmt";
inline constexpr char kKeyParameters[] = "Parameters";
inline constexpr char kValueDestination[] = "Destination";
inline constexpr char kKeyHlthConfig[] = "SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXHLTH";
inline constexpr char kValueNamesFile[] = "MVXBSSA";
inline constexpr char kKeySnmpConfig[] = "SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP";
inline constexpr char kValueSetsEnabled[] = "SetsEnabled";
inline constexpr char kValueShutdownCmdFile[] = "ShutDwnCmdFile";
inline constexpr char kKeyEisaAdapter[] = "hardware\\description\\system\\eisaadapter\\0";
inline constexpr char kValueEisaConfiguration[] = "Configuration Data";

}  // namespace mvx
