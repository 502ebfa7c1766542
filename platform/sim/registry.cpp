// The simulated registry: one tree of keys and values per world, reached
// through the platform calls (Win32 error codes, one native open with NT
// status) and through the world's direct access.
//
// A handle is a number that is never reused, not an address, so a closed or
// stale handle is always recognised. HKEY_LOCAL_MACHINE has a fixed number
// that means the current world's root. Every call that reaches a key asks the
// fault table first; an injected failure changes nothing.
//
// String values are stored as UTF-16LE and seen as ANSI through the calls:
// one byte per character, sizes as the ANSI caller sees them.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/sim/internal.h"
#include "platform/sim/platform_call.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/registry_tree.h"
#include "platform/sim/text.h"
#include "platform/status.h"

namespace sim::detail::registry {
namespace {
// The current world's tree, created and destroyed with the world.
Tree* gTree = nullptr;
// Changes of the contents of every world's tree: it never goes back, so a
// count read in one world is never the count of a later one.
std::atomic<uint64_t> gChanges{0};
}  // namespace

Tree* CurrentTree() { return gTree; }

void NoteChange() { gChanges.fetch_add(1, std::memory_order_release); }

// Cuts the path at backslashes into names, outermost first. nullopt means malformed text: a
// leading or doubled backslash, or a name longer than kMaxKeyName. Whether the keys exist is not
// looked at.
std::optional<Names> SplitKeyPath(std::string_view path) {
  Names names;
  // An empty path is valid: with no names, FindKey returns the base key itself.
  if (path.empty()) return names;
  if (path.size() > 1 && path.back() == '\\') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t cut = path.find('\\', start);
    const std::string_view name =
        path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (name.empty() || name.size() > kMaxKeyName) return std::nullopt;
    names.emplace_back(name);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return names;
}

// Strips the root name, in its long or short spelling, and splits the rest. The root alone, with
// or without a closing backslash, gives no names and so means the root key.
std::optional<Names> SplitFullPath(std::string_view path) {
  const size_t cut = path.find('\\');
  const std::string_view root = path.substr(0, cut);
  if (!EqualsNoCase(root, kRootName) && !EqualsNoCase(root, kRootShortName)) return std::nullopt;
  if (cut == std::string_view::npos) return Names{};
  const std::string_view rest = path.substr(cut + 1);
  if (rest.empty()) return Names{};
  return SplitKeyPath(rest);
}

// Follows the form of Key::path: the root's path is empty, so no backslash precedes the first
// name. SYSTEM with names A and B gives SYSTEM\A\B.
std::string JoinPath(const Key& base, const Names& names) {
  std::string path = base.path;
  for (const std::string& name : names) {
    if (!path.empty()) path += '\\';
    path += name;
  }
  return path;
}

// Subkeys are indexed by folded name, so case is ignored. With no names it returns `from` itself,
// even one marked deleted, so the handle calls test `deleted` on their base first.
std::shared_ptr<Key> FindKey(const std::shared_ptr<Key>& from, const Names& names) {
  std::shared_ptr<Key> at = from;
  for (const std::string& name : names) {
    const auto it = at->subkeys.find(FoldedKey(name));
    if (it == at->subkeys.end()) return nullptr;
    at = it->second;
  }
  return at;
}

CreateResult CreatePath(const std::shared_ptr<Key>& from, const Names& names, bool isVolatile,
                        bool followParent) {
  std::shared_ptr<Key> at = from;
  size_t i = 0;
  for (; i < names.size(); ++i) {
    const auto it = at->subkeys.find(FoldedKey(names[i]));
    if (it == at->subkeys.end()) break;
    at = it->second;
  }
  if (i == names.size()) return {at, plat::kErrorSuccess, false};
  if (at->depth + (names.size() - i) > kMaxDepth) return {nullptr, plat::kErrorInvalidParameter, false};

  const bool makeVolatile = isVolatile || (followParent && at->isVolatile);
  if (at->isVolatile && !makeVolatile) return {nullptr, plat::kErrorChildMustBeVolatile, false};
  NoteChange();
  for (; i < names.size(); ++i) {
    auto key = std::make_shared<Key>();
    key->name = names[i];
    key->path = at->path.empty() ? names[i] : at->path + '\\' + names[i];
    key->depth = at->depth + 1;
    key->isVolatile = makeVolatile;
    at->subkeys.emplace(FoldedKey(names[i]), key);
    at = std::move(key);
  }
  return {at, plat::kErrorSuccess, true};
}

// The index maps the folded name to a position in `values`. The pointer is good only under the
// tree's lock, since a later append may move the values.
const Value* FindValue(const Key& key, std::string_view name) {
  const auto it = key.valueIndex.find(FoldedKey(name));
  return it == key.valueIndex.end() ? nullptr : &key.values[it->second];
}

void PutValue(Key& key, std::string_view name, uint32_t type, std::vector<uint8_t> data) {
  NoteChange();
  const std::string folded = FoldedKey(name);
  const auto it = key.valueIndex.find(folded);
  if (it != key.valueIndex.end()) {
    // The name keeps the case it was first set with, as it keeps its place.
    Value& value = key.values[it->second];
    value.type = type;
    value.data = std::move(data);
    return;
  }
  key.valueIndex.emplace(folded, key.values.size());
  key.values.push_back(Value{std::string(name), type, std::move(data)});
}

void PutValueBytes(Key& key, std::string_view name, uint32_t type, const uint8_t* data,
                   size_t size) {
  NoteChange();
  const auto store = [&](std::vector<uint8_t>& out) {
    if (!IsStringType(type)) {
      out.assign(data, data + size);
      return;
    }
    out.assign(size * 2, 0);
    for (size_t i = 0; i < size; ++i) out[2 * i] = data[i];
  };
  std::string folded = FoldedKey(name);
  const auto it = key.valueIndex.find(folded);
  if (it != key.valueIndex.end()) {
    Value& value = key.values[it->second];
    value.type = type;
    store(value.data);
    return;
  }
  key.valueIndex.emplace(std::move(folded), key.values.size());
  key.values.push_back(Value{std::string(name), type, {}});
  store(key.values.back().data);
}

std::vector<uint8_t> WidenAnsi(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(size * 2, 0);
  for (size_t i = 0; i < size; ++i) out[2 * i] = data[i];
  return out;
}

// The byte count an ANSI caller sees. String data halves, rounded up so that an odd last byte
// still counts: 8 stored bytes give 4, and 5 give 3.
size_t AnsiSize(uint32_t type, const std::vector<uint8_t>& stored) {
  return IsStringType(type) ? (stored.size() + 1) / 2 : stored.size();
}

// The size a value reads as under a fault's data effect: a short read takes
// the first half of its bytes.
size_t Shortened(sim::Fault::Effect effect, size_t size) {
  return effect == sim::Fault::Effect::Short ? size / 2 : size;
}

void CopyAnsi(uint32_t type, const std::vector<uint8_t>& stored, uint8_t* out);

// The first `size` bytes (at most the whole) of what CopyAnsi copies.
void CopyAnsiPart(uint32_t type, const std::vector<uint8_t>& stored, uint8_t* out, size_t size) {
  const size_t whole = AnsiSize(type, stored);
  if (size >= whole) {
    CopyAnsi(type, stored, out);
    return;
  }
  std::vector<uint8_t> copy(whole);
  CopyAnsi(type, stored, copy.data());
  if (size != 0) std::memcpy(out, copy.data(), size);
}

// Writes exactly AnsiSize bytes to `out` and checks no bounds, so callers compare their buffer
// with AnsiSize first.
void CopyAnsi(uint32_t type, const std::vector<uint8_t>& stored, uint8_t* out) {
  if (!IsStringType(type)) {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!stored.empty()) std::memcpy(out, stored.data(), stored.size());
    return;
  }
  const size_t units = stored.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    const unsigned unit = stored[2 * i] | (static_cast<unsigned>(stored[2 * i + 1]) << 8);
    out[i] = unit <= 0xFF ? static_cast<uint8_t>(unit) : static_cast<uint8_t>('?');
  }
  // RegistryPut stores bytes as given, so string data can have an odd length. The stray byte fills
  // the place that AnsiSize rounded up for.
  if (stored.size() % 2 != 0) out[units] = stored.back();
}

}  // namespace sim::detail::registry


