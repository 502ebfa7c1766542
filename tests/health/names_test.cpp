// Board, company and machine names from the names file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "health/names.h"
#include "health/nvram.h"
#include "health/records/sysboard.h"
#include "platform/files.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"

namespace {

// Checks the readers that turn statements of the names file into board names and the system name.
// Each test writes the file text with File or fills slot records with Slots, calls a reader and
// looks at the fixture's records afterwards; readers and tests share the global slot table, file
// name and system board, which point into the fixture. Where both run, the company reader goes
// before the board reader. A record's nameSource tells what may still name it: 0 is open to a
// COMPANY statement, 1 and 2 to a BOARD statement, and a matching BOARD statement sets 3.
constexpr char kPath[] = "C:\\MVX\\NAMES.TXT";

struct SlotSpec {
  const char* id;
  uint8_t nameSource;
  const char* name;
  uint8_t slotNumber;
};

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    mvx::LoadState::ResetAll();
    path_ = kPath;
    mvx::configFileName = path_.data();
    board_ = {};
    std::snprintf(board_.systemName.data(), board_.systemName.size(), "%s",
                  "Morvex Personal Computer");
    mvx::gSystemBoard = &board_;
  }
  void TearDown() override {
    mvx::LoadState::ResetAll();
    EXPECT_EQ(sim::OpenHandles().files, 0u) << "every reader closes the file";
  }

  void File(const std::string& text) {
    sim::FileAdd(kPath, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void Slots(std::initializer_list<SlotSpec> specs) {
    slots_.clear();
    slots_.reserve(specs.size());
    for (const SlotSpec& s : specs) {
      mvx::SlotRecord r{};
      std::snprintf(r.boardId.data(), r.boardId.size(), "%s", s.id);
      std::snprintf(r.boardName.data(), r.boardName.size(), "%s", s.name);
      r.nameSource = s.nameSource;
      r.slotNumber = s.slotNumber;
      slots_.push_back(r);
    }
    // The pointers are taken only after the last push_back, when the vector no longer grows; taken
    // inside the loop, they would depend on the reserve alone to stay valid.
    for (size_t i = 0; i < slots_.size(); ++i) mvx::eisaSlotTable[i] = &slots_[i];
  }
  std::string Name(size_t i) const { return slots_[i].boardName.data(); }
  std::string SystemName() const { return board_.systemName.data(); }

  sim::ScopedWorld world_;
  std::string path_;
  std::vector<mvx::SlotRecord> slots_;
  mvx::SystemBoardRecord board_{};
};

constexpr char kGeneric[] = "ISA/EISA Expansion Board";

TEST_F(Names, CompanyThenBoardNames) {
  struct Case {
    const char* file;
    uint8_t source;
    const char* name;
  };
  // Keyword and code are read by width, so COMPANYABC needs no blank, and either case matches.
  // Blanks before the name are skipped but those after it stay: Acme Corp with two trailing
  // blanks, plus the joining one, gives three before the suffix. CR, LF and both pairs of them end
  // a line. A COMPANY statement without a name still sets the source to 1, and a BOARD statement
  // after it applies as usual.
  const Case cases[] = {
      {"COMPANY ABC Acme\r\nBOARD ABC1234 Acme Disk Controller\r\n", 3, "Acme Disk Controller"},
      {"COMPANY ABC Acme\r\n", 1, "Acme ISA/EISA Expansion Board"},
      {"REM nothing here\n", 0, kGeneric},
      {"company abc Acme\n", 1, "Acme ISA/EISA Expansion Board"},
      {"COMPANYABC Acme\n", 1, "Acme ISA/EISA Expansion Board"},
      {"  \tCOMPANY\tABC   Acme Corp  \n", 1, "Acme Corp   ISA/EISA Expansion Board"},
      {"COMPANY ABC Acme\rBOARD ABC1234 Disk\r", 3, "Disk"},
      {"COMPANY ABC Acme\n\rBOARD ABC1234 Disk", 3, "Disk"},
      {"COMPANY ABC\nBOARD ABC1234 Disk\n", 3, "Disk"},
      // Statements cut off by the end of the file: a code without a name
      // marks the board and leaves its name; a code cut short matches none.
      {"COMPANY ABC", 1, kGeneric},
      {"COMPANY ABC  \t", 1, kGeneric},
      {"COMPANY AB", 0, kGeneric},
      {"COMPANY", 0, kGeneric},
      {"COMPANY ABC Acme", 1, "Acme ISA/EISA Expansion Board"},
      {"COMPANY ABC Acme\nBOARD ABC1234", 3, "Acme ISA/EISA Expansion Board"},  // marked, name kept
      {"", 0, kGeneric},
  };
  for (const Case& c : cases) {
    File(c.file);
    Slots({{"ABC1234", 0, kGeneric, 1}});
    // 0 says that the file was read, not that a statement matched: the empty file returns it too.
    EXPECT_EQ(mvx::ReadEisaCompanyNames(), 0u) << c.file;
    EXPECT_EQ(mvx::ReadEisaBoardNames(), 0u) << c.file;
    EXPECT_EQ(slots_[0].nameSource, c.source) << c.file;
    EXPECT_EQ(Name(0), c.name) << c.file;
  }
}

TEST_F(Names, CompanyNameRoomAndBoardNameCut) {
  const std::string company60(60, 'C');
  const std::string board100(100, 'B');
  File("COMPANY ABC " + company60 + "\nBOARD XYZ0001 " + board100 + "\n");
  Slots({{"ABC1234", 0, kGeneric, 1}, {"XYZ0001", 1, "x", 2}});
  ASSERT_EQ(mvx::ReadEisaCompanyNames(), 0u);
  EXPECT_EQ(Name(0), company60) << "60 + 1 + 24 characters do not fit in 79: no suffix";
  ASSERT_EQ(mvx::ReadEisaBoardNames(), 0u);
  EXPECT_EQ(Name(1), board100.substr(0, 79));
}

TEST_F(Names, TheGenericSuffixIsAddedWhereItFitsExactly) {
  // The name, a blank and the suffix in the board name field with its NUL.
  const std::string fits(sizeof(mvx::SlotRecord::boardName) - 2 - std::strlen(kGeneric), 'C');
  // With an 80-byte field, fits is 80 - 2 - 24 = 54 characters: 54 + 1 + 24 = 79, and the NUL
  // fills the field. One C more leaves no room for the NUL, so the company name stands alone.
  for (const std::string& company : {fits, fits + "C"}) {
    File("COMPANY ABC " + company + "\n");
    Slots({{"ABC1234", 0, kGeneric, 1}});
    ASSERT_EQ(mvx::ReadEisaCompanyNames(), 0u);
    EXPECT_EQ(Name(0), company == fits ? company + " " + kGeneric : company) << company.size();
  }
}

TEST_F(Names, TwoBoardsOfOneCompanyTakeTheFirstStatement) {
  // The first statement names both boards with its code and sets their source to 1, so when the
  // second is read no board is left that a COMPANY statement may name.
  File("COMPANY ABC First\nCOMPANY ABC Second\n");
  Slots({{"ABC1234", 0, kGeneric, 1}, {"ABC5678", 0, kGeneric, 2}});
  ASSERT_EQ(mvx::ReadEisaCompanyNames(), 0u);
  EXPECT_EQ(Name(0), "First ISA/EISA Expansion Board");
  EXPECT_EQ(Name(1), "First ISA/EISA Expansion Board");
}

TEST_F(Names, ABoardStatementNamesOnlyThePendingBoardsOfItsIdentifier) {
  File("BOARD XYZ9999 Another Board\nBOARD ABC1234 Disk Controller\n");
  // One statement can name several boards: the first and the last record both match ABC1234,
  // compared without regard to case. The whole identifier has to be equal, so the one with another
  // last digit and the one that is a character short keep their name and source.
  Slots({{"ABC1234", 1, "first", 1}, {"ABC1235", 1, "second", 2}, {"ABC123", 2, "third", 3},
         {"abc1234", 2, "fourth", 4}});
  ASSERT_EQ(mvx::ReadEisaBoardNames(), 0u);
  EXPECT_EQ(Name(0), "Disk Controller");
  EXPECT_EQ(slots_[0].nameSource, 3);
  EXPECT_EQ(Name(1), "second") << "another identifier of the same company";
  EXPECT_EQ(slots_[1].nameSource, 1);
  EXPECT_EQ(Name(2), "third") << "a prefix of the identifier";
  EXPECT_EQ(slots_[2].nameSource, 2);
  EXPECT_EQ(Name(3), "Disk Controller") << "the same identifier in other case";
  EXPECT_EQ(slots_[3].nameSource, 3);
}

TEST_F(Names, VirtualSlotNamesTakeNoCompanyButABoardStatement) {
  File("COMPANY ABC Acme\nBOARD ABC1234 Real Name\n");
  Slots({{"ABC1234", 2, "Named by the virtual slot", 1}});
  ASSERT_EQ(mvx::ReadEisaCompanyNames(), 0u);
  EXPECT_EQ(Name(0), "Named by the virtual slot");
  ASSERT_EQ(mvx::ReadEisaBoardNames(), 0u);
  EXPECT_EQ(Name(0), "Real Name");
  EXPECT_EQ(slots_[0].nameSource, 3);
}

TEST_F(Names, IsaBoardsKeepTheGenericName) {
  File("COMPANY ISA Somebody\n");
  // The name starts as "old" so that the check shows the generic name being written. The COMPANY
  // ISA statement gives no name, but the source still becomes 1.
  Slots({{"ISA0001", 0, "old", 1}});
  ASSERT_EQ(mvx::ReadEisaCompanyNames(), 0u);
  EXPECT_EQ(slots_[0].nameSource, 1);
  EXPECT_EQ(Name(0), kGeneric);
}

TEST_F(Names, MissingFileOrSettingFailsTheEisaReaders) {
  Slots({{"ABC1234", 0, kGeneric, 1}});
  EXPECT_EQ(mvx::ReadEisaCompanyNames(), 1u) << "no such file";
  mvx::configFileName = nullptr;
  EXPECT_EQ(mvx::ReadEisaCompanyNames(), 1u);
  EXPECT_EQ(mvx::ReadEisaBoardNames(), 1u);
  EXPECT_EQ(Name(0), kGeneric);
}

TEST_F(Names, HostileFilesStayInsideTheirBuffers) {
  std::string binary;
  // 7 is odd, so i * 7 runs through all 256 byte values in every 256 steps; 3000 characters hold
  // the full set eleven times, with NUL, CR, LF and 0xFF among them.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::string files[] = {
      std::string(5000, 'C'),                            // one endless line
      "COMPANY ABC " + std::string(10000, 'x'),          // endless name, no line end
      "COMPANY " + std::string(10000, 'A') + " Name\n",  // endless code
      binary,
      "COMPANY",
      "BOARD",
      "MACHINE",
      "MACHINE EISA",
  };
  for (const std::string& f : files) {
    File(f);
    Slots({{"ABC1234", 0, kGeneric, 1}});
    // The return values are not looked at, because the test makes no claim on which of these files
    // a reader accepts. What has to hold is that both names still end inside their fields of 80
    // and 256 bytes.
    mvx::ReadEisaCompanyNames();
    mvx::ReadEisaBoardNames();
    mvx::FileReadMorvexEisaSystemName("MVX0601", "MVX0401");
    mvx::FileReadMorvexIsaSystemName();
    mvx::FileReadMorvexSystemName();
    EXPECT_LT(std::strlen(slots_[0].boardName.data()), 80u);
    EXPECT_LT(std::strlen(board_.systemName.data()), 256u);
  }
}

