/*
 * Turns two readings of the world's call counters into the list of calls made between them, and
 * one entry of that list plus an index into the fault that fails that single call. CallsBetween
 * works by subtraction, so it needs the older reading first; a counter that has not grown gives no
 * entry. FaultAt copies an entry's kind, code, operation and name and chooses the status by kind,
 * while Describe puts the same fields into words.
 */
#include "tests/reliability/sweep.h"

#include <cstdio>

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
  return "?";
}

}  // namespace

std::string CallSite::Describe() const {
  switch (kind) {
    case sim::Fault::Kind::Alloc: return "allocation";
    case sim::Fault::Kind::Open: return "open " + name;
    case sim::Fault::Kind::Ioctl: {
      const char* codeName = mvx::ControlCodeNameOf(controlCode);
      char text[48];
      // Formatted before the name is checked, as the fallback for a null codeName; eight hex
      // digits keep leading zeros, as in "request 0x00220004".
      std::snprintf(text, sizeof text, "request 0x%08X", controlCode);
      return codeName != nullptr ? std::string("request ") + codeName : std::string(text);
    }
    case sim::Fault::Kind::Registry: return std::string("registry ") + OperationName(operation) + " " + name;
    case sim::Fault::Kind::Hang: return "platform call of " + name;
    case sim::Fault::Kind::EventCreate: case sim::Fault::Kind::ThreadCreate: case sim::Fault::Kind::FileOpen:
    case sim::Fault::Kind::EventSource: case sim::Fault::Kind::ProcessCreate:
      return std::string("create ") + sim::CreationName(kind);
  }
  return "?";
}

std::vector<CallSite> CallsBetween(const sim::CallCounters& before, const sim::CallCounters& after,
                                   const std::string& device) {
  std::vector<CallSite> out;
  if (after.allocations > before.allocations)
    out.push_back({sim::Fault::Kind::Alloc, 0, {}, {}, after.allocations - before.allocations});
  // Opens are compared as one total without names, so the caller's `device` is what names the
  // entry.
  if (after.deviceOpens > before.deviceOpens)
    out.push_back({sim::Fault::Kind::Open, 0, {}, device, after.deviceOpens - before.deviceOpens});
  for (const auto& [code, n] : after.requestsByCode) {
    const auto was = before.requestsByCode.find(code);
    // A code missing from the earlier reading counts as 0. With 2 requests before and 5 after, the
    // entry gets 3 calls.
    const uint64_t earlier = was == before.requestsByCode.end() ? 0 : was->second;
    if (n > earlier) out.push_back({sim::Fault::Kind::Ioctl, code, {}, {}, n - earlier});
  }
  for (const auto& [kind, n] : after.creations) {
    const auto was = before.creations.find(kind);
    const uint64_t earlier = was == before.creations.end() ? 0 : was->second;
    if (n > earlier) out.push_back({kind, 0, {}, {}, n - earlier});
  }
  for (const auto& [key, n] : after.registryByKey) {
    // The key pairs an operation with a key path, so opening and querying one key give two
    // entries.
    const auto was = before.registryByKey.find(key);
    const uint64_t earlier = was == before.registryByKey.end() ? 0 : was->second;
    if (n > earlier) out.push_back({sim::Fault::Kind::Registry, 0, key.first, key.second, n - earlier});
  }
  return out;
}

sim::Fault FaultAt(const CallSite& site, uint64_t n) {
  sim::Fault f;
  f.kind = site.kind;
  f.controlCode = site.controlCode;
  f.operation = site.operation;
  f.name = site.name;
  switch (site.kind) {
    case sim::Fault::Kind::Ioctl: f.status = kInjectedNtStatus; break;
    case sim::Fault::Kind::Open: f.status = kInjectedOpenStatus; break;
    case sim::Fault::Kind::Registry: f.status = kInjectedRegistryError; break;
    // These kinds are given no status, so f.status keeps its default.
    case sim::Fault::Kind::Alloc:
    case sim::Fault::Kind::Hang: break;
    case sim::Fault::Kind::EventCreate: case sim::Fault::Kind::ThreadCreate: case sim::Fault::Kind::FileOpen:
    case sim::Fault::Kind::EventSource: case sim::Fault::Kind::ProcessCreate:
      f.status = kInjectedCreateError;
      break;
  }
  // Lets n matching calls pass and fails the next one alone: n = 2 hits the third call.
  f.skip = n;
  f.count = 1;
  return f;
}

}  // namespace mvxtest
