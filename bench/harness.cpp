/*
 * Supplies the machine descriptions the benchmarks run on and works out what a stretch of work
 * wrote, called and cost from readings taken before and after it. Two store images and two
 * readings of the call counters go into WrittenValues, and WriteStore replays the resulting image
 * with plain registry calls as the floor. Reading the store uses the sim functions, which take
 * paths with the root's name in front, while WriteStore passes paths relative to an open root key.
 * StoreKey::path therefore stays without the root name, and each reader adds it.
 */
#include "bench/harness.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/instructions.h"
#include "machine/machine.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/text.h"

namespace machine::detail {
// The maximal machine's description, compiled in by the build.
extern const char kMaximalMachineJson[];
// The array above has no bound here, so sizeof cannot give its length and the size comes as a
// symbol of its own.
extern const size_t kMaximalMachineJsonSize;
}  // namespace machine::detail

namespace mvxbench {
namespace {

const std::string kFullRoot = "HKEY_LOCAL_MACHINE\\";

// Parses afresh on each call, so a caller may edit its result freely; the ordered type keeps the
// members in the order of the source text.
nlohmann::ordered_json MaximalJson() { return nlohmann::ordered_json::parse(MaximalMachine()); }

void CaptureKey(const std::string& path, StoreImage* out) {
  const std::vector<std::string> children = sim::RegistrySubkeys(kFullRoot + path);
  out->push_back({path, !children.empty(), sim::RegistryValues(kFullRoot + path)});
  for (const std::string& child : children) CaptureKey(path + "\\" + child, out);
}

// The caller passes the path already folded, since only the image's side is folded here. The
// result points into the image and is valid only as long as that is unchanged.
const StoreKey* FindKey(const StoreImage& image, const std::string& foldedPath) {
  for (const StoreKey& key : image)
    if (sim::FoldedKey(key.path) == foldedPath) return &key;
  return nullptr;
}

// A null key is accepted and has no values, so for a key created during the stretch every value
// counts as changed.
const sim::RegistryValue* FindValue(const StoreKey* key, const std::string& name) {
  if (key == nullptr) return nullptr;
  for (const sim::RegistryValue& v : key->values)
    if (sim::EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

// A string value's data as an ANSI caller gives it: the registry holds
// string types as UTF-16LE, one unit per ANSI byte, and widens what a set
// call gives it. Other types are given as they are held.
bool IsText(uint32_t type) {
  return type == plat::kRegSz || type == plat::kRegExpandSz || type == plat::kRegMultiSz;
}

// Keeps the low byte of each two-byte unit: 41 00 42 00 becomes 41 42. An odd last byte is
// dropped.
void NarrowInto(const std::vector<uint8_t>& wide, std::vector<uint8_t>* ansi) {
  ansi->resize(wide.size() / 2);
  for (size_t i = 0; i < ansi->size(); ++i) (*ansi)[i] = wide[2 * i];
}

// Gives 0 when a counter went backwards, where the unsigned subtraction would wrap to a huge
// number.
uint64_t Delta(uint64_t before, uint64_t after) { return after >= before ? after - before : 0; }

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

const std::string& DefaultMachine() { return machine::DefaultMachineText(); }

const std::string& MaximalMachine() {
  static const std::string text(machine::detail::kMaximalMachineJson,
                                machine::detail::kMaximalMachineJsonSize);
  return text;
}

std::string MaximalWithLogSlots(uint32_t slots) {
  // Zero would also make the head below, slots - 1, wrap around to 4294967295.
  if (slots == 0) throw std::invalid_argument("a log has at least one slot");
  nlohmann::ordered_json m = MaximalJson();
  for (const char* name : {"critical", "corrected"}) {
    nlohmann::ordered_json& log = m["error_logs"][name];
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    // Entries are keyed by slot number as text, so they are compared as numbers: with 16 slots,
    // "9" and "15" stay and "16" goes.
    for (auto& [slot, entry] : log["entries"].items())
      if (std::stoul(slot) < slots) kept[slot] = entry;
    log["slots"] = slots;
    log["head"] = slots - 1;
    // Replaced only after the loop, which iterates over the old entries in place.
    log["entries"] = kept;
  }
  return m.dump();
}

std::string MaximalWithBoards(uint32_t boards) {
  nlohmann::ordered_json m = MaximalJson();
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (const nlohmann::ordered_json& slot : m["eisa"]["slots"])
    if (slot.value("kind", "") == "virtual" || slot["slot"].get<uint32_t>() < boards)
      kept.push_back(slot);
  m["eisa"]["slots"] = kept;
  return m.dump();
}

StoreImage CaptureStore() {
  StoreImage image;
  // A store that does not exist yet gives an empty image, not an error.
  if (sim::RegistryKeyExists(kFullRoot + kStoreRoot)) CaptureKey(kStoreRoot, &image);
  return image;
}

// The set calls counted on a key limit how many of its values are taken. If a key holds A, B and
// C, took two set calls and only B changed, the result is B, then A. A value rewritten with the
// same data looks like an untouched one, so A stands in for whichever was really set; the number
// of values is what matches.
StoreImage WrittenValues(const StoreImage& before, const StoreImage& after,
                         const sim::CallCounters& callsBefore,
                         const sim::CallCounters& callsAfter) {
  StoreImage out;
  for (const auto& [site, n] : callsAfter.registryByKey) {
    if (site.first != sim::RegistryOperation::Set) continue;
    const auto was = callsBefore.registryByKey.find(site);
    // A key with no earlier count was first set during the stretch and counts from zero.
    const uint64_t sets = Delta(was == callsBefore.registryByKey.end() ? 0 : was->second, n);
    if (sets == 0) continue;
    const StoreKey* now = FindKey(after, site.second);
    if (now == nullptr) continue;  // written, then deleted
    const StoreKey* old = FindKey(before, site.second);

    StoreKey written{now->path, now->hasSubkeys, {}};
    std::vector<const sim::RegistryValue*> unchanged;
    for (const sim::RegistryValue& v : now->values) {
      const sim::RegistryValue* prior = FindValue(old, v.name);
      const bool same = prior != nullptr && prior->type == v.type && prior->data == v.data;
      if (same)
        unchanged.push_back(&v);
      else if (written.values.size() < sets)
        written.values.push_back(v);
    }
    for (const sim::RegistryValue* v : unchanged) {
      if (written.values.size() >= sets) break;
      written.values.push_back(*v);
    }
    out.push_back(std::move(written));
  }
  return out;
}

StoreImage Refreshed(const StoreImage& shape) {
  StoreImage out;
  out.reserve(shape.size());
  for (const StoreKey& key : shape) {
    StoreKey now{key.path, key.hasSubkeys, {}};
    for (const sim::RegistryValue& v : key.values) {
      std::optional<sim::RegistryValue> current = sim::RegistryGetValue(kFullRoot + key.path, v.name);
      // Skipping a missing value would quietly make the floor smaller than the work it is compared
      // with.
      if (!current) throw std::runtime_error("value gone: " + key.path + "\\" + v.name);
      now.values.push_back(std::move(*current));
    }
    out.push_back(std::move(now));
  }
  return out;
}

void WriteStore(const StoreImage& image) {
  std::vector<uint8_t> ansi;
  for (const StoreKey& key : image) {
    if (key.values.empty() && key.hasSubkeys) continue;
    // Scoped to the loop body, so the key is closed before the next one is created, and also when
    // a set call throws.
    plat::UniqueKey handle;
    const plat::Win32Error created =
        plat::RegistryCreateKey(plat::RegistryLocalMachine(), key.path.c_str(),
                                plat::RegVolatility::Volatile, plat::RegAccess::All, handle.put());
    if (created != plat::kErrorSuccess) throw std::runtime_error("cannot create " + key.path);
    for (const sim::RegistryValue& v : key.values) {
      const std::vector<uint8_t>* data = &v.data;
      // The set call widens text again: "AB" is held as four bytes and must be passed as two, or
      // it would be stored as eight.
      if (IsText(v.type)) {
        NarrowInto(v.data, &ansi);
        data = &ansi;
      }
      const plat::Win32Error set =
          plat::RegistrySetValue(handle.get(), v.name.c_str(), v.type, data->data(),
                                 static_cast<uint32_t>(data->size()));
      if (set != plat::kErrorSuccess) throw std::runtime_error("cannot set " + key.path + "\\" + v.name);
    }
  }
}

uint64_t ValueCount(const StoreImage& image) {
  uint64_t n = 0;
  for (const StoreKey& key : image) n += key.values.size();
  return n;
}

Calls CallsBetween(const sim::CallCounters& before, const sim::CallCounters& after) {
  Calls c;
  c.allocations = Delta(before.allocations, after.allocations);
  c.registry = Delta(before.registryOperations, after.registryOperations);
  c.registryBytes = Delta(before.registryBytesSet, after.registryBytesSet);
  c.deviceOpens = Delta(before.deviceOpens, after.deviceOpens);
  c.deviceRequests = Delta(before.deviceRequests, after.deviceRequests);
  for (const auto& [site, n] : after.registryByKey) {
    if (site.first != sim::RegistryOperation::Set) continue;
    const auto was = before.registryByKey.find(site);
    c.registrySets += Delta(was == before.registryByKey.end() ? 0 : was->second, n);
  }
  return c;
}

std::vector<ThreadWakeups> WakeupsBetween(const std::vector<sim::ThreadInfo>& before,
                                          const std::vector<sim::ThreadInfo>& after) {
  // The thread list only grows, in creation order: thread i is the same
  // thread in both readings.
  std::map<std::string, uint64_t> byName;
  for (size_t i = 0; i < after.size(); ++i) {
    // A thread started between the readings has no earlier entry, so all its wake-ups count.
    const uint64_t earlier = i < before.size() ? before[i].wakeups : 0;
    byName[after[i].name] += Delta(earlier, after[i].wakeups);
  }
  std::vector<ThreadWakeups> out;
  for (const auto& [name, n] : byName) out.push_back({name, n});
  return out;
}

// The members are read in the order the class declares them, the instruction count last, so
// reading the clocks is not counted in it. Constructing a stopwatch also restarts callgrind's
// counts, so counted stretches cannot be nested.
Stopwatch::Stopwatch()
    : start_(std::chrono::steady_clock::now()),
      cpuStart_(ProcessCpuSeconds()),
      handoverStart_(sim::HandoverCpuNs()),
      instructionsStart_(mvxbench::Instructions()) {
  // Under callgrind the clocks mean nothing; only the counts from here on.
  BeginCountedStretch();
}

double Stopwatch::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double Stopwatch::CpuSeconds() const { return ProcessCpuSeconds() - cpuStart_; }

double Stopwatch::HandoverSeconds() const {
  return static_cast<double>(sim::HandoverCpuNs() - handoverStart_) * 1e-9;
}

std::optional<uint64_t> Stopwatch::Instructions() const {
  // Qualified because the member function of the same name hides the free one. A counter opened
  // after the stopwatch was made gives no figure, as there is no start to subtract.
  const std::optional<uint64_t> now = mvxbench::Instructions();
  if (!now || !instructionsStart_) return std::nullopt;
  return Delta(*instructionsStart_, *now);
}

}  // namespace mvxbench