// A MACHINE statement that a reader rejects is passed over to its line's
// end: a statement written after it on the same line is not read.
TEST_F(Names, EachMachineReaderPassesOverTheLineOfARejectedStatement) {
  // The readers match different things: Eisa the two identifiers passed in, Isa the machineType,
  // Mvx the systemId and processorType of the system board record. The numbers in the file are
  // hexadecimal, so 41 stands for 0x41.
  enum class Reader { Eisa, Isa, Mvx };
  const struct {
    const char* what;
    Reader reader;
    const char* file;
  } cases[] = {
      {"EISA reader, another form", Reader::Eisa,
       "MACHINE MVX MACHINE EISA MVX0601 MVX0401 Wrong\nMACHINE EISA MVX0601 MVX0401 Right\n"},
      {"EISA reader, another system board", Reader::Eisa,
       "MACHINE EISA MVX0999 MACHINE EISA MVX0601 MVX0401 Wrong\nMACHINE EISA MVX0601 MVX0401 Right\n"},
      {"EISA reader, another processor board", Reader::Eisa,
       "MACHINE EISA MVX0601 MVX0999 MACHINE EISA MVX0601 MVX0401 Wrong\nMACHINE EISA MVX0601 MVX0401 Right\n"},
      {"ISA reader, another form", Reader::Isa, "MACHINE MVX MACHINE ISA 41 Wrong\nMACHINE ISA 41 Right\n"},
      {"ISA reader, another type", Reader::Isa, "MACHINE ISA 42 MACHINE ISA 41 Wrong\nMACHINE ISA 41 Right\n"},
      {"MVX reader, another form", Reader::Mvx,
       "MACHINE ISA MACHINE MVX 1234 0450 Wrong\nMACHINE MVX 1234 0450 Right\n"},
      {"MVX reader, another system", Reader::Mvx,
       "MACHINE MVX 9999 MACHINE MVX 1234 0450 Wrong\nMACHINE MVX 1234 0450 Right\n"},
      {"MVX reader, another processor", Reader::Mvx,
       "MACHINE MVX 1234 0999 MACHINE MVX 1234 0450 Wrong\nMACHINE MVX 1234 0450 Right\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File(c.file);
    // Without this the "Right" of the case before would still be in the field, and a reader that
    // found nothing would pass.
    board_.systemName = {};
    board_.machineType = 0x41;
    board_.systemId = 0x1234;
    board_.processorType = 0x0450;
    switch (c.reader) {
      case Reader::Eisa: mvx::FileReadMorvexEisaSystemName("MVX0601", "MVX0401"); break;
      case Reader::Isa: mvx::FileReadMorvexIsaSystemName(); break;
      case Reader::Mvx: mvx::FileReadMorvexSystemName(); break;
    }
    EXPECT_EQ(SystemName(), "Right");
  }
}

TEST_F(Names, MachineEisaStatementsWithWildcardAndExactMatch) {
  struct Case {
    const char* file;
    const char* name;
  };
  // A ? stands for any character. An exact statement wins over a wildcard one wherever it stands:
  // it replaces Server A when it comes later and is not replaced when it comes first. Identifiers
  // match in either case, and a statement of another form is passed over.
  const Case cases[] = {
      {"MACHINE EISA MVX0601 MVX???? Server A\nMACHINE EISA MVX0601 MVX0401 Server B\n", "Server B"},
      {"MACHINE EISA MVX0601 MVX???? Server A\n", "Server A"},
      {"MACHINE EISA MVX0601 MVX0401 Server B\nMACHINE EISA MVX0601 MVX???? Server A\n", "Server B"},
      {"MACHINE EISA MVX0999 MVX0401 Other\n", ""},
      {"MACHINE ISA 41 Isa Name\nMACHINE EISA mvx0601 mvx0401 Lower Case\n", "Lower Case"},
  };
  for (const Case& c : cases) {
    File(c.file);
    board_.systemName = {};
    mvx::FileReadMorvexEisaSystemName("MVX0601", "MVX0401");
    EXPECT_EQ(SystemName(), c.name) << c.file;
  }
}

TEST_F(Names, MachineIsaAndMvxStatements) {
  File("MACHINE ISA 3A Wrong\nMACHINE ISA 41 Isa Server\n");
  board_.systemName = {};
  board_.machineType = 0x41;
  EXPECT_EQ(mvx::FileReadMorvexIsaSystemName(), 0u);
  EXPECT_EQ(SystemName(), "Isa Server");
  // The type field is two characters: a third starts the name.
  File("MACHINE ISA 41A Server\n");
  board_.systemName = {};
  EXPECT_EQ(mvx::FileReadMorvexIsaSystemName(), 0u);
  EXPECT_EQ(SystemName(), "A Server");
  File("MACHINE ISA 4 Short Type\nMACHINE ISA 410 Wide\n");
  board_.systemName = {};
  // A single digit is a complete type: 4 reads as 0x04. The 410 in the next statement is type 41
  // with a name that begins with 0, so it does not match here.
  board_.machineType = 0x04;
  EXPECT_EQ(mvx::FileReadMorvexIsaSystemName(), 0u);
  EXPECT_EQ(SystemName(), "Short Type");
  board_.machineType = 0x41;

  struct Case {
    uint32_t systemId, processorType;
    const char* file;
    const char* name;
  };
  const Case cases[] = {
      {0x1234, 0x0450, "MACHINE MVX 1234 0450 Exact\n", "Exact"},
      {0x1234, 0x0450, "MACHINE MVX 1235 0450 Near\nMACHINE MVX 1234 0450 Exact\n", "Exact"},
      {0x1234, 0x0450, "MACHINE MVX 1236 ???? Family\n", "Family"},
      {0x1234, 0x0350, "MACHINE MVX 1234 0300 Any 3\n", "Any 3"},
      {0x1234, 0x0450, "MACHINE MVX 1234 0300 Not 3\n", ""},
      {0x1234, 0x0450, "MACHINE MVX 9999 0450 Other\n", ""},
  };
  for (const Case& c : cases) {
    File(c.file);
    board_.systemName = {};
    board_.systemId = c.systemId;
    board_.processorType = c.processorType;
    mvx::FileReadMorvexSystemName();
    EXPECT_EQ(SystemName(), c.name) << c.file;
  }
}

TEST_F(Names, SystemNameFromTheFileByTheFirstProcessorsBoard) {
  File("MACHINE EISA MVX0601 MVX0401 Server B\n");
  // cpuSlot is looked up as a slotNumber and is no table index: 1 picks the third record, MVX0401,
  // while index 1 would give MVX7777, which no statement names.
  Slots({{"MVX0601", 3, "System", 0}, {"MVX7777", 3, "Other", 2}, {"MVX0401", 3, "Processor", 1}});
  mvx::CpuRecord cpu{};
  cpu.cpuSlot = 1;
  mvx::gCpu_tbl[0] = &cpu;
  board_.systemName = {};
  EXPECT_EQ(mvx::ReadMorvexSystemNames(1), 0u);
  // cpu is local to the test, so the global table must drop its address before it goes out of
  // scope. EXPECT does not return early, so this line is reached even when the call above fails
  // its check.
  mvx::gCpu_tbl[0] = nullptr;
  EXPECT_EQ(SystemName(), "Server B");
}

TEST_F(Names, SystemNameFromTheFirstSlotWhenStillEmpty) {
  Slots({{"MVX1501", 3, "Morvex Corvina SYSTEM BOARD (rev 2)", 0}});
  board_.systemName = {};
  mvx::SlotReadMorvexEisaSystemName();
  EXPECT_EQ(SystemName(), "Morvex Corvina");

  Slots({{"MVX1501", 0, "Generic", 0}});
  board_.systemName = {};
  mvx::SlotReadMorvexEisaSystemName();
  EXPECT_EQ(SystemName(), "") << "only names from the virtual slot or the file count";

  std::snprintf(board_.systemName.data(), 256, "%s", "Kept");
  Slots({{"MVX1501", 3, "Other", 0}});
  mvx::SlotReadMorvexEisaSystemName();
  EXPECT_EQ(SystemName(), "Kept");
}

TEST_F(Names, SystemNameIsZeroPadded) {
  // A name replaces the text the field held, also a longer one, and a cut
  // ends the text: the field holds the name and zeros after it.
  struct Case {
    const char* what;
    const char* before;
    const char* file;
    void (*read)();
    const char* name;
  };
  // The slot case starts with an empty field because that reader leaves a filled one alone; the
  // others must overwrite a longer text.
  const Case cases[] = {
      {"MACHINE EISA", "Morvex Personal Computer", "MACHINE EISA MVX0601 MVX0401 Srv\n",
       [] { mvx::FileReadMorvexEisaSystemName("MVX0601", "MVX0401"); }, "Srv"},
      {"MACHINE ISA", "Morvex Personal Computer", "MACHINE ISA 41 Isa\n",
       [] { mvx::FileReadMorvexIsaSystemName(); }, "Isa"},
      {"MACHINE MVX", "Morvex Personal Computer", "MACHINE MVX 1234 0450 Mvx\n",
       [] { mvx::FileReadMorvexSystemName(); }, "Mvx"},
      {"first slot's name, cut", "", "", [] { mvx::SlotReadMorvexEisaSystemName(); },
       "Morvex Corvina"},
  };
  for (const Case& c : cases) {
    File(c.file);
    Slots({{"MVX1501", 3, "Morvex Corvina SYSTEM BOARD (rev 2)", 0}});
    board_.systemName = {};
    std::snprintf(board_.systemName.data(), board_.systemName.size(), "%s", c.before);
    board_.machineType = 0x41;
    board_.systemId = 0x1234;
    board_.processorType = 0x0450;
    c.read();
    const auto& field = board_.systemName;
    EXPECT_EQ(SystemName(), c.name) << c.what;
    // A comparison as a C string stops at the first NUL. If Srv were copied with one NUL only, "ex
    // Personal Computer" would remain from index 4 on; this looks at each byte from the end of the
    // name to the end of the field.
    EXPECT_TRUE(std::all_of(field.begin() + std::strlen(field.data()), field.end(),
                            [](char ch) { return ch == '\0'; }))
        << c.what;
  }
}

TEST_F(Names, ScannerPrimitives) {
  File("  \tKEY value\r\nnext");
  mvx::NamesFile f(plat::FileOpenRead(kPath));
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(mvx::FileSeekToNextNonWhiteSpaceChar(f), 0);
  EXPECT_EQ(f.Peek(), 'K') << "the character stays unread";
  char buf[16];
  EXPECT_EQ(mvx::FileReadNextKeyword(f, buf, 4), 0);
  EXPECT_STREQ(buf, "KEY");
  // The CR of CR LF ends the field and is stored as a newline character; the LF stays unread, and
  // the next call returns 1 for it.
  EXPECT_EQ(mvx::FileReadNextKeyword(f, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "value\n") << "the line end stays in the field";
  EXPECT_EQ(mvx::IsNewLine(buf), 1);
  EXPECT_EQ(mvx::FileSeekToNextNonWhiteSpaceChar(f), 1) << "LF of CR LF";
  EXPECT_EQ(mvx::FileCopyNameToString(f, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "next");
  EXPECT_EQ(mvx::FileSeekToNextLine(f), 1) << "end of file";
  EXPECT_EQ(mvx::FileFindKeyword(f, "A_KEYWORD_LONGER_THAN_15"), 1);
}

// A field or a name that is not there: 1, with the field emptied and the
// name's buffer untouched, and the line end consumed.
TEST_F(Names, ScannerPrimitivesAtALineEnd) {
  File("KEY  \nX Name\n");
  mvx::NamesFile f(plat::FileOpenRead(kPath));
  ASSERT_TRUE(f.IsOpen());
  char buf[16];
  ASSERT_EQ(mvx::FileReadNextKeyword(f, buf, 4), 0);
  std::snprintf(buf, sizeof buf, "%s", "stale");
  // Only blanks stand before the line end, so there is no field. Consuming the line end lets the
  // next read start at the X line instead of meeting the same end again.
  EXPECT_EQ(mvx::FileReadNextKeyword(f, buf, 4), 1);
  EXPECT_STREQ(buf, "") << "a field that is not there leaves none";
  EXPECT_EQ(f.Peek(), 'X') << "the line end was consumed";
  ASSERT_EQ(mvx::FileReadNextKeyword(f, buf, 2), 0);
  EXPECT_STREQ(buf, "X");
  EXPECT_EQ(mvx::FileCopyNameToString(f, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Name");
  std::snprintf(buf, sizeof buf, "%s", "kept");
  EXPECT_EQ(mvx::FileCopyNameToString(f, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "kept") << "a name that is not there leaves the buffer";
}

}  // namespace
