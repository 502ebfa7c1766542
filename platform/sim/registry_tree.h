// The simulated registry's tree, shared by the platform calls (registry.cpp)
// and the world's direct access and .reg text form (regtext.cpp). Only those
// two files include this.
//
// One tree per world, under one reader-writer lock: calls that only read take
// it shared, calls that change the tree or the handle table take it
// exclusively. A value is replaced under the exclusive lock in one step, so a
// reader (which copies under the shared lock) sees the old value or the new
// one, never a mixture.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"
#include "platform/sim/faults.h"

namespace sim::detail::registry {

// The longest key name (one path component) and value name, in characters,
// and the deepest key below HKEY_LOCAL_MACHINE.
inline constexpr size_t kMaxKeyName = 255;
inline constexpr size_t kMaxValueName = 16383;
inline constexpr size_t kMaxDepth = 512;

// The name of the only root key, as paths and the .reg text write it, and its
// short form accepted in the world's direct-access paths.
inline constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kRootShortName = "HKLM";

struct Value {
  std::string name;           // as set
  uint32_t type = 0;
  std::vector<uint8_t> data;  // as stored (string types as UTF-16LE)
};

struct Key {
  std::string name;  // as created; "" for HKEY_LOCAL_MACHINE
  std::string path;  // below HKEY_LOCAL_MACHINE, names as created; "" for the root
  size_t depth = 0;  // 0 for the root
  bool isVolatile = false;
  // Set when the key is deleted (with its tree, or dropped by a power cycle):
  // it is detached, and handles that still point at it fail.
  bool deleted = false;
  std::vector<Value> values;                            // in creation order
  std::unordered_map<std::string, size_t> valueIndex;   // folded name -> index in `values`
  std::map<std::string, std::shared_ptr<Key>> subkeys;  // by folded name: sorted without case
  // Calls that reached this key while it was in the tree, by operation; the
  // counters name them by path only when they are read.
  mutable std::array<std::atomic<uint64_t>, kRegistryOperations> calls{};
};

// A path below some key, split into its names.
using Names = std::vector<std::string>;

struct Tree {
  std::shared_mutex mutex;
  std::shared_ptr<Key> root;
  // Open handles by number. A handle keeps its key alive after a delete, so
  // that the handle's later calls can say the key was deleted.
  struct OpenKey {
    std::shared_ptr<Key> key;
    uint8_t rights = 0;
    uint64_t owner = 0;  // the opening thread's ThreadSerial()
  };
  std::unordered_map<uintptr_t, OpenKey> handles;

  // Every call that reached a key; the calls of keys deleted since, and of
  // calls that found no key, by operation and folded path.
  std::atomic<uint64_t> callCount{0};
  std::atomic<uint64_t> bytesSet{0};
  std::mutex countsMutex;
  std::map<std::pair<RegistryOperation, std::string>, uint64_t> otherCalls;
};

// The current world's tree; null when there is no world.
Tree* CurrentTree();

// Moves the count sim::RegistryChangeCount() reads. Every change of the
// tree's contents calls it while holding the tree's lock exclusively: the
// helpers below that change a key, and the making, deleting and dropping of
// trees and keys.
void NoteChange();

// --- Helpers for a caller that holds the tree's lock --------------------------

// Splits `path` at backslashes. Every name must be non-empty and at most
// kMaxKeyName characters; one trailing backslash is allowed. nullopt when the
// path is not well formed. An empty path gives no names.
std::optional<Names> SplitKeyPath(std::string_view path);

// The names below HKEY_LOCAL_MACHINE of a full path ("HKEY_LOCAL_MACHINE\..."
// or "HKLM\...", any case); nullopt for another root or a malformed path.
std::optional<Names> SplitFullPath(std::string_view path);

// The path below HKEY_LOCAL_MACHINE of `names` under `base`.
std::string JoinPath(const Key& base, const Names& names);

// The key `names` below `from`, or null.
std::shared_ptr<Key> FindKey(const std::shared_ptr<Key>& from, const Names& names);

// Creates the missing keys of `names` below `from`, each with `isVolatile`,
// and returns the last. When `followParent` is set, keys created below a
// volatile key are volatile whatever `isVolatile` says (the world's direct
// access and imports); otherwise a non-volatile key under a volatile one is
// refused. *created (may be null) receives true when the last key was made.
struct CreateResult {
  std::shared_ptr<Key> key;  // null on failure
  plat::Win32Error error = plat::kErrorSuccess;
  bool created = false;
};
CreateResult CreatePath(const std::shared_ptr<Key>& from, const Names& names, bool isVolatile,
                        bool followParent);

// The value named `name` (without case), or null.
const Value* FindValue(const Key& key, std::string_view name);

// Replaces the whole value `name` (keeping its place in the enumeration order
// when it exists) or appends it.
void PutValue(Key& key, std::string_view name, uint32_t type, std::vector<uint8_t> data);
// The same from the bytes an ANSI caller gives (string types widened), into
// the old value's buffer when there is one.
void PutValueBytes(Key& key, std::string_view name, uint32_t type, const uint8_t* data,
                   size_t size);

// --- String values: stored as UTF-16LE, seen as ANSI through the calls ---------

inline bool IsStringType(uint32_t type) {
  return type == plat::kRegSz || type == plat::kRegExpandSz || type == plat::kRegMultiSz;
}

// ANSI bytes as the registry stores them: one UTF-16LE unit per byte.
std::vector<uint8_t> WidenAnsi(const uint8_t* data, size_t size);

// The size an ANSI caller sees for stored data of `type`.
size_t AnsiSize(uint32_t type, const std::vector<uint8_t>& stored);

// Writes the data as an ANSI caller sees it (AnsiSize bytes) to `out`. A unit
// that has no ANSI character reads as '?'; an odd last byte reads as itself.
void CopyAnsi(uint32_t type, const std::vector<uint8_t>& stored, uint8_t* out);

}  // namespace sim::detail::registry
