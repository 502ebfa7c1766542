/*
 * Reads registry keys and values into memory and writes them back, which gives the benchmarks
 * their floor. CaptureStore walks the whole tree, while ReadValues reads only the values a pass
 * set; both yield an image that WriteStore replays. StartUp removes the store around each write,
 * whereas PollPass writes over the live one. Failed reads and writes throw, but RemoveStore
 * reports failure by its result.
 */
#include "bench/win32/store_image.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace winebench {
namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Null stands for any failure, a missing key or refused access alike: CaptureStore takes it as no
// store, the other callers throw.
UniqueKey OpenForReading(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return UniqueKey(key);
}

// Depth is bounded by the registry's deepest key.
void CaptureKey(const std::string& path, StoreImage* out) {
  const UniqueKey key = OpenForReading(path);
  if (!key) throw std::runtime_error("cannot open " + path);
  DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, longestData = 0;
  if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                       &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot read the size of " + path);
  StoreKey captured{path, subkeys != 0, {}};
  // One buffer serves value and key names. The reported lengths leave out the terminating null,
  // which the calls also write, so a longest name of 11 gets 13 characters.
  std::vector<char> name(std::max(longestName, longestSubkey) + 2);
  // The longest data is the stored (wide) size, never less than an ANSI read.
  std::vector<uint8_t> data(longestData + 2);
  for (DWORD i = 0; i < values; ++i) {
    // Both lengths are set anew each turn, because the call replaces the buffer's size with the
    // length it read.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueA(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) !=
        ERROR_SUCCESS)
      throw std::runtime_error("cannot read a value of " + path);
    captured.values.push_back(
        {std::string(name.data(), nameLength), type, std::vector<uint8_t>(data.begin(), data.begin() + dataLength)});
  }
  std::vector<std::string> children;
  for (DWORD i = 0; i < subkeys; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    if (RegEnumKeyExA(key.get(), i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      throw std::runtime_error("cannot read a key name of " + path);
    children.emplace_back(name.data(), nameLength);
  }
  // Stored before the descent, so that parents come before their children in the image.
  out->push_back(std::move(captured));
  for (const std::string& child : children) CaptureKey(path + '\\' + child, out);
}

bool SameWithoutCase(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

StoreImage CaptureStore() {
  StoreImage image;
  if (OpenForReading(kStorePath)) CaptureKey(kStorePath, &image);
  return image;
}

StoreImage ReadValues(const std::vector<ValueSite>& sites) {
  StoreImage image;
  for (const ValueSite& site : sites) {
    // Sites are merged without regard to case, as the registry compares names: A\x, a\X and A\y
    // become one key with two values.
    auto key = std::find_if(image.begin(), image.end(),
                            [&](const StoreKey& k) { return SameWithoutCase(k.path, site.keyPath); });
    if (key == image.end()) key = image.insert(image.end(), StoreKey{site.keyPath, false, {}});
    const bool seen = std::any_of(key->values.begin(), key->values.end(),
                                  [&](const StoreValue& v) { return SameWithoutCase(v.name, site.name); });
    if (!seen) key->values.push_back({site.name, 0, {}});
  }
  for (StoreKey& key : image) {
    const UniqueKey handle = OpenForReading(key.path);
    if (!handle) throw std::runtime_error("cannot open " + key.path);
    for (StoreValue& v : key.values) {
      DWORD size = 0;
      // The first call only asks for the size. The second reports the bytes really read, which may
      // be fewer, so the buffer is cut to that. A value that grows in between makes the second
      // call fail and throws.
      if (RegQueryValueExA(handle.get(), v.name.c_str(), nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS)
        throw std::runtime_error("cannot read " + key.path + "\\" + v.name);
      v.data.resize(size);
      if (RegQueryValueExA(handle.get(), v.name.c_str(), nullptr, &v.type, v.data.data(), &size) != ERROR_SUCCESS)
        throw std::runtime_error("cannot read " + key.path + "\\" + v.name);
      v.data.resize(size);
    }
  }
  return image;
}

void WriteStore(const StoreImage& image) {
  for (const StoreKey& key : image) {
    // Creating a child makes its missing parents: for an empty A with a child A\B, only A\B is
    // created here. An empty key without children needs its own call.
    if (key.values.empty() && key.hasSubkeys) continue;
    HKEY raw = nullptr;
    // An existing key is simply opened, so this also works on a live store; the volatile option
    // counts only for keys created here.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &raw, nullptr) != ERROR_SUCCESS)
      throw std::runtime_error("cannot create " + key.path);
    // Owned before the first value is set, so a throw below still closes the key.
    const UniqueKey handle(raw);
    for (const StoreValue& v : key.values)
      if (RegSetValueExA(handle.get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())) !=
          ERROR_SUCCESS)
        throw std::runtime_error("cannot set " + key.path + "\\" + v.name);
  }
}

bool RemoveStore() {
  const LSTATUS status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, kStorePath);
  // A store that is already absent counts as removed, so callers can clear it without checking
  // first.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
  // The tree's delete leaves the key itself.
  const LSTATUS root = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kStorePath);
  return root == ERROR_SUCCESS || root == ERROR_FILE_NOT_FOUND;
}

uint64_t ValueCount(const StoreImage& image) {
  uint64_t n = 0;
  for (const StoreKey& key : image) n += key.values.size();
  return n;
}

uint64_t WrittenKeyCount(const StoreImage& image) {
  return static_cast<uint64_t>(std::count_if(image.begin(), image.end(), [](const StoreKey& k) {
    // The reverse of WriteStore's skip test; the two must change together, or the printed key
    // count no longer matches the keys written.
    return !k.values.empty() || !k.hasSubkeys;
  }));
}

}  // namespace winebench
