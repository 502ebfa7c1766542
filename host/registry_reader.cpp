#include "host/registry_reader.h"

#include <algorithm>

#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/regtext_value.h"

#ifndef _WIN32
#include "platform/sim/registry_control.h"
#endif

namespace mvxhost::reg {
namespace {

#ifdef _WIN32
// The system's registry injects and counts nothing.
struct HostReads {
  HostReads() {}
  ~HostReads() {}
};
#else
using HostReads = sim::RegistryHostReads;
#endif

// A value that grows between the size query and the read is read again, a
// few times at most.
constexpr int kReadTries = 4;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsString(uint32_t type) {
  return type == plat::kRegSz || type == plat::kRegExpandSz || type == plat::kRegMultiSz;
}

// The key at a full path, opened for reading; null when it does not exist
// or the path is not below HKEY_LOCAL_MACHINE.
plat::UniqueKey Open(const std::string& path) {
  plat::UniqueKey key;
  const std::string_view full = path;
  if (full.size() < kLocalMachine.size() || !EqualsNoCase(full.substr(0, kLocalMachine.size()), kLocalMachine))
    return key;
  std::string_view rest = full.substr(kLocalMachine.size());
  if (!rest.empty() && rest.front() != '\\') return key;
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (plat::RegistryOpenKey(plat::RegistryLocalMachine(), std::string(rest).c_str(), plat::RegAccess::Read,
                            key.put()) != plat::kErrorSuccess)
    key.reset();
  return key;
}

// ANSI string data as stored: each character one UTF-16LE unit.
std::vector<uint8_t> Widened(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(size * 2, 0);
  for (size_t i = 0; i < size; ++i) out[2 * i] = data[i];
  return out;
}

// The value at `index`; false past the last one or when it cannot be read.
bool ReadAt(plat::RegKey key, uint32_t index, StoredValue* out) {
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    plat::RegKeyInfo info;
    if (plat::RegistryQueryKeyInfo(key, &info) != plat::kErrorSuccess || index >= info.valueCount) return false;
    std::vector<char> name(info.longestValueName + 1);
    std::vector<uint8_t> data(info.longestValueData);
    uint32_t nameLength = static_cast<uint32_t>(name.size());
    uint32_t dataSize = static_cast<uint32_t>(data.size());
    uint32_t type = 0;
    const plat::Win32Error status =
        plat::RegistryEnumValue(key, index, name.data(), &nameLength, &type, data.data(), &dataSize);
    if (status == plat::kErrorMoreData) continue;
    if (status != plat::kErrorSuccess) return false;
    out->name.assign(name.data(), nameLength);
    out->type = type;
    dataSize = std::min<uint32_t>(dataSize, static_cast<uint32_t>(data.size()));
    out->data = IsString(type) ? Widened(data.data(), dataSize)
                               : std::vector<uint8_t>(data.begin(), data.begin() + dataSize);
    return true;
  }
  return false;
}

std::vector<StoredValue> ValuesOf(plat::RegKey key) {
  std::vector<StoredValue> out;
  plat::RegKeyInfo info;
  if (plat::RegistryQueryKeyInfo(key, &info) != plat::kErrorSuccess) return out;
  for (uint32_t index = 0; index < info.valueCount; ++index) {
    StoredValue value;
    if (!ReadAt(key, index, &value)) break;
    out.push_back(std::move(value));
  }
  return out;
}

std::vector<std::string> SubkeysOf(plat::RegKey key) {
  std::vector<std::string> out;
  plat::RegKeyInfo info;
  if (plat::RegistryQueryKeyInfo(key, &info) != plat::kErrorSuccess) return out;
  for (uint32_t index = 0; index < info.subKeyCount; ++index) {
    char name[plat::kMaxKeyNameLength + 1];
    uint32_t length = sizeof name;
    if (plat::RegistryEnumKey(key, index, name, &length) != plat::kErrorSuccess) break;
    out.emplace_back(name, length);
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
  return out;
}

// Depth is bounded by the registry's deepest key.
void AppendKey(plat::RegKey key, const std::string& path, std::string& out) {
  out += '[' + path + "]\n";
  for (const StoredValue& value : ValuesOf(key)) {
    plat::regtext::AppendValue(value.name, value.type, value.data, out);
    out += '\n';
  }
  out += '\n';
  for (const std::string& child : SubkeysOf(key)) {
    plat::UniqueKey sub;
    if (plat::RegistryOpenKey(key, child.c_str(), plat::RegAccess::Read, sub.put()) != plat::kErrorSuccess) continue;
    AppendKey(sub.get(), path + '\\' + child, out);
  }
}

}  // namespace

std::string SystemPath(std::string_view keyTablePath) { return std::string(kSystemKey) + std::string(keyTablePath); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Fold(x) < Fold(y); });
}

bool KeyExists(const std::string& path) {
  const HostReads reads;
  return Open(path).get() != nullptr;
}

std::optional<StoredValue> Value(const std::string& path, const std::string& name) {
  const HostReads reads;
  const plat::UniqueKey key = Open(path);
  if (key.get() == nullptr) return std::nullopt;
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    uint32_t type = 0;
    uint32_t size = 0;
    if (plat::RegistryQueryValue(key.get(), name.c_str(), &type, nullptr, &size) != plat::kErrorSuccess)
      return std::nullopt;
    std::vector<uint8_t> data(size);
    const plat::Win32Error status = plat::RegistryQueryValue(key.get(), name.c_str(), &type, data.data(), &size);
    if (status == plat::kErrorMoreData) continue;
    if (status != plat::kErrorSuccess) return std::nullopt;
    data.resize(std::min<size_t>(size, data.size()));
    StoredValue value{name, type, IsString(type) ? Widened(data.data(), data.size()) : std::move(data)};
    return value;
  }
  return std::nullopt;
}

std::vector<StoredValue> Values(const std::string& path) {
  const HostReads reads;
  const plat::UniqueKey key = Open(path);
  if (key.get() == nullptr) return {};
  return ValuesOf(key.get());
}

std::vector<std::string> Subkeys(const std::string& path) {
  const HostReads reads;
  const plat::UniqueKey key = Open(path);
  if (key.get() == nullptr) return {};
  return SubkeysOf(key.get());
}

std::string ExportText(const std::string& path) {
  const HostReads reads;
  std::string out(plat::regtext::kHeaderUnicode);
  out += "\n\n";
  const plat::UniqueKey key = Open(path);
  if (key.get() != nullptr) AppendKey(key.get(), path, out);
  return out;
}

}  // namespace mvxhost::reg
