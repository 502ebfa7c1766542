// A second reader of the names file's COMPANY and BOARD statements, written
// from the file's description for files of plain statements only: lines
// ended by LF or CR LF, printable characters, every line empty, a remark or
// other text that does not begin with a keyword, or a statement of a full
// code or identifier followed by a name that fits its field and does not
// itself begin with a keyword. On such files the scanner's corner cases (a
// short code read with the blank after it, the rest of a long name examined
// as a line start) never arise, so the names follow from the statements
// alone.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace mvxfuzz {

struct NamedSlot {
  std::string boardId;
  uint8_t nameSource;
  std::string name;
};

namespace names_oracle {

inline char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline bool StartsNoCase(const std::string& text, const std::string& word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Upper(text[i]) != Upper(word[i])) return false;
  return true;
}

inline bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && StartsNoCase(a, b);
}

struct Statement {
  bool company;
  std::string key;   // the code (3 characters) or the board identifier (7)
  std::string name;  // from its first non-blank character to the line's end
};

// The statements of a plain file; false when the file is not plain.
inline bool Statements(const std::string& file, std::vector<Statement>* out) {
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char c : line)
      if (c < 0x20 || c > 0x7E) return false;
    if (line.empty()) continue;
    if (line[0] == ' ') return false;
    const bool company = StartsNoCase(line, "COMPANY");
    const bool board = StartsNoCase(line, "BOARD");
    if (!company && !board) continue;
    // KEYWORD, one blank, the key, one blank or more, the name.
    const size_t keyAt = company ? 8 : 6;
    const size_t keyLength = company ? 3 : 7;
    if (line.size() <= keyAt + keyLength + 1 || line[keyAt - 1] != ' ') return false;
    const std::string key = line.substr(keyAt, keyLength);
    if (key.find(' ') != std::string::npos || line[keyAt + keyLength] != ' ') return false;
    const size_t nameAt = line.find_first_not_of(' ', keyAt + keyLength);
    if (nameAt == std::string::npos) return false;
    const std::string name = line.substr(nameAt);
    if (name.size() > 79 || StartsNoCase(name, "COMPANY") || StartsNoCase(name, "BOARD")) return false;
    out->push_back({company, key, name});
  }
  return true;
}

}  // namespace names_oracle

// The slots as the company reader and then the board reader leave them, or
// false when the file is not plain. `slots` holds each slot's identifier,
// name source and name before the readers; none of the identifiers begins
// with "ISA" (a board the readers give the generic name).
inline bool NamePlainStatements(const std::string& file, std::vector<NamedSlot>* slots) {
  using namespace names_oracle;
  std::vector<Statement> statements;
  if (!Statements(file, &statements)) return false;
  static const std::string kGeneric = "ISA/EISA Expansion Board";

  // Companies name the slots of source 0 by the first three characters of
  // their identifier; the first statement of a code that finds one is the
  // only one used for it. The scan ends once none is left.
  size_t pending = 0;
  for (const NamedSlot& s : *slots) pending += s.nameSource == 0;
  if (pending != 0) {
    for (const Statement& st : statements) {
      if (!st.company) continue;
      std::string final = st.name;
      if (final.size() + 1 + kGeneric.size() <= 79) final += " " + kGeneric;
      for (NamedSlot& s : *slots) {
        if (s.nameSource != 0 || s.boardId.size() < 3 || !EqualNoCase(s.boardId.substr(0, 3), st.key)) continue;
        s.nameSource = 1;
        s.name = final;
        --pending;
      }
      if (pending == 0) break;
    }
  }

  // Boards name the slots of source 1 or 2 whose whole identifier is theirs.
  pending = 0;
  for (const NamedSlot& s : *slots) pending += s.nameSource == 1 || s.nameSource == 2;
  for (const Statement& st : statements) {
    if (st.company) continue;
    for (NamedSlot& s : *slots) {
      if ((s.nameSource != 1 && s.nameSource != 2) || !EqualNoCase(s.boardId, st.key)) continue;
      s.nameSource = 3;
      s.name = st.name;
      if (pending > 0) --pending;
    }
    if (pending == 0) break;
  }
  return true;
}

}  // namespace mvxfuzz
