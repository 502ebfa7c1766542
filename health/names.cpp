/*
 * Scans a text file of COMPANY, BOARD and MACHINE statements and writes the names it finds into
 * the shared slot table and system board record. Each reader opens the file anew, lets
 * FileFindKeyword find a statement, takes fixed-width fields with FileReadNextKeyword and copies
 * the name that follows. A slot's nameSource carries progress between passes: the company pass
 * moves generic slots on, and the board pass takes only those or slots named from a virtual slot,
 * so companies must be read first. The system name comes from EISA board ids, then from system id
 * or machine type, and last from the first slot's board name.
 */
#include "health/names.h"

#include <cstdio>
#include <cstring>

#include "health/inventory_state.h"
#include "health/nvram.h"
#include "health/records/sysboard.h"
#include "mvxmgmt/common/textfmt.h"
#include "platform/files.h"

namespace mvx {

namespace {

constexpr char configFileCompanyKey[] = "COMPANY";
constexpr char configFileBoardKey[] = "BOARD";
constexpr char configFileMachineKey[] = "MACHINE";
constexpr char configFileEisaKey[] = "EISA";
constexpr char configFileIsaKey[] = "ISA";
constexpr char configFileMorvexKey[] = "MVX";
// The question marks are compared as plain characters: a statement matches this only when its
// field holds the same four marks.
constexpr char configFileMorvexFamilyKey[] = "????";
constexpr char configFileEisaFamilyKey[] = "MVX????";

constexpr uint32_t kMaxKeywordLength = 15;
// SetText and FileCopyNameToString zero the whole room they are given, so this and kSystemNameRoom
// must not exceed the record fields they are used for.
constexpr uint32_t kBoardNameRoom = 80;
constexpr uint32_t kSystemNameRoom = 256;
// Drops the two lowest bits, so ids 0x0601 and 0x0603 count as near each other while 0x0604 does
// not.
constexpr uint32_t kSysIdMask = 0xFFFC;
constexpr uint32_t kProcTypeMask = 0xFFF0;

bool IsBlank(int c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(int c) { return c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (Fold(*a) != Fold(*b)) return false;
  return *a == *b;
}

// Compares at most n characters. If either text ends sooner, they match only when both end at the
// same place, so "MV" does not match "MVX" for n = 3.
bool PrefixNoCase(const char* text, const char* prefix, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || prefix[i] == '\0') return text[i] == prefix[i];
    if (Fold(text[i]) != Fold(prefix[i])) return false;
  }
  return true;
}

// Reads up to `count` characters, stopping after a line end (stored as LF).
// Returns the number stored; `out` is NUL-terminated and has count + 1 room.
uint32_t ReadPiece(NamesFile& file, char* out, uint32_t count) {
  uint32_t n = 0;
  while (n < count) {
    const int c = file.Get();
    if (c == NamesFile::kEnd) break;
    if (IsLineEnd(c)) {
      out[n++] = '\n';
      break;
    }
    out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
  return n;
}

// Leading hexadecimal digits of a field into *value; none leaves it.
void ReadHex(const char* field, uint32_t* value) {
  uint32_t v = 0;
  bool any = false;
  for (const char* p = field; *p != '\0'; ++p) {
    const char c = Fold(*p);
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    // Each digit shifts the earlier ones up by four bits: "1F4" gives 0x1, 0x1F, then 0x1F4 (500).
    // Past eight digits the highest ones are lost.
    v = (v << 4) | digit;
    any = true;
  }
  if (any) *value = v;
}

// The names file named by the setting, or a closed one.
NamesFile OpenNamesFile() {
  if (configFileName == nullptr) return NamesFile(nullptr);
  return NamesFile(plat::FileOpenRead(configFileName));
}

// After a rejected field: the rest of its line is passed over, unless the
// field already ended the line.
void SkipRestOfLine(NamesFile& file, const char* field) {
  if (IsNewLine(field) == 0) FileSeekToNextLine(file);
}

// The count lets a reader stop scanning once no slot is left to name. The table ends at its first
// null entry or at kEisaTableRoom.
uint32_t CountSlots(bool (*pending)(const SlotRecord&)) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < kEisaTableRoom && eisaSlotTable[i] != nullptr; ++i)
    if (pending(*eisaSlotTable[i])) ++n;
  return n;
}

