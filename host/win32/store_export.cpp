/*
 * Walks one registry branch recursively and appends it to a single string as .reg text.
 * ExportStore writes the header and opens the root key; AppendKey then emits a bracketed path
 * line, the key's values and a blank line before it descends into the subkeys. The string is
 * passed by reference through the recursion, so text order is visiting order. A value that cannot
 * be read or a subkey that cannot be opened is passed over and the walk goes on.
 */
#include "host/win32/store_export.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/regtext_value.h"

namespace mvxhost::win32 {
namespace {

constexpr char kStorePath[] = "SYSTEM\\Morvex";
constexpr char kRootName[] = "HKEY_LOCAL_MACHINE";

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Folds ASCII letters to upper case, which decides where '_' (0x5F) sorts: after the letters, so
// "A_" follows "AB". Folding to lower case would reverse that pair.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool LessWithoutCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Fold(x) < Fold(y); });
}

// The store's names are ASCII; a wider character is kept as '?'.
std::string Narrow(const wchar_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Depth is bounded by the registry's deepest key.
void AppendKey(HKEY key, const std::string& path, std::string& out) {
  out += '[' + std::string(kRootName) + '\\' + path + "]\n";
  DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, longestData = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                       &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
    out += '\n';
    return;
  }
  // The reported lengths leave out the terminating null, so the buffer needs spare room. It serves
  // value names first and subkey names later.
  std::vector<wchar_t> name(std::max(longestName, longestSubkey) + 2);
  std::vector<uint8_t> data(longestData + 2);
  for (DWORD i = 0; i < values; ++i) {
    // Both lengths go in as capacity and come back as the size used, so they are set afresh for
    // each value.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) != ERROR_SUCCESS)
      continue;
    plat::regtext::AppendValue(Narrow(name.data(), nameLength), type,
                               std::vector<uint8_t>(data.begin(), data.begin() + dataLength), out);
    out += '\n';
  }
  out += '\n';
  std::vector<std::string> names;
  for (DWORD i = 0; i < subkeys; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      names.push_back(Narrow(name.data(), nameLength));
  }
  std::sort(names.begin(), names.end(), LessWithoutCase);
  for (const std::string& child : names) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(key, Widen(child).c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) continue;
    // Closed after the child's whole subtree is written, so one handle per level stays open during
    // the walk.
    const UniqueKey sub(raw);
    AppendKey(sub.get(), path + '\\' + child, out);
  }
}

}  // namespace

std::string ExportStore() {
  std::string out(plat::regtext::kHeaderUnicode);
  out += "\n\n";
  HKEY raw = nullptr;
  // Without the key the result is the header and a blank line.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStorePath, 0, KEY_READ, &raw) != ERROR_SUCCESS) return out;
  const UniqueKey root(raw);
  AppendKey(root.get(), kStorePath, out);
  return out;
}

}  // namespace mvxhost::win32
