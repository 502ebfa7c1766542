// Board, company and machine names from the names file: COMPANY, BOARD and
// MACHINE statements, read into the Slot records and the SystemBoard record.
#pragma once

#include <cstdint>

#include "mvxmgmt/common/status.h"
#include "platform/raii.h"

namespace mvx {

// The names file, read forward one byte at a time. Line-end bytes (LF, CR,
// form feed, vertical tab) read into a field or piece are stored as LF, so
// that every form of line end is seen the same way.
class NamesFile {
 public:
  static constexpr int kEnd = -1;

  explicit NamesFile(plat::File file) : file_(file) {}
  bool IsOpen() const { return static_cast<bool>(file_); }

  int Peek();
  int Get();

 private:
  bool Fill();

  plat::UniqueFile file_;
  uint8_t buffer_[512] = {};
  uint32_t position_ = 0;
  uint32_t length_ = 0;
  bool ended_ = false;
};

// The scanner.
int FileSeekToNextNonWhiteSpaceChar(NamesFile& file);
int FileSeekToNextLine(NamesFile& file);
int IsNewLine(const char* text);
int FileFindKeyword(NamesFile& file, const char* keyword);
int FileReadNextKeyword(NamesFile& file, char* buffer, uint32_t size);
int FileCopyNameToString(NamesFile& file, char* buffer, uint32_t room);

// The readers, each scanning the file named by configFileName once.
Status ReadEisaCompanyNames();
Status ReadEisaBoardNames();
Status ReadMorvexSystemNames(uint32_t isEisa);
Status FileReadMorvexEisaSystemName(const char* systemBoardId, const char* processorBoardId);
Status FileReadMorvexIsaSystemName();
Status FileReadMorvexSystemName();
Status SlotReadMorvexEisaSystemName();

}  // namespace mvx
