/*
 * Renders keys and values of the store as text for a stream or as JSON. WriteStore and
 * StoreDocument walk a key and its subkeys depth first and hand the values one by one to
 * WriteValue or ValueJson. Those choose a form by registry type; a binary value whose size matches
 * a known record layout is decoded field by field, and other binary data comes out as hex. Text
 * and JSON share the decoders for integers, time stamps and text lengths, so a change there shows
 * in both. Nothing is cached: a walk reads the store anew.
 */
#include "host/store_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "health/morvex.h"
#include "host/record_table.h"
#include "platform/registry.h"

namespace mvxhost {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;
using json = nlohmann::ordered_json;

constexpr size_t kInlineBytes = 16;  // BYTES fields up to this size stay on their line
constexpr char kUnknownNote[] = "not a known value";
constexpr char kNoNulNote[] = "no terminating NUL";
constexpr char kEmptySlotNote[] = "empty slot";
constexpr char kNoDateNote[] = "no date";

// A record of no known name: its fields get only the words of their kinds.
constexpr RecordDesc kNoRecord{"", 0, nullptr, 0};

// Results longer than 63 characters are cut off, so this is for single numbers and dates, not for
// text of open length.
std::string Format(const char* format, auto... args) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// Builds the number byte by byte, so neither the host's byte order nor the alignment of p matters:
// 34 12 gives 0x1234. Bytes after the fourth are ignored.
uint32_t ReadLittle(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Needs a size of at least 1 and clear bits above it, as ReadLittle leaves them.
int32_t SignExtend(uint32_t v, uint32_t size) {
  if (size >= 4) return static_cast<int32_t>(v);
  const uint32_t sign = 1u << (8 * size - 1);
  // Flipping the sign bit and subtracting its weight extends the sign without a branch. For one
  // byte 0xFE: 0xFE ^ 0x80 = 126, and 126 - 128 = -2; for 0x05: 133 - 128 = 5.
  return static_cast<int32_t>((v ^ sign)) - static_cast<int32_t>(sign);
}

using mvx::records::IsInteger;
using mvx::records::IsSigned;

// An integer field's value, sign-extended for the signed kinds. Integer
// fields are at most 4 bytes wide (the layouts are checked against their
// structs).
int64_t IntegerValue(const FieldDesc& f, const uint8_t* record) {
  const uint32_t v = ReadLittle(record + f.offset, f.size);
  return IsSigned(f.kind) ? int64_t{SignExtend(v, f.size)} : int64_t{v};
}

// The hex kinds are padded to their full width, so 26 prints as 0x001A for HEX16; other kinds
// print in decimal, with a minus sign where the value was sign-extended.
std::string NumberText(const FieldDesc& f, int64_t v) {
  switch (f.kind) {
    case FieldKind::HEX8:
      return Format("0x%02X", static_cast<unsigned>(v));
    case FieldKind::HEX16:
      return Format("0x%04X", static_cast<unsigned>(v));
    case FieldKind::HEX32:
      return Format("0x%08X", static_cast<unsigned>(v));
    default:
      return std::to_string(v);
  }
}

// The raw pattern of a value no list knows: two hex digits per byte.
std::string RawHex(const FieldDesc& f, const uint8_t* record) {
  // Reads the bytes again instead of taking the sign-extended value, so a one-byte -2 shows as
  // 0xFE and not as 0xFFFFFFFE.
  return Format("0x%0*X", static_cast<int>(2 * std::min<uint32_t>(f.size, 4)),
                static_cast<unsigned>(ReadLittle(record + f.offset, f.size)));
}

// An integer field as rendered. A null word means that no list applies or that the list lacks the
// value; unknown is set just for a miss in a closed list.
struct Coded {
  std::string text;
  const char* word = nullptr;
  bool unknown = false;
};

Coded IntegerText(const RecordDesc& desc, const FieldDesc& f, const uint8_t* record) {
  const int64_t v = IntegerValue(f, record);
  const FieldWords* words = WordsFor(desc, f);
  Coded out;
  out.word = words != nullptr ? WordFor(*words, v) : nullptr;
  if (out.word != nullptr) {
    // A miss in a closed list is marked as unknown, while a miss in an open list falls through to
    // the plain number, since such a list does not claim to be complete.
    out.text = NumberText(f, v) + " (" + out.word + ")";
  } else if (words != nullptr && words->closed) {
    out.unknown = true;
    out.text = RawHex(f, record) + " (" + kUnknownNote + ")";
  } else {
    out.text = NumberText(f, v);
  }
  return out;
}

// Printable ASCII as is, quotes and backslashes escaped, a tab as \t, the
// rest as \xNN.
std::string Quoted(const char* text, size_t n) {
  // Takes a length rather than relying on a NUL, because a TEXT field may fill its whole width
  // without one.
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";  // the log lines' field separator
    } else {
      out += Format("\\x%02x", unsigned{c});
    }
  }
  return out + "\"";
}

