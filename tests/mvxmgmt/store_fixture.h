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

namespace storetest {

inline constexpr char kMachineRoot[] = "HKEY_LOCAL_MACHINE\\";

// The full path of a key below HKEY_LOCAL_MACHINE\SYSTEM.
inline std::string SystemPath(const std::string& relative) {
  return std::string(kMachineRoot) + "SYSTEM\\" + relative;
}
inline std::string RowPath(mvx::KeyRow row) { return SystemPath(mvx::KeyPath(row)); }

// A value's data as the registry stores a REG_MULTI_SZ: UTF-16LE names, each
// with its NUL, then the closing empty name.
inline std::vector<uint8_t> MultiSz(const std::vector<std::string>& names) {
  std::vector<uint8_t> out;
  for (const std::string& name : names) {
    for (char c : name) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 0});
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A record of `size` bytes whose every byte tells it apart: seed, seed+1, ...
inline std::vector<uint8_t> Record(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i);
  return out;
}

inline std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class StoreTest : public ::testing::Test {
 protected:
  // Open handles but the agent's record locks, which are made on first use
  // and kept as long as the library.
  static uint64_t HandlesOpen() {
    const sim::HandleCounts open = sim::OpenHandles();
    return open.total() - open.mutexes;
  }

  void SetUp() override {
    mvx::LoadState::ResetAll();
    ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM",
                                      plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                      system_.put()),
              plat::kErrorSuccess);
    handlesBefore_ = HandlesOpen();
  }
  void TearDown() override {
    EXPECT_EQ(HandlesOpen(), handlesBefore_) << "a handle or key was left open";
    system_.reset();
    EXPECT_EQ(sim::HeapLiveBlocks(), 0u) << "a heap block was not released";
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
  uint64_t handlesBefore_ = 0;
};

}  // namespace storetest
