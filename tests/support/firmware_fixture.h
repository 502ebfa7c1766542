// Test support for the equipment and ROM readers: a small health driver that
// serves physical memory, the CMOS image and firmware variables from test
// data, and a fixture that opens it as the agent's driver handle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/hutils.h"
#include "health/loadstate.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "platform/device.h"
#include "platform/heap.h"
#include "platform/sim/device_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "tests/support/faults.h"
#include "tests/support/leak_check.h"
#include "tests/support/inventory.h"
#include "tests/support/record_image.h"

namespace isatest {

// The first megabyte of physical memory, the 64 CMOS registers and the
// firmware variables. A read that leaves the megabyte fails, as does any
// read of the byte at `unreadable`.
class FakeFirmware : public sim::DeviceHandler {
 public:
  static constexpr uint32_t kMemorySize = 0x100000;

  std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize, 0);
  uint8_t cmos[mvx::kCmosImageSize] = {};
  bool cmosFails = false;
  std::optional<uint32_t> unreadable;
  std::map<std::string, std::vector<uint8_t>> variables;  // absent: reply status 0x86
  std::vector<std::pair<uint32_t, uint32_t>> reads;       // address, length

  void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
    ASSERT_LE(address + bytes.size(), memory.size());
    if (!bytes.empty()) std::memcpy(memory.data() + address, bytes.data(), bytes.size());
  }
  void PutText(uint32_t address, std::string_view text) {
    Put(address, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void PutWord(uint32_t address, uint16_t value) {
    Put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
  }

  plat::NtStatus Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) override {
    if (returned != nullptr) *returned = 0;
    switch (code) {
      case mvx::HLTH_READ_PHYSMEM: {
        if (outLen < sizeof(mvx::PhysMemDescriptor)) return plat::kStatusInvalidParameter;
        mvx::PhysMemDescriptor d;
        std::memcpy(&d, out, sizeof d);
        reads.emplace_back(d.address, d.length);
        if (uint64_t{d.address} + d.length > memory.size()) return plat::kStatusUnsuccessful;
        if (unreadable && *unreadable >= d.address && *unreadable - d.address < d.length)
          return plat::kStatusUnsuccessful;
        std::memcpy(d.destination, memory.data() + d.address, d.length);
        return plat::kStatusSuccess;
      }
      case mvx::HLTH_READ_CMOS:
        if (cmosFails || outLen != sizeof cmos) return plat::kStatusUnsuccessful;
        std::memcpy(out, cmos, sizeof cmos);
        return plat::kStatusSuccess;
      case mvx::HLTH_GET_EV: {
        if (outLen != mvx::kEvReplySize || in == nullptr) return plat::kStatusInvalidParameter;
        const std::string name(static_cast<const char*>(in), strnlen(static_cast<const char*>(in), inLen));
        std::memset(out, 0, outLen);
        mvx::EvBlockHeader header{mvx::kEvStatusNotFound, 0};
        if (auto it = variables.find(name); it != variables.end()) {
          header = {mvx::kEvStatusOk, static_cast<uint32_t>(it->second.size())};
          std::memcpy(static_cast<uint8_t*>(out) + sizeof header, it->second.data(), it->second.size());
        }
        std::memcpy(out, &header, sizeof header);
        if (returned != nullptr) *returned = static_cast<uint32_t>(sizeof header + header.length);
        return plat::kStatusSuccess;
      }
      default:
        return plat::kStatusInvalidDeviceRequest;
    }
  }
};

// A fresh world with the fake driver open as the agent's handle, and every
// agent global at its load-time value.
class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mvx::LoadState::ResetAll();
    firmware = std::make_shared<FakeFirmware>();
    sim::DeviceRegister(mvx::kHealthDeviceName, firmware);
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    leaks_.Start();
  }
  void TearDown() override {
    leaks_.ExpectHandlesClosed();
    plat::DeviceClose(mvx::hdev_hlth);
    ReleaseInventory();
    mvx::LoadState::ResetAll();
    leaks_.ExpectHeapReleased();
  }

  // Makes allocations fail after `skip` successful ones.
  static void FailAllocationsAfter(uint64_t skip) { sim::FaultAdd(mvxtest::AllocationFault(skip, {})); }

  sim::ScopedWorld world;
  std::shared_ptr<FakeFirmware> firmware;
  mvxtest::LeakCheck leaks_;
};

}  // namespace isatest