namespace sim::detail::registry {
namespace {

// HKEY_LOCAL_MACHINE's handle number, as on Windows; counted handles never
// take it.
constexpr uintptr_t kLocalMachineHandle = 0x80000002u;
// Shared by all worlds and not reset with them, so a handle kept from an earlier world matches
// nothing in the next. Starting at 1 keeps handles from being null.
std::atomic<uintptr_t> gNextKey{1};

// What a handle may do.
constexpr uint8_t kRightQuery = 0x01;  // query values, enumerate, key information
constexpr uint8_t kRightSetValue = 0x02;
// Asked for only when RegistryCreateKey has to make a key; opening an existing one through it
// needs no such right.
constexpr uint8_t kRightCreateSubKey = 0x04;
constexpr uint8_t kRightDelete = 0x08;  // delete subtrees below the key
constexpr uint8_t kRightsRead = kRightQuery;
constexpr uint8_t kRightsAll = kRightQuery | kRightSetValue | kRightCreateSubKey | kRightDelete;
// The native open: reading and creating subkeys.
constexpr uint8_t kRightsNative = kRightQuery | kRightCreateSubKey;

uint8_t RightsOf(plat::RegAccess access) {
  return access == plat::RegAccess::All ? kRightsAll : kRightsRead;
}

// --- The world's subsystem -------------------------------------------------

// A fresh tree: HKEY_LOCAL_MACHINE with its two hives.
void CreateTree(const WorldOptions&) {
  auto* tree = new Tree;
  NoteChange();
  tree->root = std::make_shared<Key>();
  for (const char* hive : {"SYSTEM", "HARDWARE"}) CreatePath(tree->root, {hive}, false, false);
  gTree = tree;
}

void DestroyTree() {
  NoteChange();
  delete gTree;
  gTree = nullptr;
}

// Marks a detached subtree deleted, so that handles into it fail, and keeps
// the calls its keys took under their paths. The caller holds the tree's
// lock exclusively.
void MarkDeleted(Tree& tree, Key& key) {
  NoteChange();
  key.deleted = true;
  {
    std::lock_guard counts(tree.countsMutex);
    for (size_t op = 0; op < kRegistryOperations; ++op) {
      const uint64_t n = key.calls[op].exchange(0, std::memory_order_relaxed);
      if (n != 0) tree.otherCalls[{static_cast<RegistryOperation>(op), FoldedKey(key.path)}] += n;
    }
  }
  for (auto& entry : key.subkeys) MarkDeleted(tree, *entry.second);
}

// Every key below a volatile key is volatile, so dropping the volatile keys
// is cutting off each volatile subtree where it starts.
void DropVolatile(Tree& tree, Key& key) {
  // Marking comes before the erase, which may drop the last reference to the key. A stable key
  // stays but is searched in turn, since volatile keys may lie below it.
  for (auto it = key.subkeys.begin(); it != key.subkeys.end();) {
    if (it->second->isVolatile) {
      MarkDeleted(tree, *it->second);
      it = key.subkeys.erase(it);
    } else {
      DropVolatile(tree, *it->second);
      ++it;
    }
  }
}

// The handle table is left as it is: handles to stable keys go on working, and those into a
// dropped subtree find their key marked deleted.
void PowerCycle() {
  if (gTree == nullptr) return;
  std::unique_lock lock(gTree->mutex);
  DropVolatile(*gTree, *gTree->root);
}

void CountHandles(HandleCounts* counts, const uint64_t* owner) {
  if (gTree == nullptr) return;
  std::shared_lock lock(gTree->mutex);
  if (owner == nullptr) {
    counts->keys += gTree->handles.size();
    return;
  }
  for (const auto& [number, open] : gTree->handles)
    if (open.owner == *owner) counts->keys++;
}

const SubsystemRegistrar kRegistrar{
    {"registry", kOrderRegistry, &CreateTree, &DestroyTree, &PowerCycle, &CountHandles}};

// --- Handles (the caller holds the tree's lock) -----------------------------

uintptr_t NumberOf(plat::RegKey key) { return reinterpret_cast<uintptr_t>(key); }

// The key and rights of an open handle; nullopt when it is not open.
std::optional<Tree::OpenKey> Resolve(Tree& tree, plat::RegKey handle) {
  const uintptr_t number = NumberOf(handle);
  // The predefined handle has no table entry: it gives the current root with all rights, and
  // CountHandles does not see it.
  if (number == kLocalMachineHandle) return Tree::OpenKey{tree.root, kRightsAll, 0};
  const auto it = tree.handles.find(number);
  if (it == tree.handles.end()) return std::nullopt;
  return it->second;
}

// Needs the lock held exclusively.
plat::RegKey NewHandle(Tree& tree, std::shared_ptr<Key> key, uint8_t rights) {
  uintptr_t number = gNextKey.fetch_add(1);
  if (number == kLocalMachineHandle) number = gNextKey.fetch_add(1);
  tree.handles.emplace(number, Tree::OpenKey{std::move(key), rights, ThreadSerial()});
  return reinterpret_cast<plat::RegKey>(number);
}

// The path a fault names for `subKey` below `base`: the key's own path when
// the text splits into names, else the text as given.
std::string FaultPath(const Key& base, const char* subKey, const std::optional<Names>& names) {
  if (names) return JoinPath(base, *names);
  if (base.path.empty()) return subKey;
  return base.path + '\\' + subKey;
}

// How many RegistryHostReads live on this thread.
thread_local int tHostReads = 0;

// The failure a fault injects into this call, if one is armed; `path` makes
// the call's key path only then.
template <class Path>
std::optional<Injected> InjectedFault(RegistryOperation op, Path path) {
  if (tHostReads != 0 || !RegistryFaultsArmed()) return std::nullopt;
  return FaultForRegistry(op, path());
}

// A failure to inject; a fault of short or wrong data on a call that returns
// none lets the call go on.
template <class Path>
std::optional<int64_t> InjectedStatus(RegistryOperation op, Path path) {
  const std::optional<Injected> injected = InjectedFault(op, path);
  if (!injected || injected->effect != sim::Fault::Effect::Fail) return std::nullopt;
  return injected->status;
}

template <class Path>
std::optional<plat::Win32Error> InjectedError(RegistryOperation op, Path path) {
  const std::optional<int64_t> status = InjectedStatus(op, path);
  if (!status) return std::nullopt;
  return static_cast<plat::Win32Error>(static_cast<uint32_t>(*status));
}

// Counts a call: on the key it reached while that key is in the tree (no
// name is made or folded), else under its path. The caller holds the tree's
// lock, shared or exclusive.
template <class Path>
void CountCall(Tree& tree, RegistryOperation op, const Key* reached, Path path) {
  if (tHostReads != 0) return;
  tree.callCount.fetch_add(1, std::memory_order_relaxed);
  if (reached != nullptr && !reached->deleted) {
    reached->calls[static_cast<size_t>(op)].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::string folded = FoldedKey(path());
  std::lock_guard counts(tree.countsMutex);
  tree.otherCalls[{op, std::move(folded)}]++;
}

// The checks of a call on an open key, in their order: the call is counted
// on the key, then an injected failure, a deleted key or a missing `right`
// refuses it. The caller holds the tree's lock, shared or exclusive.
// `effect` (may be null) receives the data effect a fault gives a call that
// returns data.
std::optional<plat::Win32Error> Refusal(Tree& tree, RegistryOperation op, const Tree::OpenKey& open,
                                        uint8_t right, sim::Fault::Effect* effect = nullptr) {
  const auto path = [&] { return open.key->path; };
  CountCall(tree, op, open.key.get(), path);
  if (const std::optional<Injected> injected = InjectedFault(op, path)) {
    if (injected->effect == sim::Fault::Effect::Fail)
      return static_cast<plat::Win32Error>(static_cast<uint32_t>(injected->status));
    if (effect != nullptr) *effect = injected->effect;
  }
  if (open.key->deleted) return plat::kErrorKeyDeleted;
  if ((open.rights & right) == 0) return plat::kErrorAccessDenied;
  return std::nullopt;
}

// The calls of every key below `key`, by path.
void AddKeyCounts(const Key& key, sim::CallCounters* counters) {
  for (size_t op = 0; op < kRegistryOperations; ++op) {
    const uint64_t n = key.calls[op].load(std::memory_order_relaxed);
    if (n != 0) counters->registryByKey[{static_cast<RegistryOperation>(op), FoldedKey(key.path)}] += n;
  }
  for (const auto& entry : key.subkeys) AddKeyCounts(*entry.second, counters);
}

uint32_t Size32(size_t size) { return static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)); }

}  // namespace
}  // namespace sim::detail::registry