bool CompanyPending(const SlotRecord& s) { return s.nameSource == kNameSourceGeneric; }
bool BoardPending(const SlotRecord& s) {
  return s.nameSource == kNameSourceCompany || s.nameSource == kNameSourceVirtualSlot;
}

// Record text fields are zero-padded: the text, then zeros to the room.
void SetText(char* field, uint32_t room, const char* text) {
  // The field is cleared before the text is read, so the text must not lie inside the field
  // itself.
  std::memset(field, 0, room);
  FormatText(field, room, "%s", text);
}

}  // namespace

bool NamesFile::Fill() {
  if (ended_ || !file_) return false;
  uint32_t got = 0;
  if (!plat::FileRead(file_.get(), buffer_, sizeof buffer_, &got) || got == 0) {
    // A read error counts as the end of the file. The flag is kept, so later calls report the end
    // without reading again.
    ended_ = true;
    return false;
  }
  position_ = 0;
  length_ = got;
  return true;
}

int NamesFile::Peek() {
  if (position_ >= length_ && !Fill()) return kEnd;
  // The buffer holds unsigned bytes, so 0xFF is returned as 255 and cannot be mistaken for kEnd,
  // which is -1.
  return buffer_[position_];
}

int NamesFile::Get() {
  const int c = Peek();
  if (c != kEnd) ++position_;
  return c;
}

// Returns 0 with the next non-blank character still unread, or 1 at a line end or the end of the
// file. A line end is consumed, but only one byte of it: the LF of a CR LF pair then reads as an
// empty line, which FileFindKeyword passes over.
int FileSeekToNextNonWhiteSpaceChar(NamesFile& file) {
  for (;;) {
    const int c = file.Peek();
    if (c == NamesFile::kEnd) return 1;
    if (IsBlank(c)) {
      file.Get();
      continue;
    }
    if (IsLineEnd(c)) {
      file.Get();
      return 1;
    }
    return 0;
  }
}

int FileSeekToNextLine(NamesFile& file) {
  for (;;) {
    const int c = file.Get();
    if (c == NamesFile::kEnd) return 1;
    if (!IsLineEnd(c)) continue;
    // A CR LF or LF CR pair ends one line.
    const int next = file.Peek();
    if ((c == '\n' && next == '\r') || (c == '\r' && next == '\n')) file.Get();
    return 0;
  }
}

int IsNewLine(const char* text) { return std::strchr(text, '\n') != nullptr ? 1 : 0; }

// Looks for the keyword as the first text of a line, whatever its case, and returns 0 with the
// file placed just after it. Returns 1 when the file ends first or the keyword is longer than the
// piece buffer allows.
int FileFindKeyword(NamesFile& file, const char* keyword) {
  const size_t length = std::strlen(keyword);
  if (length > kMaxKeywordLength) return 1;
  char piece[kMaxKeywordLength + 1];
  for (;;) {
    if (FileSeekToNextNonWhiteSpaceChar(file) != 0) {
      if (file.Peek() == NamesFile::kEnd) return 1;
      continue;  // a line end: the next line starts
    }
    const uint32_t n = ReadPiece(file, piece, static_cast<uint32_t>(length));
    if (n == 0) return 1;
    if (n == length && PrefixNoCase(piece, keyword, length)) return 0;
    // A piece that holds LF has already used up its line; seeking again would skip the following
    // line and lose its statement.
    if (IsNewLine(piece) == 0 && FileSeekToNextLine(file) != 0) return 1;
  }
}