std::string HexBytes(const uint8_t* p, size_t n, const char* separator) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += separator;
    out += Format("%02x", unsigned{p[i]});
  }
  return out;
}

// Bytes as text for JSON: each byte one character (ISO 8859-1), so that any
// bytes make a valid string.
std::string Latin1BytesToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Codes 0x80 to 0xFF take two bytes in UTF-8: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}


// A TEXT field: up to its NUL, and whether it has one.
std::pair<size_t, bool> TextLength(const FieldDesc& f, const uint8_t* record) {
  // The search is bounded by the field's size, so an unterminated text does not run into the next
  // field; its length is then the full size.
  const void* nul = std::memchr(record + f.offset, 0, f.size);
  if (nul == nullptr) return {f.size, false};
  return {static_cast<size_t>(static_cast<const uint8_t*>(nul) - (record + f.offset)), true};
}

// The error-log time stamp: bits 0-4 hour, 5-9 day, 10-13 month, 14-20 year
// as the firmware stores it; a zero byte anywhere marks an empty slot.
struct Stamp {
  uint32_t hour, day, month, year;
};
std::optional<Stamp> DecodeStamp(const uint8_t* p) {
  if (p[0] == 0 || p[1] == 0 || p[2] == 0) return std::nullopt;
  // The three bytes form a little-endian number. AD CC 01 gives 0x1CCAD: hour 13, day 5, month 3,
  // year 7. Bits 21 to 23 are ignored.
  const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return Stamp{v & 0x1F, (v >> 5) & 0x1F, (v >> 10) & 0x0F, (v >> 14) & 0x7F};
}

// Dates as ISO 8601 gives them, in the show text and beside the raw bytes in
// JSON alike: YYYY-MM-DDTHH:MM:SS. A time stamp holds the year in two digits
// (the agent's rule makes them four) and the hour alone.
std::string StampIso(const Stamp& s) {
  // Minutes and seconds are fixed zeros, as the stamp holds none.
  return Format("%04u-%02u-%02uT%02u:00:00", unsigned{mvx::FourDigitYear(s.year)}, s.month, s.day, s.hour);
}

std::string StampText(const uint8_t* p) {
  const auto s = DecodeStamp(p);
  return s ? StampIso(*s) : "(empty)";
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Seven bytes: the year in two, high byte first (07 E8 is 2024), unlike the little-endian integer
// fields, then one each for month, day, hour, minute and second. The parts print as stored,
// without a range check.
std::string Ymd7Iso(const uint8_t* p) {
  return Format("%04u-%02u-%02uT%02u:%02u:%02u", (p[0] << 8) | p[1], unsigned{p[2]}, unsigned{p[3]},
                unsigned{p[4]}, unsigned{p[5]}, unsigned{p[6]});
}

std::string Ymd7Text(const uint8_t* p) { return AllZero(p, 7) ? "(no date)" : Ymd7Iso(p); }

// Null for a type not listed here; TypeText then gives its number, as in "type 11".
const char* TypeName(uint32_t type) {
  switch (type) {
    case plat::kRegNone: return "none";
    case plat::kRegSz: return "sz";
    case plat::kRegExpandSz: return "expand_sz";
    case plat::kRegBinary: return "binary";
    case plat::kRegDword: return "dword";
    case plat::kRegMultiSz: return "multi_sz";
    default: return nullptr;
  }
}

std::string TypeText(uint32_t type) {
  const char* name = TypeName(type);
  return name != nullptr ? name : "type " + std::to_string(type);
}

// UTF-16LE code units as text for show: ASCII as is, anything else as \u+XXXX.
std::vector<std::string> WideStrings(const std::vector<uint8_t>& data, bool multi) {
  // Starts with one empty string, so that callers taking front() of a single string have one even
  // for empty data.
  std::vector<std::string> out(1);
  // Requiring both bytes of a unit drops an odd trailing byte.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const uint32_t unit = data[i] | (data[i + 1] << 8);
    if (unit == 0) {
      // A NUL ends a single string. In a list it ends the current string, and a second NUL in a
      // row ends the list: A, NUL, B, NUL, NUL gives "A" and "B".
      if (!multi || out.back().empty()) break;
      out.emplace_back();
      continue;
    }
    if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\') {
      out.back() += static_cast<char>(unit);
    } else if (unit == '"' || unit == '\\') {
      out.back() += '\\';
      out.back() += static_cast<char>(unit);
    } else {
      out.back() += Format("\\u+%04X", unit);
    }
  }
  // The last NUL of a list has opened a string that stayed empty; it is dropped here. A list cut
  // off before its NUL keeps its last string, and empty data gives no strings.
  if (multi && out.back().empty()) out.pop_back();
  return out;
}

