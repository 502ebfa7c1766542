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