// Takes size - 1 characters after any blanks, without looking for a separator, so the size passed
// sets the width of the field: 4 reads "MVX", 5 reads "EISA". Returns 1 when the line has no
// further field, on which the readers end their whole scan.
int FileReadNextKeyword(NamesFile& file, char* buffer, uint32_t size) {
  if (size == 0) return 1;
  buffer[0] = '\0';
  if (FileSeekToNextNonWhiteSpaceChar(file) != 0) return 1;
  return ReadPiece(file, buffer, size - 1) == 0 ? 1 : 0;
}

// Copies up to the first control character, tab included, or until room - 1 characters are stored.
// When no name follows on the line it returns 1 and leaves the buffer as it was.
int FileCopyNameToString(NamesFile& file, char* buffer, uint32_t room) {
  if (room == 0 || FileSeekToNextNonWhiteSpaceChar(file) != 0) return 1;
  uint32_t n = 0;
  while (n + 1 < room) {
    const int c = file.Get();
    if (c == NamesFile::kEnd || c < 0x20) break;
    buffer[n++] = static_cast<char>(c);
  }
  // The name fills a record's text field: zeros after it, none of the text
  // it replaced.
  std::memset(buffer + n, 0, room - n);
  return 0;
}

Status ReadEisaCompanyNames() {
  uint32_t pending = CountSlots(&CompanyPending);
  if (pending == 0) return kOk;
  NamesFile file = OpenNamesFile();
  if (!file.IsOpen()) return kFailed;

  // Three characters of manufacturer code and the NUL, compared with the first three of each
  // slot's board id.
  char code[4];
  while (FileFindKeyword(file, configFileCompanyKey) == 0) {
    if (FileReadNextKeyword(file, code, sizeof code) != 0) break;
    bool nameTaken = false;  // the statement's name was read for a first match
    bool haveName = false;
    char finalName[kBoardNameRoom] = {};
    for (uint32_t i = 0; i < kEisaTableRoom && eisaSlotTable[i] != nullptr; ++i) {
      SlotRecord& slot = *eisaSlotTable[i];
      if (slot.nameSource != kNameSourceGeneric) continue;
      if (PrefixNoCase(slot.boardId.data(), code, 3)) {
        // Cannot go below zero: the count used the same nameSource test, and a slot leaves that
        // state on its first match.
        --pending;
        slot.nameSource = kNameSourceCompany;
        // The file only reads forward, so the name is read at the first matching slot and kept for
        // further boards of the same company.
        if (!nameTaken) {
          nameTaken = true;
          char name[kBoardNameRoom];
          if (FileCopyNameToString(file, name, sizeof name) == 0) {
            haveName = true;
            SetText(finalName, sizeof finalName, name);
            const size_t length = std::strlen(name);
            const size_t suffix = std::strlen(txtGenericEisaBoardName);
            // The generic wording is added only if it fits whole with a space and the NUL: with a
            // suffix of 18 characters, a name of up to 60 fits (60 + 1 + 18 = 79). A longer name
            // stands alone.
            if (length + 1 + suffix <= kBoardNameRoom - 1) {
              finalName[length] = ' ';
              std::memcpy(finalName + length + 1, txtGenericEisaBoardName, suffix + 1);
            }
          }
        }
        if (haveName) SetText(slot.boardName.data(), kBoardNameRoom, finalName);
      }
      // Slots whose id starts with ISA keep the plain generic name, even if the statement just
      // gave them a company name.
      if (PrefixNoCase(slot.boardId.data(), configFileIsaKey, 3))
        SetText(slot.boardName.data(), kBoardNameRoom, txtGenericEisaBoardName);
    }
    if (pending == 0) break;
  }
  return kOk;
}

