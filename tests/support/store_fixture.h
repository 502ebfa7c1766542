// A fresh simulated world per test, with HKEY_LOCAL_MACHINE\SYSTEM open as the
// parent of record writes, and a check that every test closes what it opens
// and frees what it allocates.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "health/loadstate.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "tests/support/bytes.h"
#include "tests/support/leak_check.h"

namespace storetest {

inline constexpr char kMachineRoot[] = "HKEY_LOCAL_MACHINE\\";

// The full path of a key below HKEY_LOCAL_MACHINE\SYSTEM.
inline std::string SystemPath(const std::string& relative) {
  return std::string(kMachineRoot) + "SYSTEM\\" + relative;
}
inline std::string RowPath(mvx::KeyRow row) { return SystemPath(mvx::KeyPath(row)); }

using mvxtest::Bytes;
using mvxtest::Le32;
using mvxtest::MultiSz;
using mvxtest::Record;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mvx::LoadState::ResetAll();
    ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM",
                                      plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                      system_.put()),
              plat::kErrorSuccess);
    leaks_.Start(/*recordLocksKept=*/true);
  }
  void TearDown() override {
    leaks_.ExpectHandlesClosed();
    system_.reset();
    leaks_.ExpectHeapReleased();
    mvx::LoadState::ResetAll();
  }

 public:
  // HKEY_LOCAL_MACHINE\SYSTEM, the parent of record writes.
  plat::RegKey System() const { return system_.get(); }

  // Lays a value under a row's key directly (the key non-volatile).
  void Put(mvx::KeyRow row, const std::string& name, const std::vector<uint8_t>& data,
           uint32_t type = plat::kRegBinary) {
    sim::RegistryPut(RowPath(row), {name, type, data});
  }

  sim::ScopedWorld world_;

 private:
  plat::UniqueKey system_;
  mvxtest::LeakCheck leaks_;
};

}  // namespace storetest
