/*
 * Turns a key as typed into a full registry path. ResolveStoreKey tries the path StoreKeyPath
 * makes first, and searches by ending only when no such key exists and the text is not already a
 * full path. That search, KeysNamed, has Collect walk the whole store and keeps the paths
 * EndsWithParts accepts. Nothing is kept between calls, so each search walks the store again.
 */
#include "host/key_names.h"

#include <string_view>

#include "host/registry_reader.h"
#include "host/store_view.h"

namespace mvxhost {
namespace {

// Every key below `path`, as paths relative to the store's root, depth first.
void Collect(const std::string& path, const std::string& relative, std::vector<std::string>* out) {
  for (const std::string& sub : reg::Subkeys(path)) {
    const std::string below = relative.empty() ? sub : relative + "\\" + sub;
    out->push_back(below);
    Collect(path + "\\" + sub, below, out);
  }
}

// Whether `relative` ends with the parts of `typed`, each part whole.
bool EndsWithParts(std::string_view relative, std::string_view typed) {
  if (typed.size() > relative.size()) return false;
  const std::string_view tail = relative.substr(relative.size() - typed.size());
  if (!reg::EqualsNoCase(tail, typed)) return false;
  // The size test comes first because the index would wrap below zero when both texts are equally
  // long. With "pu" against "Component\Cpu" the character before the tail is 'C', not a backslash,
  // so the key does not match.
  return tail.size() == relative.size() || relative[relative.size() - typed.size() - 1] == '\\';
}

}  // namespace

std::vector<std::string> KeysNamed(const std::string& typed) {
  std::string_view name = typed;
  while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  while (!name.empty() && name.back() == '\\') name.remove_suffix(1);
  std::vector<std::string> out;
  if (name.empty()) return out;
  std::vector<std::string> keys;
  Collect(std::string(kStoreRoot), "", &keys);
  for (const std::string& k : keys)
    if (EndsWithParts(k, name)) out.push_back(k);
  return out;
}

bool ResolveStoreKey(const std::string& typed, std::string* path, std::string* error) {
  *path = StoreKeyPath(typed);
  error->clear();
  if (reg::KeyExists(*path)) return true;
  // A full path names one key only.
  if (reg::EqualsNoCase(std::string_view(typed).substr(0, reg::kLocalMachine.size()), reg::kLocalMachine))
    return false;
  const std::vector<std::string> found = KeysNamed(typed);
  if (found.size() == 1) {
    *path = std::string(kStoreRoot) + "\\" + found.front();
    return true;
  }
  if (found.size() > 1) {
    *error = typed + " names " + std::to_string(found.size()) + " keys; give more of the path:";
    for (const std::string& k : found) *error += " " + k;
  }
  return false;
}

}  // namespace mvxhost