// A slot still marked generic is not looked up here, because BoardPending wants a company match or
// a virtual slot name. The first BOARD statement for an id wins, since a match makes the slot
// final; if that statement has no name, the slot keeps the one it had.
Status ReadEisaBoardNames() {
  uint32_t pending = CountSlots(&BoardPending);
  NamesFile file = OpenNamesFile();
  if (!file.IsOpen()) return kFailed;

  char id[8];
  while (FileFindKeyword(file, configFileBoardKey) == 0) {
    if (FileReadNextKeyword(file, id, sizeof id) != 0) break;
    bool nameTaken = false;
    bool haveName = false;
    char name[kBoardNameRoom] = {};
    for (uint32_t i = 0; i < kEisaTableRoom && eisaSlotTable[i] != nullptr; ++i) {
      SlotRecord& slot = *eisaSlotTable[i];
      if (!BoardPending(slot) || !EqualNoCase(slot.boardId.data(), id)) continue;
      // The count may be zero from the start, as this reader does not return early then, so the
      // guard keeps the unsigned value from wrapping.
      if (pending > 0) --pending;
      slot.nameSource = kNameSourceFinal;
      if (!nameTaken) {
        nameTaken = true;
        haveName = FileCopyNameToString(file, name, sizeof name) == 0;
      }
      if (haveName) SetText(slot.boardName.data(), kBoardNameRoom, name);
    }
    if (pending == 0) break;
  }
  return kOk;
}

// Fields are bus, system board id and processor board id, as in "MACHINE EISA MVX0601 MVX1501
// name". Returns kOk even when no statement matches, so callers must look at systemName to learn
// whether one was found.
Status FileReadMorvexEisaSystemName(const char* systemBoardId, const char* processorBoardId) {
  if (gSystemBoard == nullptr) return kFailed;
  NamesFile file = OpenNamesFile();
  if (!file.IsOpen()) return kFailed;

  char field[8];
  while (FileFindKeyword(file, configFileMachineKey) == 0) {
    if (FileReadNextKeyword(file, field, 5) != 0) break;
    if (!EqualNoCase(field, configFileEisaKey)) {
      SkipRestOfLine(file, field);
      continue;
    }
    if (FileReadNextKeyword(file, field, sizeof field) != 0) break;
    if (!EqualNoCase(field, systemBoardId)) {
      SkipRestOfLine(file, field);
      continue;
    }
    if (FileReadNextKeyword(file, field, sizeof field) != 0) break;
    const bool exact = EqualNoCase(field, processorBoardId);
    if (exact || EqualNoCase(field, configFileEisaFamilyKey)) {
      if (FileCopyNameToString(file, gSystemBoard->systemName.data(), kSystemNameRoom) != 0)
        return kFailed;
      if (exact) return kOk;
      continue;  // a later exact or wildcard statement replaces the name
    }
    SkipRestOfLine(file, field);
  }
  return kOk;
}

Status FileReadMorvexIsaSystemName() {
  if (gSystemBoard == nullptr) return kFailed;
  NamesFile file = OpenNamesFile();
  if (!file.IsOpen()) return kFailed;

  char field[4];
  uint32_t type = 0;
  while (FileFindKeyword(file, configFileMachineKey) == 0) {
    if (FileReadNextKeyword(file, field, 4) != 0) break;
    if (!EqualNoCase(field, configFileIsaKey)) {
      SkipRestOfLine(file, field);
      continue;
    }
    // Two characters are read as hexadecimal, so "1F" stands for machine type 31.
    if (FileReadNextKeyword(file, field, 3) != 0) break;
    ReadHex(field, &type);
    if (type == gSystemBoard->machineType) {
      return FileCopyNameToString(file, gSystemBoard->systemName.data(), kSystemNameRoom) == 0
                 ? kOk
                 : kFailed;
    }
    SkipRestOfLine(file, field);
  }
  return kOk;
}

