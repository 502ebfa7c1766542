#include "host/store_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/record_table.h"
#include "platform/registry.h"
#include "platform/sim/text.h"

namespace mvxhost {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;

constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE\\";
constexpr size_t kInlineBytes = 16;  // BYTES fields up to this size stay on their line

std::string Format(const char* format, auto... args) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

uint32_t ReadLittle(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

int32_t SignExtend(uint32_t v, uint32_t size) {
  if (size >= 4) return static_cast<int32_t>(v);
  const uint32_t sign = 1u << (8 * size - 1);
  return static_cast<int32_t>((v ^ sign)) - static_cast<int32_t>(sign);
}

// Printable ASCII as is, quotes and backslashes escaped, a tab as \t, the
// rest as \xNN.
std::string Quoted(const char* text, size_t n) {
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

std::string HexBytes(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += Format("%02x", unsigned{p[i]});
  }
  return out;
}

const char* ConditionName(uint32_t v) {
  switch (v) {
    case 1: return "other";
    case 2: return "ok";
    case 3: return "degraded";
    case 4: return "failed";
    default: return "?";
  }
}

const char* SwitchName(uint32_t v) {
  switch (v) {
    case 2: return "off";
    case 3: return "on";
    default: return "?";
  }
}

// The error-log time stamp: bits 0-4 hour, 5-9 day, 10-13 month, 14-20 year
// as the firmware stores it; a zero byte anywhere marks an empty slot.
std::string StampText(const uint8_t* p) {
  if (p[0] == 0 || p[1] == 0 || p[2] == 0) return "(empty)";
  const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  return Format("%02u/%02u/%02u %02u:00", (v >> 10) & 0x0F, (v >> 5) & 0x1F, (v >> 14) & 0x7F, v & 0x1F);
}

std::string Ymd7Text(const uint8_t* p) {
  return Format("%04u-%02u-%02u %02u:%02u:%02u", (p[0] << 8) | p[1], unsigned{p[2]}, unsigned{p[3]},
                unsigned{p[4]}, unsigned{p[5]}, unsigned{p[6]});
}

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

// UTF-16LE code units as text: ASCII as is, anything else as \u+XXXX.
std::vector<std::string> WideStrings(const std::vector<uint8_t>& data, bool multi) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const uint32_t unit = data[i] | (data[i + 1] << 8);
    if (unit == 0) {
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
  if (multi && out.back().empty()) out.pop_back();
  return out;
}

void WriteRecord(const RecordDesc& desc, const std::vector<uint8_t>& data, std::ostream& out) {
  size_t width = 0;
  for (uint32_t i = 0; i < desc.fieldCount; ++i) width = std::max(width, std::strlen(desc.fields[i].name));
  for (uint32_t i = 0; i < desc.fieldCount; ++i) {
    const FieldDesc& f = desc.fields[i];
    if (static_cast<size_t>(f.offset) + f.size > data.size()) break;  // the caller checked; never read past
    std::string name = f.name;
    name.resize(width, ' ');
    if (f.kind == FieldKind::BYTES && f.size > kInlineBytes) {
      out << "      " << name << " " << f.size << " bytes\n";
      WriteHexDump(data.data() + f.offset, f.size, "        ", out);
    } else {
      out << "      " << name << " " << FieldText(f, data.data()) << "\n";
    }
  }
}

}  // namespace

std::string StoreKeyPath(const std::string& key) {
  if (key.empty()) return kStoreRoot;
  if (key.size() >= kMachineRoot.size() && sim::EqualsNoCase(std::string_view(key).substr(0, kMachineRoot.size()),
                                                               kMachineRoot))
    return key;
  std::string below = key;
  while (!below.empty() && below.front() == '\\') below.erase(below.begin());
  return below.empty() ? std::string(kStoreRoot) : std::string(kStoreRoot) + "\\" + below;
}

std::string FieldText(const FieldDesc& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  const uint32_t v = ReadLittle(p, f.size);
  switch (f.kind) {
    case FieldKind::U8:
    case FieldKind::U16:
    case FieldKind::U32:
      return std::to_string(v);
    case FieldKind::I8:
    case FieldKind::I16:
    case FieldKind::I32:
      return std::to_string(SignExtend(v, f.size));
    case FieldKind::HEX8:
      return Format("0x%02X", v);
    case FieldKind::HEX16:
      return Format("0x%04X", v);
    case FieldKind::HEX32:
      return Format("0x%08X", v);
    case FieldKind::COND:
      return std::to_string(v) + " (" + ConditionName(v) + ")";
    case FieldKind::SWITCH:
      return std::to_string(v) + " (" + SwitchName(v) + ")";
    case FieldKind::TEXT: {
      const auto* text = reinterpret_cast<const char*>(p);
      const void* nul = std::memchr(text, 0, f.size);
      if (nul == nullptr) return Quoted(text, f.size) + " (no terminating NUL)";
      return Quoted(text, static_cast<size_t>(static_cast<const char*>(nul) - text));
    }
    case FieldKind::BYTES:
      return HexBytes(p, f.size);
    case FieldKind::STAMP:
      return f.size == 3 ? StampText(p) : HexBytes(p, f.size);
    case FieldKind::YMD7:
      return f.size == 7 ? Ymd7Text(p) : HexBytes(p, f.size);
  }
  return HexBytes(p, f.size);
}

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
        hex += "   ";
      }
      if (i == 7) hex += ' ';
    }
    out << indent << Format("%04zx", line) << "  " << hex << " |" << ascii << "|\n";
  }
}

void WriteValue(const std::string& keyPath, const sim::RegistryValue& value, bool raw, std::ostream& out) {
  const char* typeName = TypeName(value.type);
  const std::string type = typeName != nullptr ? typeName : "type " + std::to_string(value.type);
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
  const RecordDesc* desc = value.type == plat::kRegBinary ? FindRecordDesc(keyPath, value.name) : nullptr;
  if (desc != nullptr && value.data.size() == desc->size) {
    out << head << ", " << desc->name << " record\n";
    WriteRecord(*desc, value.data, out);
    return;
  }
  if (desc != nullptr) {
    out << head << " (a " << desc->name << " record is " << desc->size << " bytes; shown as hex)\n";
  } else {
    out << head << "\n";
  }
  WriteHexDump(value.data.data(), value.data.size(), "      ", out);
}

StoreCounts WriteStore(const std::string& path, bool raw, std::ostream& out) {
  StoreCounts counts;
  if (!sim::RegistryKeyExists(path)) return counts;
  out << "  [" << path << "]\n";
  counts.keys = 1;
  for (const sim::RegistryValue& v : sim::RegistryValues(path)) {
    WriteValue(path, v, raw, out);
    ++counts.values;
  }
  for (const std::string& sub : sim::RegistrySubkeys(path)) {
    const StoreCounts below = WriteStore(path + "\\" + sub, raw, out);
    counts.keys += below.keys;
    counts.values += below.values;
  }
  return counts;
}

}  // namespace mvxhost