// Writes one code point in one to four bytes: U+20AC becomes E2 82 AC. It does not check for
// surrogates; the caller has to join or replace them first.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16LE strings as UTF-8 for JSON; a lone surrogate becomes U+FFFD.
std::vector<std::string> WideStringsUtf8(const std::vector<uint8_t>& data, bool multi) {
  std::vector<std::string> out(1);
  const size_t units = data.size() / 2;
  const auto unitAt = [&](size_t i) { return uint32_t{data[2 * i]} | (uint32_t{data[2 * i + 1]} << 8); };
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = unitAt(i);
    if (unit == 0) {
      if (!multi || out.back().empty()) break;
      out.emplace_back();
      continue;
    }
    // The bounds test has to come before unitAt(i + 1), which would otherwise read past the data
    // when a high surrogate is the last unit.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) < 0xE000) {
      // Joins a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
      // i uses up the low half, which would otherwise be replaced as a lone surrogate.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      unit = 0xFFFD;
    }
    AppendUtf8(unit, out.back());
  }
  if (multi && out.back().empty()) out.pop_back();
  return out;
}

// One pass finds the longest field name, a second pads the names to it so that the values line up.
void WriteRecord(const RecordDesc& desc, const std::vector<uint8_t>& data, std::ostream& out) {
  size_t width = 0;
  for (uint32_t i = 0; i < desc.fieldCount; ++i) width = std::max(width, std::strlen(desc.fields[i].name));
  for (uint32_t i = 0; i < desc.fieldCount; ++i) {
    const FieldDesc& f = desc.fields[i];
    if (static_cast<size_t>(f.offset) + f.size > data.size()) break;  // the caller checked; never read past
    std::string name = f.name;
    name.resize(width, ' ');
    // Long byte fields get their size on the field's line and a dump indented below it, whose
    // offsets count from the start of the field, not of the record.
    if (f.kind == FieldKind::BYTES && f.size > kInlineBytes) {
      out << "      " << name << " " << f.size << " bytes\n";
      WriteHexDump(data.data() + f.offset, f.size, "        ", out);
    } else {
      out << "      " << name << " " << FieldValueText(desc, f, data.data()) << "\n";
    }
  }
}

std::string WrongSizeNote(const RecordDesc& desc) {
  return "a " + std::string(desc.name) + " record is " + std::to_string(desc.size) + " bytes";
}

}  // namespace