Status FileReadMorvexSystemName() {
  if (gSystemBoard == nullptr) return kFailed;
  NamesFile file = OpenNamesFile();
  if (!file.IsOpen()) return kFailed;

  char field[5];
  uint32_t v = 0;
  const uint32_t systemId = gSystemBoard->systemId;
  const uint32_t processorType = gSystemBoard->processorType;
  while (FileFindKeyword(file, configFileMachineKey) == 0) {
    if (FileReadNextKeyword(file, field, 4) != 0) break;
    if (!EqualNoCase(field, configFileMorvexKey)) {
      SkipRestOfLine(file, field);
      continue;
    }
    if (FileReadNextKeyword(file, field, 5) != 0) break;
    ReadHex(field, &v);
    // The id field is judged before the processor field because ReadHex puts both into v, and the
    // second replaces the first.
    const bool exactId = v == systemId;
    const bool nearId = (v & kSysIdMask) == (systemId & kSysIdMask);
    if (!exactId && !nearId) {
      SkipRestOfLine(file, field);
      continue;
    }
    if (FileReadNextKeyword(file, field, 5) != 0) break;
    const bool family = EqualNoCase(field, configFileMorvexFamilyKey);
    ReadHex(field, &v);
    v &= kProcTypeMask;
    bool match;
    // A statement type with high byte 3 matches any processor type with high byte 3, so 0x0300
    // takes 0x0386. Other types are compared without their lowest digit: 0x0580 takes 0x058F.
    if (((v >> 8) & 0xFF) == 3)
      match = ((processorType >> 8) & 0xFF) == 3;
    else
      match = (processorType & kProcTypeMask) == v || family;
    if (!match) {
      SkipRestOfLine(file, field);
      continue;
    }
    if (FileCopyNameToString(file, gSystemBoard->systemName.data(), kSystemNameRoom) != 0)
      return kFailed;
    // Only an exact id with a specific processor type ends the search. After a near id or a
    // wildcard, the name stays in the record but a later matching statement may replace it.
    if (!family && exactId) return kOk;
  }
  return kOk;
}

Status ReadMorvexSystemNames(uint32_t isEisa) {
  if (gSystemBoard == nullptr) return kOk;
  if (isEisa == 1 && eisaSlotTable[0] != nullptr && gCpu_tbl[0] != nullptr) {
    const SlotRecord* processorBoard = nullptr;
    for (uint32_t i = 0; i < kEisaTableRoom && eisaSlotTable[i] != nullptr; ++i)
      if (eisaSlotTable[i]->slotNumber == gCpu_tbl[0]->cpuSlot) {
        processorBoard = eisaSlotTable[i];
        break;
      }
    if (processorBoard != nullptr && processorBoard->boardId[0] != '\0')
      FileReadMorvexEisaSystemName(eisaSlotTable[0]->boardId.data(),
                                   processorBoard->boardId.data());
  }
  // The readers' results are not checked; an empty systemName is what shows that the EISA lookup
  // found nothing and the next one is due.
  if (gSystemBoard->systemName[0] == '\0') {
    if (gSystemBoard->systemId != 0)
      FileReadMorvexSystemName();
    else
      FileReadMorvexIsaSystemName();
  }
  return kOk;
}

// Acts only while systemName is empty, and needs the first slot's board name to be settled, so it
// belongs after the board and system name readers.
Status SlotReadMorvexEisaSystemName() {
  if (gSystemBoard == nullptr || gSystemBoard->systemName[0] != '\0') return kOk;
  const SlotRecord* first = eisaSlotTable[0];
  if (first == nullptr || (first->nameSource != kNameSourceVirtualSlot && first->nameSource != kNameSourceFinal))
    return kOk;
  char* name = gSystemBoard->systemName.data();
  SetText(name, kSystemNameRoom, first->boardName.data());
  // Zeroes from the cut to the end of the field, so "Model 5 SYSTEM BOARD" becomes "Model 5". Each
  // cut works on what the one before it left.
  for (const char* cut : {" SYSTEM BOARD", " System Board", "("})
    if (char* at = std::strstr(name, cut)) std::memset(at, 0, static_cast<size_t>(name + kSystemNameRoom - at));
  return kOk;
}

}  // namespace mvx
