// Test support for the system board, cache, memory module and board
// revision readers: the simulated machine built from a machine description
// written in the test, with the agent's driver handle open on it and the
// collection steps these readers build on (CMOS, ROM date, EISA tables,
// processors) run as the inventory runs them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "health/agent_state.h"
#include "health/base.h"
#include "health/boardrev.h"
#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/isainfo.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "health/morvex_board.h"
#include "health/morvex_cache.h"
#include "health/morvex_memory.h"
#include "health/mvxhlth.h"
#include "health/nvram.h"
#include "health/support_flags.h"
#include "hlthif/hlthioctl.h"
#include "machine/machine.h"
#include "platform/device.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "tests/support/firmware_fixture.h"

namespace boardtest {

using Json = nlohmann::json;

// One of the vendor's machines: its ROM signature and a ROM date, nothing
// else.
inline Json VendorMachine(const std::string& romDate = "06/26/92") {
  return Json{{"name", "test machine"}, {"rom", {{"signature", "MORVEX"}, {"date", romDate}}}};
}

// A system information entry of the machine file.
inline Json SysInfo(int type, const std::string& hex) { return Json{{"type", type}, {"hex", hex}}; }

// An EISA slot with its functions (each a type string, or a whole function
// object).
inline Json Slot(int slot, const std::string& id, std::vector<Json> functions = {}) {
  Json s{{"slot", slot}, {"id", id}};
  Json list = Json::array();
  for (Json& f : functions) list.push_back(f.is_string() ? Json{{"type", f}} : f);
  if (!list.empty()) s["functions"] = list;
  return s;
}

// A function with free-form data.
inline Json FreeForm(const std::string& type, const std::string& hex) {
  return Json{{"type", type}, {"freeform", hex}};
}

// A world with the machine powered on, the agent as freshly loaded, and
// hdev_hlth open on the machine's driver. Fresh() starts over in a new world,
// for the next case of a table.
class BoardMachine : public ::testing::Test {
 protected:
  void SetUp() override { mvx::LoadState::ResetAll(); }
  void TearDown() override { Close(); }

  void Fresh() {
    Close();
    sim::WorldCreate({});
  }

  void Close() {
    if (loaded_) leaks_.ExpectHandlesClosed();
    isatest::ReleaseInventory();
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    mvx::hkey_base = nullptr;
    system_.reset();
    machine_.reset();
    mvx::LoadState::ResetAll();
    leaks_.ExpectHeapReleased();
    loaded_ = false;
  }

  void Load(const Json& description) {
    machine::LoadError error;
    machine_ = machine::ParseMachine(description.dump(), "test machine", &error);
    ASSERT_NE(machine_, nullptr) << error.Describe();
    machine_->PowerOn();
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM",
                                      plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                      system_.put()),
              plat::kErrorSuccess);
    mvx::hkey_base = system_.get();
    leaks_.Start();
    loaded_ = true;
  }

  // The steps of the inventory these readers build on: the CMOS image, the
  // ROM date, with EISA configuration the slot and function tables, and the
  // processors.
  void Collect() {
    mvx::ReadIsaCmos();
    ASSERT_EQ(mvx::ReadRomInfo(), 0u);
    if (machine_->EisaConfiguration()) {
      mvx::isEisa.store(1);
      ASSERT_EQ(mvx::init_eisabuff(), 0u);
      mvx::ReadEisaSlotMap(1);
      mvx::FixMorvexEisaSlotMap();
      ASSERT_EQ(mvx::ReadEisaSlotInformation(0), 0u);
      ASSERT_EQ(mvx::ReadEisaFunctionInformation(), 0u);
    }
    ASSERT_EQ(mvx::ReadProcessorInfo(), 0u);
  }

  void LoadAndCollect(const Json& description) {
    Load(description);
    if (HasFatalFailure()) return;
    Collect();
  }

  // Events of the local log with this code.
  static size_t EventCount(uint32_t code) {
    const auto events = sim::EventLogEntries();
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const sim::LoggedEvent& e) {
      return e.id == code && e.machine.empty();
    }));
  }

  // Makes the heap's allocations fail after `skip` successful ones.
  static void FailAllocationsAfter(uint64_t skip) { sim::FaultAdd(mvxtest::AllocationFault(skip, {})); }

  // What the machine stored of a firmware variable, lower-case hex.
  std::string Variable(const std::string& name) const {
    const auto state = machine_->ExportState();
    const auto& vars = state.at("firmware_variables");
    return vars.contains(name) ? vars.at(name).get<std::string>() : std::string("absent");
  }

  sim::ScopedWorld world_;
  std::shared_ptr<machine::Machine> machine_;
  plat::UniqueKey system_;
  mvxtest::LeakCheck leaks_;
  bool loaded_ = false;
};

}  // namespace boardtest
