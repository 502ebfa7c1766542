// A scenario as the host runs one: a fresh simulated world, a machine built
// from a description and powered on, and the agent library loaded by path
// (so every scenario starts from the library's load-time state).
#pragma once

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "health/set_table.h"
#include "health/subservice.h"
#include "machine/machine.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"

namespace mvxtest {

class AgentLibrary {
 public:
  explicit AgentLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    control_ = reinterpret_cast<mvx::SubServiceControlFn>(dlsym(handle_, "SubServiceControl"));
    setData_ = reinterpret_cast<mvx::SubServiceSetDataFn>(dlsym(handle_, "SubServiceSetData"));
    if (control_ == nullptr || setData_ == nullptr) throw std::runtime_error("exports missing");
  }
  ~AgentLibrary() { dlclose(handle_); }
  AgentLibrary(const AgentLibrary&) = delete;
  AgentLibrary& operator=(const AgentLibrary&) = delete;

  int32_t Control(uint32_t command) { return control_(command, 0); }
  uint32_t SetData(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value) {
    return setData_(type, instance, value);
  }
  void* Symbol(const char* name) { return dlsym(handle_, name); }

 private:
  void* handle_ = nullptr;
  mvx::SubServiceControlFn control_ = nullptr;
  mvx::SubServiceSetDataFn setData_ = nullptr;
};

class Scenario {
 public:
  explicit Scenario(const std::string& machineJson, const sim::WorldOptions& options = {}) {
    sim::WorldCreate(options);
    machine::LoadError error;
    machine_ = machine::ParseMachine(machineJson, "test machine", &error);
    if (!machine_) throw std::runtime_error(error.Describe());
    machine_->PowerOn();
    library_ = std::make_unique<AgentLibrary>(MVX_AGENT_LIBRARY);
  }
  ~Scenario() {
    sim::Settle();
    library_.reset();
    sim::WorldDestroy();
  }

  // A command as the host sends it, then settle.
  int32_t Control(uint32_t command) {
    const int32_t r = library_->Control(command);
    Settle();
    return r;
  }
  uint32_t SetInteger(uint32_t type, int32_t value, std::vector<uint32_t> instance = {}) {
    mvx::SetValue v{};
    v.valueType = mvx::kAsnInteger;
    v.intValue = value;
    mvx::SetInstance i{static_cast<uint32_t>(instance.size()), instance.data()};
    const uint32_t r = library_->SetData(type, &i, &v);
    Settle();
    return r;
  }
  uint32_t SetText(uint32_t type, const std::string& text, std::vector<uint32_t> instance = {}) {
    mvx::SetValue v{};
    v.valueType = mvx::kAsnOctetString;
    v.octets = reinterpret_cast<const uint8_t*>(text.data());
    v.octetLength = static_cast<uint32_t>(text.size());
    mvx::SetInstance i{static_cast<uint32_t>(instance.size()), instance.data()};
    const uint32_t r = library_->SetData(type, &i, &v);
    Settle();
    return r;
  }
  // Before start: the firmware variable that the type's sample request
  // needs to be carried out, when it needs one.
  void PrepareSetSample(const mvx::SetType& type) {
    if (type.sample.variable == nullptr) return;
    const std::string text(type.sample.variableText);
    machine_->SetFirmwareVariable(type.sample.variable, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // The type's sample request, then settle.
  uint32_t SendSetSample(const mvx::SetType& type) {
    const mvx::SetSample& s = type.sample;
    std::vector<uint32_t> instance(s.subIds, s.subIds + s.subIdCount);
    return s.text != nullptr ? SetText(type.number, s.text, std::move(instance))
                             : SetInteger(type.number, s.integer, std::move(instance));
  }
  void Settle() {
    const sim::SettleResult r = sim::Settle();
    if (!r.settled) throw std::runtime_error("agent thread never blocks: " + r.runnable.front());
  }
  void Advance(uint64_t ms) {
    const sim::SettleResult r = sim::Advance(ms);
    if (!r.settled) throw std::runtime_error("agent thread never blocks: " + r.runnable.front());
  }
  void Event(const mvx::HealthEventRecord& record) {
    machine_->QueueHealthEvent(record);
    Settle();
  }
  // Reloads the library without a power cycle (a new load in the same world).
  void Reload() {
    library_.reset();
    library_ = std::make_unique<AgentLibrary>(MVX_AGENT_LIBRARY);
  }

  machine::Machine& Machine() { return *machine_; }
  AgentLibrary& Library() { return *library_; }

  // Events of the local log with this id.
  static std::vector<sim::LoggedEvent> Events(uint32_t id) {
    std::vector<sim::LoggedEvent> out;
    for (const sim::LoggedEvent& e : sim::EventLogEntries())
      if (e.id == id && e.machine.empty()) out.push_back(e);
    return out;
  }
  static uint64_t Requests(uint32_t code) {
    const sim::CallCounters c = sim::Counters();
    auto it = c.requestsByCode.find(code);
    return it == c.requestsByCode.end() ? 0 : it->second;
  }

 private:
  std::shared_ptr<machine::Machine> machine_;
  std::unique_ptr<AgentLibrary> library_;
};

}  // namespace mvxtest