std::string Latin1ToUtf8(const std::string& s) {
  return Latin1BytesToUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string StoreKeyPath(const std::string& key) {
  // A completed key ends in a backslash; it names the same key.
  std::string trimmed = key;
  while (trimmed.size() > 1 && trimmed.back() == '\\') trimmed.pop_back();
  if (trimmed.empty()) return std::string(kStoreRoot);
  const std::string_view machine = reg::kLocalMachine;
  // A path that already starts at the machine hive is kept with the case it was typed in. The size
  // test guards the index, and the backslash test keeps a key whose name merely begins with the
  // hive's from passing as a full path.
  if (trimmed.size() > machine.size() && trimmed[machine.size()] == '\\' &&
      reg::EqualsNoCase(std::string_view(trimmed).substr(0, machine.size()), machine))
    return trimmed;
  std::string below = trimmed;
  while (!below.empty() && below.front() == '\\') below.erase(below.begin());
  return below.empty() ? std::string(kStoreRoot) : std::string(kStoreRoot) + "\\" + below;
}

std::string FieldText(const FieldDesc& f, const uint8_t* record) {
  return FieldValueText(kNoRecord, f, record);
}

std::string FieldValueText(const RecordDesc& desc, const FieldDesc& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  // Integers are handled before the switch because they cover many kinds and may carry a word; the
  // switch below deals with the rest.
  if (IsInteger(f.kind)) return IntegerText(desc, f, record).text;
  switch (f.kind) {
    case FieldKind::TEXT: {
      const auto [length, terminated] = TextLength(f, record);
      const std::string text = Quoted(reinterpret_cast<const char*>(p), length);
      return terminated ? text : text + " (" + kNoNulNote + ")";
    }
    case FieldKind::STAMP:
      // DecodeStamp reads exactly three bytes and Ymd7Iso seven, so a field of another size is
      // shown as plain hex instead of being decoded.
      return f.size == 3 ? StampText(p) : HexBytes(p, f.size, " ");
    case FieldKind::YMD7:
      return f.size == 7 ? Ymd7Text(p) : HexBytes(p, f.size, " ");
    default:
      return HexBytes(p, f.size, " ");
  }
}

// One self-contained object per field: its place in the record, the text that show prints, and the
// value in a form a program can use. AddFieldMembers gives the same field as members of a shared
// object.
json FieldJson(const RecordDesc& desc, const FieldDesc& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  json out = {{"name", f.name}, {"offset", f.offset}, {"size", f.size}};
  if (IsInteger(f.kind)) {
    const Coded coded = IntegerText(desc, f, record);
    out["text"] = coded.text;
    out["value"] = IntegerValue(f, record);
    if (coded.word != nullptr) out["word"] = coded.word;
    if (coded.unknown) out["note"] = kUnknownNote;
    return out;
  }
  out["text"] = Latin1ToUtf8(FieldValueText(desc, f, record));
  switch (f.kind) {
    case FieldKind::TEXT: {
      const auto [length, terminated] = TextLength(f, record);
      out["value"] = Latin1BytesToUtf8(p, length);
      if (!terminated) out["note"] = kNoNulNote;
      break;
    }
    case FieldKind::STAMP: {
      const auto s = f.size == 3 ? DecodeStamp(p) : std::nullopt;
      if (s) {
        // The year stays as stored here; the four-digit form is in the text member.
        out["value"] = {{"month", s->month}, {"day", s->day}, {"year", s->year}, {"hour", s->hour}};
      } else {
        // The value member is present even without a date, as null, and the note tells why; a
        // field of the wrong size ends up here too.
        out["value"] = nullptr;
        out["note"] = kEmptySlotNote;
      }
      break;
    }
    case FieldKind::YMD7:
      if (f.size == 7 && !AllZero(p, 7)) {
        out["value"] = {{"year", (p[0] << 8) | p[1]}, {"month", p[2]}, {"day", p[3]},
                        {"hour", p[4]},               {"minute", p[5]}, {"second", p[6]}};
      } else {
        out["value"] = nullptr;
        out["note"] = kNoDateNote;
      }
      break;
    default:
      out["value"] = HexBytes(p, f.size, "");
      break;
  }
  return out;
}

// Adds the field to an object shared by the whole record, so *fields must be a JSON object. The
// bare value goes under the field's name, and a word, time or note goes beside it under the name
// plus a suffix. There is no bounds check here: the caller must have compared the data's size with
// the layout.
void AddFieldMembers(const RecordDesc& desc, const FieldDesc& f, const uint8_t* record, json* fields) {
  const uint8_t* p = record + f.offset;
  const std::string name = f.name;
  json& all = *fields;
  if (IsInteger(f.kind)) {
    const Coded coded = IntegerText(desc, f, record);
    all[name] = IntegerValue(f, record);
    if (coded.word != nullptr) all[name + kWordSuffix] = coded.word;
    if (coded.unknown) all[name + kNoteSuffix] = kUnknownNote;
    return;
  }
  switch (f.kind) {
    case FieldKind::TEXT: {
      const auto [length, terminated] = TextLength(f, record);
      all[name] = Latin1BytesToUtf8(p, length);
      if (!terminated) all[name + kNoteSuffix] = kNoNulNote;
      return;
    }
    case FieldKind::STAMP: {
      all[name] = HexBytes(p, f.size, "");
      const auto s = f.size == 3 ? DecodeStamp(p) : std::nullopt;
      // Beside the raw bytes stands either a time or a note, not both, so a reader can tell an
      // empty slot by the missing time.
      if (s)
        all[name + kTimeSuffix] = StampIso(*s);
      else
        all[name + kNoteSuffix] = kEmptySlotNote;
      return;
    }
    case FieldKind::YMD7:
      all[name] = HexBytes(p, f.size, "");
      if (f.size == 7 && !AllZero(p, 7))
        all[name + kTimeSuffix] = Ymd7Iso(p);
      else
        all[name + kNoteSuffix] = kNoDateNote;
      return;
    default:
      all[name] = HexBytes(p, f.size, "");
      return;
  }
}

// Prints 16 bytes a line with offset, hex and ASCII columns; a size of 0 prints nothing.
void WriteHexDump(const uint8_t* bytes, size_t size, const std::string& indent, std::ostream& out) {
  bool starred = false;
  for (size_t line = 0; line < size; line += 16) {
    const size_t n = std::min<size_t>(16, size - line);
    // A run of lines equal to the one before shows as one "*"; the last line
    // always shows, so that the end offset stays visible.
    const bool same = line > 0 && n == 16 && std::memcmp(bytes + line, bytes + line - 16, 16) == 0;
    if (same && line + 16 < size) {
      if (!starred) out << indent << "*\n";
      starred = true;
      continue;
    }
    starred = false;
    std::string hex, ascii;
    for (size_t i = 0; i < 16; ++i) {
      if (i < n) {
        hex += Format("%02x ", unsigned{bytes[line + i]});
        const uint8_t c = bytes[line + i];
        ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
      } else {
        // Fills the missing bytes of a short last line with blanks, so that its ASCII column stays
        // under the others.
        hex += "   ";
      }
      if (i == 7) hex += ' ';
    }
    out << indent << Format("%04zx", line) << "  " << hex << " |" << ascii << "|\n";
  }
}

// The tests run from the specific to the general: a value that fits no decoded form, such as a
// dword not 4 bytes long, ends in the hex dump at the bottom. ValueJson makes the same choices in
// the same order, so a new form belongs in both.
void WriteValue(const std::string& keyPath, const reg::StoredValue& value, bool raw, std::ostream& out) {
  const std::string type = TypeText(value.type);
  // The registry's unnamed default value has an empty name, which would leave a gap on the line.
  const std::string name = value.name.empty() ? "(default)" : value.name;
  const std::string head = "    " + name + "  " + type + ", " + std::to_string(value.data.size()) + " bytes";
  if (raw) {
    out << head << "\n";
    WriteHexDump(value.data.data(), value.data.size(), "      ", out);
    return;
  }
  if (value.type == plat::kRegDword && value.data.size() == 4) {
    const uint32_t v = ReadLittle(value.data.data(), 4);
    out << "    " << name << "  dword " << Format("0x%08x", v) << " (" << v << ")\n";
    return;
  }
  if (value.type == plat::kRegSz || value.type == plat::kRegExpandSz) {
    out << "    " << name << "  " << type << " \"" << WideStrings(value.data, false).front() << "\"\n";
    return;
  }
  if (value.type == plat::kRegMultiSz) {
    out << head << "\n";
    for (const std::string& s : WideStrings(value.data, true)) out << "      \"" << s << "\"\n";
    return;
  }
  // Record layouts are looked up for binary values alone, by key path and value name together.
  const RecordDesc* desc = value.type == plat::kRegBinary ? FindRecordDesc(keyPath, value.name) : nullptr;
  // The sizes must match exactly, because the fields are read at the layout's fixed offsets.
  if (desc != nullptr && value.data.size() == desc->size) {
    out << head << ", " << desc->name << " record\n";
    WriteRecord(*desc, value.data, out);
    return;
  }
  if (desc != nullptr) {
    out << head << " (" << WrongSizeNote(*desc) << "; shown as hex)\n";
  } else {
    out << head << "\n";
  }
  WriteHexDump(value.data.data(), value.data.size(), "      ", out);
}

json ValueJson(const std::string& keyPath, const reg::StoredValue& value, bool raw) {
  json out = {{"name", Latin1ToUtf8(value.name)}, {"type", TypeText(value.type)}, {"size", value.data.size()}};
  // The raw form skips decoding altogether, so a dword or string is given as hex too, beside its
  // type and size.
  if (raw) {
    out["hex"] = HexBytes(value.data.data(), value.data.size(), "");
    return out;
  }
  if (value.type == plat::kRegDword && value.data.size() == 4) {
    out["value"] = ReadLittle(value.data.data(), 4);
    return out;
  }
  if (value.type == plat::kRegSz || value.type == plat::kRegExpandSz) {
    out["value"] = WideStringsUtf8(value.data, false).front();
    return out;
  }
  if (value.type == plat::kRegMultiSz) {
    out["value"] = WideStringsUtf8(value.data, true);
    return out;
  }
  const RecordDesc* desc = value.type == plat::kRegBinary ? FindRecordDesc(keyPath, value.name) : nullptr;
  if (desc != nullptr && value.data.size() == desc->size) {
    out["record"] = desc->name;
    json fields = json::object();
    // The size test above keeps these reads inside the data, as AddFieldMembers does not check
    // offsets itself.
    for (uint32_t i = 0; i < desc->fieldCount; ++i) AddFieldMembers(*desc, desc->fields[i], value.data.data(), &fields);
    out["fields"] = std::move(fields);
    return out;
  }
  if (desc != nullptr) out["note"] = WrongSizeNote(*desc);
  out["hex"] = HexBytes(value.data.data(), value.data.size(), "");
  return out;
}

namespace {

// Writes the key before its subkeys and calls itself for each of them, adding up what they return.
// The key counts itself, so one with two childless subkeys gives 3 keys.
StoreCounts WriteKeys(const std::string& path, bool raw, std::ostream& out) {
  StoreCounts counts;
  out << "  [" << path << "]\n";
  counts.keys = 1;
  for (const reg::StoredValue& v : reg::Values(path)) {
    WriteValue(path, v, raw, out);
    ++counts.values;
  }
  for (const std::string& sub : reg::Subkeys(path)) {
    const StoreCounts below = WriteKeys(path + "\\" + sub, raw, out);
    counts.keys += below.keys;
    counts.values += below.values;
  }
  return counts;
}

// Same order as WriteKeys, but the result is one flat array: a subkey is told by its full path,
// not by nesting. The counts add up in the caller's object.
void CollectKeys(const std::string& path, bool raw, json& keys, StoreCounts& counts) {
  json values = json::array();
  for (const reg::StoredValue& v : reg::Values(path)) {
    values.push_back(ValueJson(path, v, raw));
    ++counts.values;
  }
  keys.push_back({{"path", Latin1ToUtf8(path)}, {"values", std::move(values)}});
  ++counts.keys;
  for (const std::string& sub : reg::Subkeys(path)) CollectKeys(path + "\\" + sub, raw, keys, counts);
}

}  // namespace

StoreCounts StoreDocument(const std::string& path, bool raw, json* doc) {
  StoreCounts counts;
  json keys = json::array();
  // A missing key still gives a complete document, with an empty "keys" array and counts of 0.
  if (reg::KeyExists(path)) CollectKeys(path, raw, keys, counts);
  *doc = {{"schema", kJsonSchema}, {"key", Latin1ToUtf8(path)}, {"keys", std::move(keys)}};
  return counts;
}

StoreCounts WriteStore(const std::string& path, StoreForm form, std::ostream& out) {
  // A missing key writes nothing, not even a heading; the zero counts are the sign of it.
  if (!reg::KeyExists(path)) return {};
  if (form == StoreForm::Decoded || form == StoreForm::Raw) return WriteKeys(path, form == StoreForm::Raw, out);
  json doc;
  const StoreCounts counts = StoreDocument(path, form == StoreForm::RawJson, &doc);
  // The JSON is built whole in memory first and then copied line by line, to indent it by two
  // blanks like the key lines of the text form.
  std::istringstream lines(JsonText(doc, 2));
  for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
  return counts;
}

std::string JsonText(const json& doc, int indent) {
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the library's
  // default would throw. A negative indent gives the document on one line.
  return doc.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Meant for integer kinds; for another kind it would return up to four of the field's first bytes
// as a number.
int64_t FieldInteger(const FieldDesc& field, const uint8_t* record) { return IntegerValue(field, record); }

}  // namespace mvxhost