namespace sim::detail {

// Adds to what `counters` already holds, first from the live keys and then from otherCalls. A key
// queried twice, deleted, made again and queried once comes out as three queries under one path.
void RegistryAddCounts(CallCounters* counters) {
  registry::Tree* tree = registry::CurrentTree();
  if (tree == nullptr) return;
  std::shared_lock lock(tree->mutex);
  counters->registryOperations += tree->callCount.load(std::memory_order_relaxed);
  counters->registryBytesSet += tree->bytesSet.load(std::memory_order_relaxed);
  registry::AddKeyCounts(*tree->root, counters);
  // Taken after the tree's lock, the same order as in CountCall and MarkDeleted.
  std::lock_guard counts(tree->countsMutex);
  for (const auto& [site, n] : tree->otherCalls) counters->registryByKey[site] += n;
}

}  // namespace sim::detail

// --- The platform calls -----------------------------------------------------

namespace plat {

using namespace sim::detail::registry;
using sim::RegistryOperation;

RegKey RegistryLocalMachine() { return reinterpret_cast<RegKey>(kLocalMachineHandle); }

// Opens the key when it exists, else makes it with its missing parents. One lambda settles the
// outcome, so the call is counted once whichever way it ends, and only success makes a handle.
Win32Error RegistryCreateKey(RegKey parent, const char* subKey, RegVolatility volatility,
                             RegAccess access, RegKey* out, bool* created) {
  const sim::detail::PlatformCall call("RegistryCreateKey");
  if (created != nullptr) *created = false;
  if (out == nullptr || subKey == nullptr) return kErrorInvalidParameter;
  *out = nullptr;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  // Exclusive even when the key exists, because NewHandle changes the handle table.
  std::unique_lock lock(tree->mutex);
  const auto base = Resolve(*tree, parent);
  if (!base) return kErrorInvalidHandle;
  const std::optional<Names> names = SplitKeyPath(subKey);
  const auto path = [&] { return FaultPath(*base->key, subKey, names); };

  std::shared_ptr<Key> key;
  bool made = false;
  const Win32Error status = [&]() -> Win32Error {
    // The fault comes before the checks below, so it strikes even a call that would have failed
    // anyway.
    if (const auto injected = InjectedError(RegistryOperation::Create, path)) return *injected;
    if (base->key->deleted) return kErrorKeyDeleted;
    if (!names) return kErrorInvalidParameter;
    key = FindKey(base->key, *names);
    if (key != nullptr) return kErrorSuccess;
    // Reached only when the key is missing, so a read-only handle can still open existing keys
    // through this call.
    if ((base->rights & kRightCreateSubKey) == 0) return kErrorAccessDenied;
    const CreateResult result =
        CreatePath(base->key, *names, volatility == RegVolatility::Volatile, false);
    key = result.key;
    made = result.created;
    return result.error;
  }();
  // Must come before `key` is moved into the new handle. A failed call is counted under its path.
  CountCall(*tree, RegistryOperation::Create, status == kErrorSuccess ? key.get() : nullptr, path);
  if (status != kErrorSuccess) return status;
  *out = NewHandle(*tree, std::move(key), RightsOf(access));
  if (created != nullptr) *created = made;
  return kErrorSuccess;
}

// Each successful open gives a new handle, even for the same key, to be closed by itself.
Win32Error RegistryOpenKey(RegKey parent, const char* subKey, RegAccess access, RegKey* out) {
  const sim::detail::PlatformCall call("RegistryOpenKey");
  if (out == nullptr) return kErrorInvalidParameter;
  *out = nullptr;
  if (subKey == nullptr) subKey = "";
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::unique_lock lock(tree->mutex);
  const auto base = Resolve(*tree, parent);
  if (!base) return kErrorInvalidHandle;
  const std::optional<Names> names = SplitKeyPath(subKey);
  const auto path = [&] { return FaultPath(*base->key, subKey, names); };

  std::shared_ptr<Key> key;
  const Win32Error status = [&]() -> Win32Error {
    if (const auto injected = InjectedError(RegistryOperation::Open, path)) return *injected;
    if (base->key->deleted) return kErrorKeyDeleted;
    if (!names) return kErrorInvalidParameter;
    key = FindKey(base->key, *names);
    return key == nullptr ? kErrorFileNotFound : kErrorSuccess;
  }();
  CountCall(*tree, RegistryOperation::Open, status == kErrorSuccess ? key.get() : nullptr, path);
  if (status != kErrorSuccess) return status;
  *out = NewHandle(*tree, std::move(key), RightsOf(access));
  return kErrorSuccess;
}

// The native name space has \Registry\Machine for HKEY_LOCAL_MACHINE; any
// other object there is not found. Names are matched without regard to case.
NtStatus RegistryNativeOpenKey(const char16_t* path, size_t length, RegKey* out) {
  const sim::detail::PlatformCall call("RegistryNativeOpenKey");
  if (out == nullptr) return kStatusInvalidParameter;
  *out = nullptr;
  if (path == nullptr || length == 0 || path[0] != u'\\') return kStatusObjectNameInvalid;

  // One byte per character: a unit with no ANSI character matches no name.
  std::string text(length - 1, '?');
  // Cleared by a unit that has no stored character. The lookup is then skipped, so the '?' left in
  // `text` cannot match a key whose name really holds one.
  bool matchable = true;
  for (size_t i = 1; i < length; ++i) {
    if (path[i] == 0 || path[i] > 0xFF) matchable = false;
    if (path[i] != 0 && path[i] <= 0xFF) text[i - 1] = static_cast<char>(path[i]);
  }
  std::optional<Names> names = SplitKeyPath(text);
  // SplitKeyPath forgives a closing backslash; the native call refuses it. For a lone backslash
  // `text` is empty, and testing `names` first keeps back() from being called on it.
  if (!names || (!names->empty() && text.back() == '\\')) return kStatusObjectNameInvalid;
  // The size test guards the two element accesses. Calls refused up to here are neither counted
  // nor given a fault.
  if (names->size() < 2 || !sim::EqualsNoCase((*names)[0], "Registry") ||
      !sim::EqualsNoCase((*names)[1], "Machine"))
    return kStatusObjectNameNotFound;
  // What remains is relative to the root: Registry\Machine\SYSTEM leaves SYSTEM, and
  // Registry\Machine alone opens the root.
  names->erase(names->begin(), names->begin() + 2);

  Tree* tree = CurrentTree();
  if (tree == nullptr) return kStatusObjectNameNotFound;
  std::unique_lock lock(tree->mutex);
  const auto keyPath = [&] { return JoinPath(*tree->root, *names); };
  const auto injected = InjectedStatus(RegistryOperation::Open, keyPath);
  // The search starts at the root, where deleted keys have been cut off, so `deleted` needs no
  // test.
  std::shared_ptr<Key> key = !injected && matchable ? FindKey(tree->root, *names) : nullptr;
  CountCall(*tree, RegistryOperation::Open, key.get(), keyPath);
  if (injected) return static_cast<NtStatus>(static_cast<uint32_t>(*injected));
  if (key == nullptr) return kStatusObjectNameNotFound;
  *out = NewHandle(*tree, std::move(key), kRightsNative);
  return kStatusSuccess;
}

Win32Error RegistryQueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                              uint32_t* size) {
  const sim::detail::PlatformCall call("RegistryQueryValue");
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::shared_lock lock(tree->mutex);
  const auto open = Resolve(*tree, key);
  if (!open) return kErrorInvalidHandle;
  sim::Fault::Effect effect = sim::Fault::Effect::Fail;
  if (const auto refused = Refusal(*tree, RegistryOperation::Query, *open, kRightQuery, &effect))
    return *refused;
  const Value* value = FindValue(*open->key, name != nullptr ? name : "");
  if (value == nullptr) return kErrorFileNotFound;

  const size_t needed = Shortened(effect, AnsiSize(value->type, value->data));
  if (type != nullptr) *type = value->type;
  if (size == nullptr) return kErrorSuccess;
  if (data != nullptr && *size < needed) {
    *size = Size32(needed);
    return kErrorMoreData;
  }
  if (data != nullptr) CopyAnsiPart(value->type, value->data, data, needed);
  *size = Size32(needed);
  return kErrorSuccess;
}

