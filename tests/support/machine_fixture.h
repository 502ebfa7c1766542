// A fresh world with one machine built from a description and powered on,
// and a handle to its driver as the agent opens it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "machine/machine.h"
#include "platform/device.h"
#include "platform/raii.h"
#include "platform/sim/world.h"

namespace machinetest {

// Turns a JSON machine description into a running simulated machine whose driver tests can query.
// Load parses the text, powers the machine on and only then opens the driver, whose handle Control
// and Physical use, so a test calls Load first. A description that fails to parse is reported here
// and comes back as null, which stops Load before power-on.
inline std::shared_ptr<machine::Machine> Build(const std::string& json) {
  machine::LoadError error;
  auto m = machine::ParseMachine(json, "test.json", &error);
  EXPECT_NE(m, nullptr) << error.Describe();
  return m;
}

inline plat::UniqueDevice OpenDriver() {
  const std::u16string_view name = mvx::kHealthDeviceNameW;
  plat::UniqueDevice device;
  EXPECT_EQ(plat::DeviceOpen(name.data(), name.size(), device.put()), plat::kStatusSuccess);
  return device;
}

// Built and powered on in a fresh world; `driver` is open.
class MachineTest : public ::testing::Test {
 protected:
  void Load(const std::string& json) {
    machine_ = Build(json);
    ASSERT_NE(machine_, nullptr);
    machine_->PowerOn();
    driver_ = OpenDriver();
  }

  plat::NtStatus Control(uint32_t code, const void* in, uint32_t inLength, void* out,
                         uint32_t outLength, uint32_t* returned = nullptr) {
    return plat::DeviceControl(driver_.get(), code, in, inLength, out, outLength, returned);
  }

  // The descriptor travels in the output buffer, with no input, and its pointer makes the driver
  // write straight into `bytes`. The 0xEE fill keeps unwritten bytes from passing as zeros.
  std::vector<uint8_t> Physical(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length, 0xEE);
    mvx::PhysMemDescriptor d{address, length, bytes.data()};
    EXPECT_EQ(Control(mvx::HLTH_READ_PHYSMEM, nullptr, 0, &d, sizeof d), plat::kStatusSuccess);
    return bytes;
  }

  // Declared first, so destroyed last: the driver handle closes and the machine reference drops
  // while the world still exists.
  sim::ScopedWorld world_;
  std::shared_ptr<machine::Machine> machine_;
  plat::UniqueDevice driver_;
};

// Keeps the low eight bits of each int, so 0x1FF becomes 0xFF.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace machinetest
