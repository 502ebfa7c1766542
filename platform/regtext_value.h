// One value of .reg text as the store's exports write it, on every system:
// "Name"=hex:0a,ff (REG_BINARY, lower-case, no folding), "Name"=dword:0000000f,
// "Name"="text" (REG_SZ that reads back to the same bytes), "Name"=hex(N):...
// for every other type; \ and " escaped in names and strings; @ for the
// unnamed value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace plat::regtext {

inline constexpr std::string_view kHeaderUnicode = "Windows Registry Editor Version 5.00";

// A name or string between double quotes, with \ and " escaped.
inline void AppendQuoted(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

inline void AppendHexList(const std::vector<uint8_t>& data, std::string& out) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += ',';
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 0x0F];
  }
}

// The text of stored REG_SZ data when it can be written as "text" and read
// back to the same bytes: whole UTF-16LE units, one closing NUL and no other,
// and only characters a text line carries (no control characters).
inline std::optional<std::string> ExportableText(const std::vector<uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  const size_t units = data.size() / 2;
  std::string text;
  text.reserve(units - 1);
  for (size_t i = 0; i < units; ++i) {
    const unsigned unit = data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8);
    if (i == units - 1) return unit == 0 ? std::optional<std::string>(text) : std::nullopt;
    if (unit < 0x20 || unit == 0x7F || unit > 0xFF) return std::nullopt;
    text += static_cast<char>(unit);
  }
  return std::nullopt;
}

// The value's line without its newline; `data` as stored (strings UTF-16LE).
inline void AppendValue(std::string_view name, uint32_t type, const std::vector<uint8_t>& data,
                        std::string& out) {
  if (name.empty())
    out += '@';
  else
    AppendQuoted(name, out);
  out += '=';
  if (type == kRegSz) {
    if (const std::optional<std::string> text = ExportableText(data)) {
      AppendQuoted(*text, out);
      return;
    }
  }
  if (type == kRegDword && data.size() == 4) {
    const uint32_t word = data[0] | (static_cast<uint32_t>(data[1]) << 8) |
                          (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    char text[24];
    std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(word));
    out += text;
    return;
  }
  if (type == kRegBinary) {
    out += "hex:";
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
    out += prefix;
  }
  AppendHexList(data, out);
}

}  // namespace plat::regtext