Win32Error RegistrySetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                            uint32_t size) {
  const sim::detail::PlatformCall call("RegistrySetValue");
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  if (name == nullptr) name = "";
  if (std::strlen(name) > kMaxValueName) return kErrorInvalidParameter;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::unique_lock lock(tree->mutex);
  const auto open = Resolve(*tree, key);
  if (!open) return kErrorInvalidHandle;
  if (const auto refused = Refusal(*tree, RegistryOperation::Set, *open, kRightSetValue)) return *refused;
  // Replaced whole under the exclusive lock, so a reader sees the old value
  // or the new one; the old value's buffer is reused.
  PutValueBytes(*open->key, name, type, data, size);
  tree->bytesSet.fetch_add(size, std::memory_order_relaxed);
  return kErrorSuccess;
}

// On kErrorMoreData nothing is copied; *nameLength receives the room the name
// needs (with its NUL) and *dataSize the data size, so that a second call
// with those sizes succeeds.
Win32Error RegistryEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength,
                             uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  const sim::detail::PlatformCall call("RegistryEnumValue");
  if (name == nullptr || nameLength == nullptr) return kErrorInvalidParameter;
  if (data != nullptr && dataSize == nullptr) return kErrorInvalidParameter;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::shared_lock lock(tree->mutex);
  const auto open = Resolve(*tree, key);
  if (!open) return kErrorInvalidHandle;
  sim::Fault::Effect effect = sim::Fault::Effect::Fail;
  if (const auto refused = Refusal(*tree, RegistryOperation::Enum, *open, kRightQuery, &effect))
    return *refused;
  if (index >= open->key->values.size()) return kErrorNoMoreItems;

  const Value& value = open->key->values[index];
  const size_t nameRoom = value.name.size() + 1;
  const size_t needed = Shortened(effect, AnsiSize(value.type, value.data));
  if (type != nullptr) *type = value.type;
  const bool nameTooSmall = *nameLength < nameRoom;
  const bool dataTooSmall = data != nullptr && *dataSize < needed;
  if (nameTooSmall || dataTooSmall) {
    if (nameTooSmall) *nameLength = Size32(nameRoom);
    if (dataSize != nullptr) *dataSize = Size32(needed);
    return kErrorMoreData;
  }
  std::memcpy(name, value.name.c_str(), nameRoom);
  *nameLength = Size32(value.name.size());
  if (data != nullptr) CopyAnsiPart(value.type, value.data, data, needed);
  if (dataSize != nullptr) *dataSize = Size32(needed);
  return kErrorSuccess;
}

