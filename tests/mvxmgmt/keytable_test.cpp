// The key table's rows and the naming of instance values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"

namespace {

using mvx::KeyRow;

// What one row should hold in the path array, the info array and the agent's own naming. Rows are
// given by number, so inserting or moving a row in the table shows up here.
struct RowCase {
  uint32_t row;
  const char* path;
  uint32_t type, size, flag;
  // Empty, not null, where the family has no value name. Row 73 is empty here and still has an
  // agent name, so neither name can be derived from the other.
  const char* familyName;
  const char* agentName;  // null: the agent writes no value there
};

// Spot checks across the table: first and last rows, the sibling rows, the
// rows whose agent value name differs from the family's, key-only rows.
const RowCase kRows[] = {
    {0, "Morvex", 3, 0, 0, "Status", nullptr},
    {1, "Morvex\\System\\Component\\Security", 3, 28, 0, "Security", "Security"},
    {3, "Morvex\\System\\Component\\SystemBoard\\MemModule", 3, 20, 1, "MemModule", "MemModule"},
    {7, "Morvex\\Std_Equip\\Component\\CMOS", 3, 64, 0, "IsaCmosRaw", "IsaCmosRaw"},
    {10, "Morvex\\Std_Equip\\Component\\EISA\\Function", 3, 328, 1, "Function", "Function"},
    {14, "MorvexPermanent\\Threshold", 3, 0, 0, "NextAlarmIndex", nullptr},
    {16, "Morvex\\Std_Equip\\Component\\ROM", 3, 512, 0, "SysRom", "SysRom"},
    {17, "Morvex\\Std_Equip\\Component\\ROM\\OptRom", 3, 8, 1, "OptRom", nullptr},
    {29, "Morvex\\DriveArray\\Errors", 3, 0, 0, "Error", nullptr},
    {30, "Morvex\\Health\\Component\\PostMsg", 3, 258, 1, "PostMsg", "Post"},
    {33, "Morvex\\ServerMgr\\Component\\Object", 0, 0, 1, "", nullptr},
    {35, "Morvex\\ServerMgr\\Component\\AsyncComm", 0, 0, 0, "", nullptr},
    {38, "Morvex\\ServerMgr\\Component\\Alert\\Dest", 0, 0, 1, "", nullptr},
    {39, "Morvex\\Health\\Component\\Thermal", 3, 17, 1, "Thermal", "Status"},
    {40, "Morvex\\Health\\Component\\Thermal\\FanTable", 3, 8, 1, "FanTable", "Fan"},
    {47, "Morvex\\Health\\Component", 3, 279, 0, "LastCriticalErr", "LastCriticalErr"},
    {49, "Morvex\\Health\\Component\\CorrectedMem", 3, 98, 1, "CorrectedMem", "CorrectedMem"},
    {50, "Morvex\\System\\Component\\Board", 3, 18, 0, "CurRevDate", "CurRevDate"},
    {52, "Morvex\\Health\\Component\\CPR", 3, 189, 0, "Cpr", "Cpr"},
    {55, "Morvex\\ServerMgr\\Component\\MonItemData", 0, 0, 1, "", nullptr},
    {56, "Morvex\\Health", 3, 3973, 0, "SoftwareRevisions", "MibStats"},
    {59, "Morvex\\System", 3, 3973, 0, "SoftwareRevisions", "MibStats"},
    {65, "Morvex\\Host\\Component\\SoftwareRunning", 3, 0, 0, "SoftwareRunning", nullptr},
    {72, "Morvex\\TokenRing\\Interface", 3, 0, 0, "Interface", nullptr},
    {73, "Morvex\\Health\\Component\\Ftps", 0, 0, 0, "", "Ftps"},
    {74, "Morvex", 0, 0, 0, "", nullptr},
    {75, "", 0, 0, 0, "", nullptr},
    {76, "", 0, 0, 0, "", nullptr},
};

TEST(KeyTable, RowsHoldTheirPathTypeSizeFlagAndNames) {
  for (const RowCase& c : kRows) {
    // Names the row in any failure message, since the checks below are the same for every case.
    SCOPED_TRACE("row " + std::to_string(c.row));
    const auto row = static_cast<KeyRow>(c.row);
    EXPECT_STREQ(mvx::subKeyStr[c.row], c.path);
    // The lookup function must agree with the raw array it is checked beside.
    EXPECT_STREQ(mvx::KeyPath(row), c.path);
    EXPECT_EQ(mvx::subkeyInfo[c.row].valueType, c.type);
    EXPECT_EQ(mvx::subkeyInfo[c.row].recordSize, c.size);
    EXPECT_EQ(mvx::subkeyInfo[c.row].tableFlag, c.flag);
    // The flag is kept twice, in the info record and in an array of its own, and the two must stay
    // equal.
    EXPECT_EQ(mvx::subKeyEntry[c.row], c.flag);
    EXPECT_STREQ(mvx::subkeyInfo[c.row].valueName, c.familyName);
    // Null means that the agent writes nothing, which differs from an empty name, so it is checked
    // apart from the string comparison.
    if (c.agentName == nullptr)
      EXPECT_EQ(mvx::AgentValueName(row), nullptr);
    else
      EXPECT_STREQ(mvx::AgentValueName(row), c.agentName);
  }
}

TEST(KeyTable, FieldsAreNulPaddedAndTheFlagWordsEndWithZero) {
  for (uint32_t row = 0; row < mvx::kKeyTableRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const char* path = mvx::subKeyStr[row];
    // Starts at the terminating NUL and runs to the end of the fixed-size field: for "Morvex" that
    // is index 6 onward. Leftover bytes there would not show in a string comparison.
    for (size_t i = std::strlen(path); i < sizeof mvx::subKeyStr[row]; ++i) ASSERT_EQ(path[i], '\0');
    const char* name = mvx::subkeyInfo[row].valueName;
    for (size_t i = std::strlen(name); i < sizeof mvx::subkeyInfo[row].valueName; ++i)
      ASSERT_EQ(name[i], '\0');
  }
  // The flag array has one element more than the table has rows, and that last one is the zero.
  EXPECT_EQ(mvx::subKeyEntry[mvx::kKeyTableRows], 0u);
}

// Every row of the table as the store's description lists it: its key path
// and its value name (none for rows 31 to 38, 55 and 73 to 76; rows 75 and 76
// are empty).
TEST(KeyTable, EveryRowHasItsPathAndValueName) {
  const struct {
    uint32_t row;
    const char* path;
    const char* valueName;
  } rows[] = {
    {0, "Morvex", "Status"},
    {1, "Morvex\\System\\Component\\Security", "Security"},
    {2, "Morvex\\System\\Component\\SystemBoard", "SystemBoard"},
    {3, "Morvex\\System\\Component\\SystemBoard\\MemModule", "MemModule"},
    {4, "Morvex\\Std_Equip\\Component\\Cpu", "Cpu"},
    {5, "Morvex\\Std_Equip\\Component\\Fpu", "Fpu"},
    {6, "Morvex\\Std_Equip\\Component\\Memory", "Memory"},
    {7, "Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw"},
    {8, "Morvex", "Security"},
    {9, "Morvex\\Std_Equip\\Component\\EISA\\Slot", "Slot"},
    {10, "Morvex\\Std_Equip\\Component\\EISA\\Function", "Function"},
    {11, "Morvex\\Std_Equip\\Component\\Cache", "Cache"},
    {12, "Morvex\\Host\\Component", "OSInformation"},
    {13, "Morvex\\Threshold", "SoftwareRevisions"},
    {14, "MorvexPermanent\\Threshold", "NextAlarmIndex"},
    {15, "MorvexPermanent\\Threshold\\AlarmTable", "Alarm"},
    {16, "Morvex\\Std_Equip\\Component\\ROM", "SysRom"},
    {17, "Morvex\\Std_Equip\\Component\\ROM\\OptRom", "OptRom"},
    {18, "Morvex\\Std_Equip\\Component\\Keyboard", "Keyboard"},
    {19, "Morvex\\Std_Equip\\Component\\Video", "Video"},
    {20, "Morvex\\Std_Equip\\Component\\Serial", "Serial"},
    {21, "Morvex\\Std_Equip\\Component\\Parallel", "Parallel"},
    {22, "Morvex\\Std_Equip\\Component\\Floppy", "Floppy"},
    {23, "Morvex\\Std_Equip\\Component\\FixedDisk", "FixedDisk"},
    {24, "Morvex\\DriveArray\\Controller", "Controller"},
    {25, "Morvex\\DriveArray\\Accelerator", "Accelerator"},
    {26, "Morvex\\DriveArray\\Logical", "Logical"},
    {27, "Morvex\\DriveArray\\SpareDrv", "SpareDrv"},
    {28, "Morvex\\DriveArray\\Physical", "Physical"},
    {29, "Morvex\\DriveArray\\Errors", "Error"},
    {30, "Morvex\\Health\\Component\\PostMsg", "PostMsg"},
    {31, "Morvex\\ServerMgr\\Component\\Controller", ""},
    {32, "Morvex\\ServerMgr\\Component\\ObjData", ""},
    {33, "Morvex\\ServerMgr\\Component\\Object", ""},
    {34, "Morvex\\ServerMgr\\Component\\MonItem", ""},
    {35, "Morvex\\ServerMgr\\Component\\AsyncComm", ""},
    {36, "Morvex\\ServerMgr\\Component\\AsyncComm\\ModemSet", ""},
    {37, "Morvex\\ServerMgr\\Component\\Alert", ""},
    {38, "Morvex\\ServerMgr\\Component\\Alert\\Dest", ""},
    {39, "Morvex\\Health\\Component\\Thermal", "Thermal"},
    {40, "Morvex\\Health\\Component\\Thermal\\FanTable", "FanTable"},
    {41, "Morvex\\SCSI\\Controller", "Controller"},
    {42, "Morvex\\SCSI\\Device", "Device"},
    {43, "Morvex\\SCSI\\LogDrv", "LogDrv"},
    {44, "Morvex\\SCSI\\PhyDrv", "PhyDrv"},
    {45, "Morvex\\StorageSystem", "SoftwareRevisions"},
    {46, "Morvex\\StorageSystem\\Box", "Box"},
    {47, "Morvex\\Health\\Component", "LastCriticalErr"},
    {48, "Morvex\\Health\\Component\\CriticalErr", "CriticalErr"},
    {49, "Morvex\\Health\\Component\\CorrectedMem", "CorrectedMem"},
    {50, "Morvex\\System\\Component\\Board", "CurRevDate"},
    {51, "Morvex\\System\\Component\\BoardRev", "BoardRev"},
    {52, "Morvex\\Health\\Component\\CPR", "Cpr"},
    {53, "Morvex\\Health\\Component\\SysUtil", "SysUtil"},
    {54, "Morvex\\DriveArray", "SoftwareRevisions"},
    {55, "Morvex\\ServerMgr\\Component\\MonItemData", ""},
    {56, "Morvex\\Health", "SoftwareRevisions"},
    {57, "Morvex\\SCSI", "SoftwareRevisions"},
    {58, "Morvex\\Std_Equip", "SoftwareRevisions"},
    {59, "Morvex\\System", "SoftwareRevisions"},
    {60, "Morvex\\DriveArray\\Threshold", "Threshold"},
    {61, "Morvex\\Host", "SoftwareRevisions"},
    {62, "Morvex\\Host\\Component\\CPUUsage", "CPUUsage"},
    {63, "Morvex\\Host\\Component\\FileSystem", "FileSystem"},
    {64, "Morvex\\Host\\Component\\InterfaceMap", "InterfaceMap"},
    {65, "Morvex\\Host\\Component\\SoftwareRunning", "SoftwareRunning"},
    {66, "Morvex\\UPS", "SoftwareRevisions"},
    {67, "Morvex\\UPS\\Component", "UPS"},
    {68, "Morvex\\Ethernet", "SoftwareRevisions"},
    {69, "Morvex\\Ethernet\\Statistics", "Statistics"},
    {70, "Morvex\\TokenRing", "SoftwareRevisions"},
    {71, "Morvex\\TokenRing\\Statistics", "Statistics"},
    {72, "Morvex\\TokenRing\\Interface", "Interface"},
    {73, "Morvex\\Health\\Component\\Ftps", ""},
    {74, "Morvex", ""},
      {75, "", ""}, {76, "", ""},
  };
  ASSERT_EQ(std::size(rows), size_t{mvx::kKeyTableRows});
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(rows[i].row));
    ASSERT_EQ(rows[i].row, i);
    EXPECT_STREQ(mvx::subKeyStr[i], rows[i].path);
    EXPECT_STREQ(mvx::subkeyInfo[i].valueName, rows[i].valueName);
  }
}

