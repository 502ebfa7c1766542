/*
 * Turns two readings of the simulator's call counters into a list of the calls made between them,
 * and turns an entry of that list into a fault. CallsBetween subtracts the readings and gives each
 * site the kind, code, operation and name that pick out its calls. FaultAt copies these into a
 * fault that lets n matching calls pass and hits the next, so a caller can step n from 0 to calls
 * - 1.
 */
#include "tests/reliability/sweep.h"

#include <cstdio>
#include <map>
#include <utility>

#include "hlthif/hlthioctl.h"

namespace mvxtest {
namespace {

const char* OperationName(sim::RegistryOperation op) {
  switch (op) {
    case sim::RegistryOperation::Open: return "open";
    case sim::RegistryOperation::Create: return "create";
    case sim::RegistryOperation::Query: return "query";
    case sim::RegistryOperation::Set: return "set";
    case sim::RegistryOperation::Enum: return "enum";
    case sim::RegistryOperation::Delete: return "delete";
  }
  // Reached only by a value outside the enumerators above.
  return "?";
}

}  // namespace

std::string CallSite::Describe() const {
  std::string text;
  // The first switch words the call and the second adds the effect, so a failing call has no
  // suffix.
  switch (kind) {
    case sim::Fault::Kind::Alloc: text = "allocation"; break;
    case sim::Fault::Kind::Open: text = "open " + name; break;
    case sim::Fault::Kind::Ioctl: {
      // A code without a name is shown in hex: 7 gives "request 0x00000007".
      const char* codeName = mvx::ControlCodeNameOf(controlCode);
      char hex[48];
      std::snprintf(hex, sizeof hex, "request 0x%08X", controlCode);
      text = codeName != nullptr ? std::string("request ") + codeName : std::string(hex);
      break;
    }
    case sim::Fault::Kind::Registry:
      text = std::string("registry ") + OperationName(operation) + " " + name;
      break;
    case sim::Fault::Kind::Hang: text = "platform call of " + name; break;
    case sim::Fault::Kind::EventCreate: case sim::Fault::Kind::ThreadCreate:
    case sim::Fault::Kind::FileOpen: case sim::Fault::Kind::EventSource:
    case sim::Fault::Kind::ProcessCreate: case sim::Fault::Kind::MutexCreate:
      text = std::string("create ") + sim::CreationName(kind);
      break;
    case sim::Fault::Kind::Any: text = "any call"; break;
    default: text = sim::CallName(kind); break;
  }
  switch (effect) {
    case sim::Fault::Effect::Fail: return text;
    case sim::Fault::Effect::Short: return text + ", short";
    case sim::Fault::Effect::Wrong: return text + ", wrong data";
  }
  return text;
}

namespace {

// The calls of each key of `after` beyond those of `before`.
template <class Key>
std::vector<std::pair<Key, uint64_t>> Grown(const std::map<Key, uint64_t>& before,
                                            const std::map<Key, uint64_t>& after) {
  // With {a: 3} before and {a: 5, b: 2} after, the result is a: 2 and b: 2. A key that did not
  // grow is left out, and the comparison keeps the unsigned subtraction from wrapping.
  std::vector<std::pair<Key, uint64_t>> out;
  for (const auto& [key, n] : after) {
    const auto was = before.find(key);
    const uint64_t earlier = was == before.end() ? 0 : was->second;
    if (n > earlier) out.emplace_back(key, n - earlier);
  }
  return out;
}

// A site and, for a kind whose calls return data, its short and wrong forms.
void AddWithEffects(std::vector<CallSite>* out, const CallSite& site, bool wrongToo) {
  // Each form keeps the full call count, since it is the same calls that are faulted in another
  // way.
  out->push_back(site);
  CallSite shortData = site;
  shortData.effect = sim::Fault::Effect::Short;
  out->push_back(shortData);
  if (!wrongToo) return;
  CallSite wrongData = site;
  wrongData.effect = sim::Fault::Effect::Wrong;
  out->push_back(wrongData);
}

bool ReturnsData(sim::RegistryOperation op) {
  return op == sim::RegistryOperation::Query || op == sim::RegistryOperation::Enum;
}

}  // namespace

// The braced sites below are filled by position (kind, code, operation, name, calls), so a change
// to the order of CallSite's members has to be made here too. The effect is left at its default,
// Fail.
std::vector<CallSite> CallsBetween(const sim::CallCounters& before, const sim::CallCounters& after,
                                   const std::string& device) {
  std::vector<CallSite> out;
  if (after.allocations > before.allocations)
    out.push_back({sim::Fault::Kind::Alloc, 0, {}, {}, after.allocations - before.allocations});
  if (after.deviceOpens > before.deviceOpens)
    out.push_back({sim::Fault::Kind::Open, 0, {}, device, after.deviceOpens - before.deviceOpens});
  for (const auto& [code, n] : Grown(before.requestsByCode, after.requestsByCode))
    AddWithEffects(&out, {sim::Fault::Kind::Ioctl, code, {}, {}, n}, true);
  for (const auto& [kind, n] : Grown(before.creations, after.creations)) out.push_back({kind, 0, {}, {}, n});
  for (const auto& [kind, n] : Grown(before.calls, after.calls)) {
    // Among these kinds only a file read hands back data, so only it gets the short and wrong
    // forms.
    if (kind == sim::Fault::Kind::FileRead)
      AddWithEffects(&out, {kind, 0, {}, {}, n}, true);
    else
      out.push_back({kind, 0, {}, {}, n});
  }
  for (const auto& [key, n] : Grown(before.registryByKey, after.registryByKey)) {
    // The counter's key is a pair of operation and key path, and both go into the site so that the
    // fault meets that operation on that key alone.
    const CallSite site{sim::Fault::Kind::Registry, 0, key.first, key.second, n};
    if (ReturnsData(key.first))
      AddWithEffects(&out, site, false);
    else
      out.push_back(site);
  }
  return out;
}

// With n = 2 the fault skips two matching calls, hits the third and is then used up. An n of
// site.calls or more would not be reached by a repeat of the same stretch.
sim::Fault FaultAt(const CallSite& site, uint64_t n) {
  sim::Fault f;
  f.kind = site.kind;
  f.controlCode = site.controlCode;
  f.operation = site.operation;
  f.name = site.name;
  f.effect = site.effect;
  f.status = sim::UsualFailure(site.kind);
  f.skip = n;
  f.count = 1;
  return f;
}

}  // namespace mvxtest