// Subkeys come in the order of their folded names: sorted without case.
Win32Error RegistryEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) {
  const sim::detail::PlatformCall call("RegistryEnumKey");
  if (name == nullptr || nameLength == nullptr) return kErrorInvalidParameter;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::shared_lock lock(tree->mutex);
  const auto open = Resolve(*tree, key);
  if (!open) return kErrorInvalidHandle;
  if (const auto refused = Refusal(*tree, RegistryOperation::Enum, *open, kRightQuery)) return *refused;
  if (index >= open->key->subkeys.size()) return kErrorNoMoreItems;

  const std::string& subName = std::next(open->key->subkeys.begin(), index)->second->name;
  const size_t room = subName.size() + 1;
  if (*nameLength < room) {
    *nameLength = Size32(room);
    return kErrorMoreData;
  }
  std::memcpy(name, subName.c_str(), room);
  *nameLength = Size32(subName.size());
  return kErrorSuccess;
}

Win32Error RegistryQueryKeyInfo(RegKey key, RegKeyInfo* info) {
  const sim::detail::PlatformCall call("RegistryQueryKeyInfo");
  if (info == nullptr) return kErrorInvalidParameter;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::shared_lock lock(tree->mutex);
  const auto open = Resolve(*tree, key);
  if (!open) return kErrorInvalidHandle;
  if (const auto refused = Refusal(*tree, RegistryOperation::Query, *open, kRightQuery)) return *refused;

  RegKeyInfo result;
  result.subKeyCount = Size32(open->key->subkeys.size());
  result.valueCount = Size32(open->key->values.size());
  for (const Value& value : open->key->values) {
    result.longestValueName = std::max(result.longestValueName, Size32(value.name.size()));
    result.longestValueData =
        std::max(result.longestValueData, Size32(AnsiSize(value.type, value.data)));
  }
  *info = result;
  return kErrorSuccess;
}

