// The management registry store's key table. Every row is written once, in
// the list below; the family's three parallel arrays and the agent's own value
// names are all expanded from it.
#include "mvxmgmt/common/keytable.h"

#include <iterator>

#include "platform/registry.h"

namespace mvx {
namespace {

// Value types of the table.
constexpr uint32_t kBin = plat::kRegBinary;
// A row of this type has an empty family value name and size 0, but it can still have a value this
// agent writes: row 73 is kNone and names "Ftps" in the agent column.
constexpr uint32_t kNone = plat::kRegNone;

// A value name the agent does not write at a row (sibling rows, key-only rows).
constexpr const char* kNoAgentValue = nullptr;

}  // namespace

// One line per row, in row order:
//   ROW(index, key path, value type, record size, table flag, family's value name,
//       value name the agent writes)
//
// The rows of the sibling agents name their key and value; their record
// formats belong to those agents and are not described to this one, so their
// size is 0 and their flag 0 (the ServerMgr rows 31-38 and 55 carry the flags
// the family gives them). This agent never consults the type, size and flag
// columns; they are kept for the family's readers.
#define MVX_KEY_TABLE(ROW)                                                                       \
  ROW(0, "Morvex", kBin, 0, 0, "Status", kNoAgentValue)                                          \
  ROW(1, "Morvex\\System\\Component\\Security", kBin, 28, 0, "Security", "Security")             \
  ROW(2, "Morvex\\System\\Component\\SystemBoard", kBin, 281, 0, "SystemBoard", "SystemBoard")   \
  ROW(3, "Morvex\\System\\Component\\SystemBoard\\MemModule", kBin, 20, 1, "MemModule",          \
      "MemModule")                                                                               \
  ROW(4, "Morvex\\Std_Equip\\Component\\Cpu", kBin, 273, 1, "Cpu", "Cpu")                        \
  ROW(5, "Morvex\\Std_Equip\\Component\\Fpu", kBin, 273, 1, "Fpu", "Fpu")                        \
  ROW(6, "Morvex\\Std_Equip\\Component\\Memory", kBin, 8, 0, "Memory", "Memory")                 \
  ROW(7, "Morvex\\Std_Equip\\Component\\CMOS", kBin, 64, 0, "IsaCmosRaw", "IsaCmosRaw")          \
  ROW(8, "Morvex", kBin, 0, 0, "Security", kNoAgentValue)                                        \
  ROW(9, "Morvex\\Std_Equip\\Component\\EISA\\Slot", kBin, 109, 1, "Slot", "Slot")               \
  ROW(10, "Morvex\\Std_Equip\\Component\\EISA\\Function", kBin, 328, 1, "Function", "Function")  \
  ROW(11, "Morvex\\Std_Equip\\Component\\Cache", kBin, 14, 1, "Cache", "Cache")                  \
  ROW(12, "Morvex\\Host\\Component", kBin, 0, 0, "OSInformation", kNoAgentValue)                 \
  ROW(13, "Morvex\\Threshold", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)                   \
  ROW(14, "MorvexPermanent\\Threshold", kBin, 0, 0, "NextAlarmIndex", kNoAgentValue)             \
  ROW(15, "MorvexPermanent\\Threshold\\AlarmTable", kBin, 0, 0, "Alarm", kNoAgentValue)          \
  ROW(16, "Morvex\\Std_Equip\\Component\\ROM", kBin, 512, 0, "SysRom", "SysRom")                 \
  ROW(17, "Morvex\\Std_Equip\\Component\\ROM\\OptRom", kBin, 8, 1, "OptRom", kNoAgentValue)      \
  ROW(18, "Morvex\\Std_Equip\\Component\\Keyboard", kBin, 256, 0, "Keyboard", "Keyboard")        \
  ROW(19, "Morvex\\Std_Equip\\Component\\Video", kBin, 256, 0, "Video", "Video")                 \
  ROW(20, "Morvex\\Std_Equip\\Component\\Serial", kBin, 264, 1, "Serial", "Serial")              \
  ROW(21, "Morvex\\Std_Equip\\Component\\Parallel", kBin, 264, 1, "Parallel", "Parallel")        \
  ROW(22, "Morvex\\Std_Equip\\Component\\Floppy", kBin, 8, 1, "Floppy", "Floppy")                \
  ROW(23, "Morvex\\Std_Equip\\Component\\FixedDisk", kBin, 24, 1, "FixedDisk", "FixedDisk")      \
  ROW(24, "Morvex\\DriveArray\\Controller", kBin, 0, 0, "Controller", kNoAgentValue)             \
  ROW(25, "Morvex\\DriveArray\\Accelerator", kBin, 0, 0, "Accelerator", kNoAgentValue)           \
  ROW(26, "Morvex\\DriveArray\\Logical", kBin, 0, 0, "Logical", kNoAgentValue)                   \
  ROW(27, "Morvex\\DriveArray\\SpareDrv", kBin, 0, 0, "SpareDrv", kNoAgentValue)                 \
  ROW(28, "Morvex\\DriveArray\\Physical", kBin, 0, 0, "Physical", kNoAgentValue)                 \
  ROW(29, "Morvex\\DriveArray\\Errors", kBin, 0, 0, "Error", kNoAgentValue)                      \
  ROW(30, "Morvex\\Health\\Component\\PostMsg", kBin, 258, 1, "PostMsg", "Post")                 \
  ROW(31, "Morvex\\ServerMgr\\Component\\Controller", kNone, 0, 0, "", kNoAgentValue)            \
  ROW(32, "Morvex\\ServerMgr\\Component\\ObjData", kNone, 0, 0, "", kNoAgentValue)               \
  ROW(33, "Morvex\\ServerMgr\\Component\\Object", kNone, 0, 1, "", kNoAgentValue)                \
  ROW(34, "Morvex\\ServerMgr\\Component\\MonItem", kNone, 0, 1, "", kNoAgentValue)               \
  ROW(35, "Morvex\\ServerMgr\\Component\\AsyncComm", kNone, 0, 0, "", kNoAgentValue)             \
  ROW(36, "Morvex\\ServerMgr\\Component\\AsyncComm\\ModemSet", kNone, 0, 1, "", kNoAgentValue)   \
  ROW(37, "Morvex\\ServerMgr\\Component\\Alert", kNone, 0, 0, "", kNoAgentValue)                 \
  ROW(38, "Morvex\\ServerMgr\\Component\\Alert\\Dest", kNone, 0, 1, "", kNoAgentValue)           \
  ROW(39, "Morvex\\Health\\Component\\Thermal", kBin, 17, 1, "Thermal", "Status")                \
  ROW(40, "Morvex\\Health\\Component\\Thermal\\FanTable", kBin, 8, 1, "FanTable", "Fan")         \
  ROW(41, "Morvex\\SCSI\\Controller", kBin, 0, 0, "Controller", kNoAgentValue)                   \
  ROW(42, "Morvex\\SCSI\\Device", kBin, 0, 0, "Device", kNoAgentValue)                           \
  ROW(43, "Morvex\\SCSI\\LogDrv", kBin, 0, 0, "LogDrv", kNoAgentValue)                           \
  ROW(44, "Morvex\\SCSI\\PhyDrv", kBin, 0, 0, "PhyDrv", kNoAgentValue)                           \
  ROW(45, "Morvex\\StorageSystem", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)               \
  ROW(46, "Morvex\\StorageSystem\\Box", kBin, 0, 0, "Box", kNoAgentValue)                        \
  ROW(47, "Morvex\\Health\\Component", kBin, 279, 0, "LastCriticalErr", "LastCriticalErr")       \
  ROW(48, "Morvex\\Health\\Component\\CriticalErr", kBin, 99, 1, "CriticalErr", "CriticalErr")   \
  ROW(49, "Morvex\\Health\\Component\\CorrectedMem", kBin, 98, 1, "CorrectedMem",                \
      "CorrectedMem")                                                                            \
  ROW(50, "Morvex\\System\\Component\\Board", kBin, 18, 0, "CurRevDate", "CurRevDate")           \
  ROW(51, "Morvex\\System\\Component\\BoardRev", kBin, 26, 1, "BoardRev", "BoardRev")            \
  ROW(52, "Morvex\\Health\\Component\\CPR", kBin, 189, 0, "Cpr", "Cpr")                          \
  ROW(53, "Morvex\\Health\\Component\\SysUtil", kBin, 20, 0, "SysUtil", "SysUtil")               \
  ROW(54, "Morvex\\DriveArray", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)                  \
  ROW(55, "Morvex\\ServerMgr\\Component\\MonItemData", kNone, 0, 1, "", kNoAgentValue)           \
  ROW(56, "Morvex\\Health", kBin, 3973, 0, "SoftwareRevisions", kValueMibStats)                  \
  ROW(57, "Morvex\\SCSI", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)                        \
  ROW(58, "Morvex\\Std_Equip", kBin, 3973, 0, "SoftwareRevisions", kValueMibStats)               \
  ROW(59, "Morvex\\System", kBin, 3973, 0, "SoftwareRevisions", kValueMibStats)                  \
  ROW(60, "Morvex\\DriveArray\\Threshold", kBin, 0, 0, "Threshold", kNoAgentValue)               \
  ROW(61, "Morvex\\Host", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)                        \
  ROW(62, "Morvex\\Host\\Component\\CPUUsage", kBin, 0, 0, "CPUUsage", kNoAgentValue)            \
  ROW(63, "Morvex\\Host\\Component\\FileSystem", kBin, 0, 0, "FileSystem", kNoAgentValue)        \
  ROW(64, "Morvex\\Host\\Component\\InterfaceMap", kBin, 0, 0, "InterfaceMap", kNoAgentValue)    \
  ROW(65, "Morvex\\Host\\Component\\SoftwareRunning", kBin, 0, 0, "SoftwareRunning",             \
      kNoAgentValue)                                                                             \
  ROW(66, "Morvex\\UPS", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)                         \
  ROW(67, "Morvex\\UPS\\Component", kBin, 0, 0, "UPS", kNoAgentValue)                            \
  ROW(68, "Morvex\\Ethernet", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)                    \
  ROW(69, "Morvex\\Ethernet\\Statistics", kBin, 0, 0, "Statistics", kNoAgentValue)               \
  ROW(70, "Morvex\\TokenRing", kBin, 0, 0, "SoftwareRevisions", kNoAgentValue)                   \
  ROW(71, "Morvex\\TokenRing\\Statistics", kBin, 0, 0, "Statistics", kNoAgentValue)              \
  ROW(72, "Morvex\\TokenRing\\Interface", kBin, 0, 0, "Interface", kNoAgentValue)                \
  ROW(73, "Morvex\\Health\\Component\\Ftps", kNone, 0, 0, "", "Ftps")                            \
  ROW(74, "Morvex", kNone, 0, 0, "", kNoAgentValue)                                              \
  ROW(75, "", kNone, 0, 0, "", kNoAgentValue)                                                    \
  ROW(76, "", kNone, 0, 0, "", kNoAgentValue)

// Each of these selectors takes all seven columns of a row and keeps what one array needs, so
// their parameters must stay in the order the rows are written in. A column added to the list has
// to be added to all five. The trailing comma is part of the expansion, which lets the rows follow
// one another as initializers with nothing between them.
#define MVX_ROW_PATH(index, path, type, size, flag, name, agent) path,
// The comma left after the last row also separates it from the closing 0 that subKeyEntry appends.
#define MVX_ROW_FLAG(index, path, type, size, flag, name, agent) flag,
// The braces fill one SubkeyInfo by position, so type, size, flag and name must match the member
// order of that struct. Row 4 becomes {kBin, 273, 1, "Cpu"}; its path is left out and is found in
// subKeyStr under the same index.
#define MVX_ROW_INFO(index, path, type, size, flag, name, agent) {type, size, flag, name},
#define MVX_ROW_AGENT(index, path, type, size, flag, name, agent) agent,
// Keeps the number written in the row, which places nothing: the arrays are filled in the order of
// the list, and the number serves only the order check below.
#define MVX_ROW_INDEX(index, path, type, size, flag, name, agent) index,

// The text of each path is stored in the array itself, not pointed to, so a path can have at most
// 127 characters plus its terminator; a longer literal does not compile. The backslashes doubled
// in the list count as one character each.
const char subKeyStr[kKeyTableRows][128] = {MVX_KEY_TABLE(MVX_ROW_PATH)};

// The family's word per row plus a closing 0.
const uint32_t subKeyEntry[kKeyTableRows + 1] = {MVX_KEY_TABLE(MVX_ROW_FLAG) 0};

// The name here is the family's, which is not always the one this agent writes: row 30 has
// "PostMsg" here and "Post" in the agent column, row 39 "Thermal" and "Status". Code that needs
// the agent's own name takes it from AgentValueName.
const SubkeyInfo subkeyInfo[kKeyTableRows] = {MVX_KEY_TABLE(MVX_ROW_INFO)};

namespace {

// Declared without a size, as is kRowIndices, so that the length comes from the list itself and
// can be compared with kKeyTableRows.
constexpr const char* kAgentValueNames[] = {MVX_KEY_TABLE(MVX_ROW_AGENT)};
constexpr uint32_t kRowIndices[] = {MVX_KEY_TABLE(MVX_ROW_INDEX)};

// The arrays with a fixed size would not reveal a missing row: with 76 rows they would still
// compile, the last element filled with zeros. Only the unsized arrays show the true count. A row
// added at the end needs kKeyTableRows raised with it, and the number in this message is plain
// text that has to be changed by hand.
static_assert(std::size(kRowIndices) == kKeyTableRows, "the key table has 77 rows");
// AgentValueName checks its argument against kKeyTableRows and not against this array's own
// length, so the two must be equal for its read to stay in bounds.
static_assert(std::size(kAgentValueNames) == kKeyTableRows);

// Runs during compilation, through the assertion below, and compares the number written in each
// row with the position the row really has.
constexpr bool RowsInOrder() {
  // If rows 4 and 5 changed places, i = 4 would find 5 and the result would be false. A number
  // used twice or skipped is caught in the same way, at the first position that differs.
  for (uint32_t i = 0; i < kKeyTableRows; ++i)
    if (kRowIndices[i] != i) return false;
  return true;
}
// A KeyRow is used directly as a subscript, so a row inserted in the middle without renumbering
// would shift every later row to another key. The check covers the numbers only; it cannot tell
// whether a path or name belongs to its row.
static_assert(RowsInOrder(), "every row of the key table stands at its own index");

}  // namespace

#undef MVX_ROW_PATH
#undef MVX_ROW_FLAG
#undef MVX_ROW_INFO
#undef MVX_ROW_AGENT
#undef MVX_ROW_INDEX
#undef MVX_KEY_TABLE

// Null means the row is past the table, not that it has no path: rows 75 and 76 give an empty
// string, 77 gives null. The pointer leads into the static table, so the caller must not release
// it. A path does not identify its row either, since rows 0, 8 and 74 all give "Morvex".
const char* KeyPath(KeyRow row) {
  return row < kKeyTableRows ? subKeyStr[row] : nullptr;
}

// Null has two meanings here, a row past the table or one where the agent writes no value, and the
// caller cannot tell them apart from the result alone. Row 3 gives "MemModule", while row 24 gives
// null although its path is valid.
const char* AgentValueName(KeyRow row) {
  return row < kKeyTableRows ? kAgentValueNames[row] : nullptr;
}

}  // namespace mvx