// The rows without a value: rows 31 to 38 and 55 with their table flags,
// rows 73 and 74 with neither value nor flag.
TEST(KeyTable, RowsWithoutAValueHaveTheirFlags) {
  const std::pair<uint32_t, uint32_t> flags[] = {{31, 0}, {32, 0}, {33, 1}, {34, 1}, {35, 0}, {36, 1},
                                                 {37, 0}, {38, 1}, {55, 1}, {73, 0}, {74, 0}};
  for (const auto& [row, flag] : flags) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(mvx::subkeyInfo[row].valueType, 0u);
    EXPECT_EQ(mvx::subkeyInfo[row].recordSize, 0u);
    EXPECT_EQ(mvx::subkeyInfo[row].tableFlag, flag);
    EXPECT_EQ(mvx::subKeyEntry[row], flag);
  }
}

// Every row the agent writes: the table's type, record size, flag and value
// name.
TEST(KeyTable, EveryRowTheAgentWritesHasItsTypeSizeAndFlag) {
  const struct {
    uint32_t row, type, size, flag;
    const char* valueName;
  } rows[] = {
    {1, 3, 28, 0, "Security"},
    {2, 3, 281, 0, "SystemBoard"},
    {3, 3, 20, 1, "MemModule"},
    {4, 3, 273, 1, "Cpu"},
    {5, 3, 273, 1, "Fpu"},
    {6, 3, 8, 0, "Memory"},
    {7, 3, 64, 0, "IsaCmosRaw"},
    {9, 3, 109, 1, "Slot"},
    {10, 3, 328, 1, "Function"},
    {11, 3, 14, 1, "Cache"},
    {16, 3, 512, 0, "SysRom"},
    {17, 3, 8, 1, "OptRom"},
    {18, 3, 256, 0, "Keyboard"},
    {19, 3, 256, 0, "Video"},
    {20, 3, 264, 1, "Serial"},
    {21, 3, 264, 1, "Parallel"},
    {22, 3, 8, 1, "Floppy"},
    {23, 3, 24, 1, "FixedDisk"},
    {30, 3, 258, 1, "PostMsg"},
    {39, 3, 17, 1, "Thermal"},
    {40, 3, 8, 1, "FanTable"},
    {47, 3, 279, 0, "LastCriticalErr"},
    {48, 3, 99, 1, "CriticalErr"},
    {49, 3, 98, 1, "CorrectedMem"},
    {50, 3, 18, 0, "CurRevDate"},
    {51, 3, 26, 1, "BoardRev"},
    {52, 3, 189, 0, "Cpr"},
    {53, 3, 20, 0, "SysUtil"},
    {56, 3, 3973, 0, "SoftwareRevisions"},
    {58, 3, 3973, 0, "SoftwareRevisions"},
    {59, 3, 3973, 0, "SoftwareRevisions"},
    {73, 0, 0, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("row " + std::to_string(r.row));
    EXPECT_EQ(mvx::subkeyInfo[r.row].valueType, r.type);
    EXPECT_EQ(mvx::subkeyInfo[r.row].recordSize, r.size);
    EXPECT_EQ(mvx::subkeyInfo[r.row].tableFlag, r.flag);
    EXPECT_EQ(mvx::subKeyEntry[r.row], r.flag);
    EXPECT_STREQ(mvx::subkeyInfo[r.row].valueName, r.valueName);
  }
}

// The agent writes only inside its own tree, never in the permanent one.
TEST(KeyTable, EveryRowTheAgentWritesIsBelowMorvex) {
  int written = 0;
  for (uint32_t row = 0; row < mvx::kKeyTableRows; ++row) {
    if (mvx::AgentValueName(static_cast<KeyRow>(row)) == nullptr) continue;
    ++written;
    // The backslash is part of the prefix on purpose: it rules out "MorvexPermanent\\Threshold" as
    // well as the bare "Morvex" key.
    EXPECT_EQ(std::string(mvx::subKeyStr[row]).rfind("Morvex\\", 0), 0u) << "row " << row;
  }
  // Without this count the loop would also pass if every agent name were null.
  EXPECT_EQ(written, 31);  // the 32 rows the agent writes but OptRom, which is key only
}

// Ties the named constants to their paths, so that a constant left behind when rows move is
// caught.
TEST(KeyTable, NamedRowsAddressTheirKeys) {
  const struct {
    KeyRow row;
    const char* path;
  } cases[] = {
      {mvx::kRowSystemBoard, "Morvex\\System\\Component\\SystemBoard"},
      {mvx::kRowCpu, "Morvex\\Std_Equip\\Component\\Cpu"},
      {mvx::kRowEisaSlot, "Morvex\\Std_Equip\\Component\\EISA\\Slot"},
      {mvx::kRowCriticalErr, "Morvex\\Health\\Component\\CriticalErr"},
      {mvx::kRowSysUtil, "Morvex\\Health\\Component\\SysUtil"},
      {mvx::kRowStdEquip, "Morvex\\Std_Equip"},
      {mvx::kRowFtps, "Morvex\\Health\\Component\\Ftps"},
  };
  for (const auto& c : cases) EXPECT_STREQ(mvx::KeyPath(c.row), c.path);
}

TEST(KeyTable, IndicesOutsideTheTableHaveNoPath) {
  // The first index past the end, which catches a bound that is off by one.
  EXPECT_EQ(mvx::KeyPath(static_cast<KeyRow>(mvx::kKeyTableRows)), nullptr);
  EXPECT_EQ(mvx::AgentValueName(static_cast<KeyRow>(mvx::kKeyTableRows)), nullptr);
  // The largest index, which is -1 if read as signed: a check of the upper bound alone on a signed
  // value would let it through.
  EXPECT_EQ(mvx::KeyPath(static_cast<KeyRow>(0xFFFFFFFFu)), nullptr);
}

// Three digits are a minimum, not a limit: 10 gives 00A and 255 gives 0FF, while 4096 needs four
// digits and gives 1000 uncut.
TEST(InstanceNames, ThreeUpperCaseHexDigitsAtLeast) {
  const struct {
    const char* prefix;
    uint32_t n;
    const char* expected;
  } cases[] = {
      {"Cpu", 0, "Cpu000"},        {"Cpu", 10, "Cpu00A"},
      {"Slot", 255, "Slot0FF"},    {"CriticalErr", 4096, "CriticalErr1000"},
      {"Post", 0xABC, "PostABC"},  {"CorrectedMem", 31, "CorrectedMem01F"},
  };
  for (const auto& c : cases) {
    char name[32];
    mvx::InstanceValueName(c.prefix, c.n, name, sizeof name);
    EXPECT_STREQ(name, c.expected);
  }
}

// Every name is what the C library's "%s%03X" writes into the same room,
// truncation included, and nothing past the room is touched.
TEST(InstanceNames, ByteForByteTheCLibrarysFormat) {
  // The longest prefix here has 39 characters. With eight digits and the NUL it needs 48 bytes,
  // the largest room tried below, so each name is seen both cut short and whole.
  const char* prefixes[] = {"", "Fan", "CriticalErr", "AVeryLongValueNamePrefixOfThirtyOneChar"};
  const uint32_t numbers[] = {0, 1, 9, 0xA, 0xF, 0x10, 0xFF, 0x100, 0xABC, 0xFFF,
                              0x1000, 0xFFFF, 0x12345, 0xFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const char* prefix : prefixes) {
    for (const uint32_t n : numbers) {
      // Room counts the terminating NUL, so a room of 1 holds just an empty string.
      for (uint32_t room = 1; room <= 48; ++room) {
        char expected[64], got[64];
        // Both buffers start out the same, so the comparison of all 64 bytes also covers what lies
        // behind the name. Padding the rest of the room with zeros would fail it too, because
        // snprintf stops at its NUL.
        std::memset(expected, 'x', sizeof expected);
        std::memset(got, 'x', sizeof got);
        // For example, "Fan" and 0x10 make "Fan010", which a room of 5 cuts to "Fan0".
        std::snprintf(expected, room, "%s%03X", prefix, n);
        mvx::InstanceValueName(prefix, n, got, room);
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << prefix << " " << n << " room " << room;
      }
    }
  }
}

TEST(InstanceNames, NeverWritePastTheRoom) {
  char name[8];
  std::memset(name, 'x', sizeof name);
  // The whole name would be CorrectedMem001. A room of 5 leaves four characters and the NUL at
  // index 4, so index 5 is the first byte that must stay untouched.
  mvx::InstanceValueName("CorrectedMem", 1, name, 5);
  EXPECT_STREQ(name, "Corr");
  EXPECT_EQ(name[5], 'x');
}

}  // namespace