Win32Error RegistryDeleteTree(RegKey parent, const char* subKey) {
  const sim::detail::PlatformCall call("RegistryDeleteTree");
  if (subKey == nullptr || subKey[0] == '\0') return kErrorInvalidParameter;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::unique_lock lock(tree->mutex);
  const auto base = Resolve(*tree, parent);
  if (!base) return kErrorInvalidHandle;
  const std::optional<Names> names = SplitKeyPath(subKey);
  const auto path = [&] { return FaultPath(*base->key, subKey, names); };
  // Passes no reached key: the count goes straight under the path, as the key is about to leave
  // the tree.
  CountCall(*tree, RegistryOperation::Delete, nullptr, path);
  if (const auto injected = InjectedError(RegistryOperation::Delete, path)) return *injected;
  if (base->key->deleted) return kErrorKeyDeleted;
  if (!names || names->empty()) return kErrorInvalidParameter;
  if ((base->rights & kRightDelete) == 0) return kErrorAccessDenied;

  // The names up to the parent: A\B\C leaves A and B. The parent is needed because its subkeys map
  // holds the entry to erase.
  const Names above(names->begin(), names->end() - 1);
  const std::shared_ptr<Key> holder = FindKey(base->key, above);
  if (holder == nullptr) return kErrorFileNotFound;
  const auto it = holder->subkeys.find(sim::FoldedKey(names->back()));
  if (it == holder->subkeys.end()) return kErrorFileNotFound;
  // Must come before the erase, which invalidates `it` and may free the key.
  MarkDeleted(*tree, *it->second);
  holder->subkeys.erase(it);
  return kErrorSuccess;
}

Win32Error RegistryCloseKey(RegKey key) {
  const sim::detail::PlatformCall call("RegistryCloseKey");
  if (NumberOf(key) == kLocalMachineHandle) return kErrorSuccess;
  const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::KeyClose);
  Tree* tree = CurrentTree();
  if (tree == nullptr) return kErrorInvalidHandle;
  std::unique_lock lock(tree->mutex);
  if (tree->handles.erase(NumberOf(key)) != 1) return kErrorInvalidHandle;
  // An injected failure is reported with the key closed all the same.
  return injected ? static_cast<Win32Error>(injected->status) : kErrorSuccess;
}

}  // namespace plat

// --- The world's direct access ------------------------------------------------

namespace sim {
namespace {

using detail::registry::CurrentTree;
using detail::registry::Key;
using detail::registry::Names;
using detail::registry::Tree;

// The key at a full path, or null. The caller holds the tree's lock.
std::shared_ptr<Key> FindFull(Tree& tree, const std::string& path) {
  const std::optional<Names> names = detail::registry::SplitFullPath(path);
  if (!names) return nullptr;
  return detail::registry::FindKey(tree.root, *names);
}

}  // namespace

uint64_t RegistryChangeCount() {
  return detail::registry::gChanges.load(std::memory_order_acquire);
}

// Like the other direct functions here, it counts no call and asks for no fault, so looking at the
// tree leaves the counters unchanged.
bool RegistryKeyExists(const std::string& path) {
  Tree* tree = CurrentTree();
  if (tree == nullptr) return false;
  std::shared_lock lock(tree->mutex);
  return FindFull(*tree, path) != nullptr;
}

std::optional<RegistryValue> RegistryGetValue(const std::string& path, const std::string& name) {
  Tree* tree = CurrentTree();
  if (tree == nullptr) return std::nullopt;
  std::shared_lock lock(tree->mutex);
  const std::shared_ptr<Key> key = FindFull(*tree, path);
  if (key == nullptr) return std::nullopt;
  const detail::registry::Value* value = detail::registry::FindValue(*key, name);
  if (value == nullptr) return std::nullopt;
  // Copied under the lock, so the result stays good afterwards. The data is in stored form, and
  // the name has the case it was first set with.
  return RegistryValue{value->name, value->type, value->data};
}

std::vector<RegistryValue> RegistryValues(const std::string& path) {
  std::vector<RegistryValue> out;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return out;
  std::shared_lock lock(tree->mutex);
  const std::shared_ptr<Key> key = FindFull(*tree, path);
  if (key == nullptr) return out;
  for (const detail::registry::Value& value : key->values)
    out.push_back({value.name, value.type, value.data});
  return out;
}

RegistryHostReads::RegistryHostReads() { ++detail::registry::tHostReads; }
RegistryHostReads::~RegistryHostReads() { --detail::registry::tHostReads; }

std::vector<std::string> RegistrySubkeys(const std::string& path) {
  std::vector<std::string> out;
  Tree* tree = CurrentTree();
  if (tree == nullptr) return out;
  std::shared_lock lock(tree->mutex);
  const std::shared_ptr<Key> key = FindFull(*tree, path);
  if (key == nullptr) return out;
  // The map is indexed by folded names, so the name comes from the subkey, which keeps the case it
  // was made with.
  for (const auto& entry : key->subkeys) out.push_back(entry.second->name);
  return out;
}

bool RegistryKeyIsVolatile(const std::string& path) {
  Tree* tree = CurrentTree();
  if (tree == nullptr) return false;
  std::shared_lock lock(tree->mutex);
  const std::shared_ptr<Key> key = FindFull(*tree, path);
  return key != nullptr && key->isVolatile;
}

// Keys made below a volatile key are volatile, as the registry requires.
void RegistryPut(const std::string& path, const RegistryValue& value) {
  Tree* tree = CurrentTree();
  if (tree == nullptr) return;
  const std::optional<Names> names = detail::registry::SplitFullPath(path);
  if (!names || value.name.size() > detail::registry::kMaxValueName) return;
  std::unique_lock lock(tree->mutex);
  // followParent is on, so new keys below a volatile key turn volatile where RegistryCreateKey
  // would get kErrorChildMustBeVolatile for stable ones.
  const detail::registry::CreateResult made =
      detail::registry::CreatePath(tree->root, *names, false, true);
  if (made.key == nullptr) return;
  // Stores the bytes unchanged, so the caller gives strings as UTF-16LE; nothing is added to
  // bytesSet.
  detail::registry::PutValue(*made.key, value.name, value.type, value.data);
}

}  // namespace sim
