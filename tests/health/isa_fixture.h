// Test support for the equipment and ROM readers: a small health driver that
// serves physical memory, the CMOS image and firmware variables from test
// data, a fixture that opens it as the agent's driver handle, and record
// images built from the layout tables.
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
#include "health/records/layout.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "platform/device.h"
#include "platform/heap.h"
#include "platform/sim/device_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"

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
  }
  void TearDown() override {
    plat::DeviceClose(mvx::hdev_hlth);
    mvx::LoadState::ResetAll();
  }

  // Makes allocations fail after `skip` successful ones.
  static void FailAllocationsAfter(uint64_t skip) {
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::Alloc;
    fault.skip = skip;
    sim::FaultAdd(fault);
  }

  sim::ScopedWorld world;
  std::shared_ptr<FakeFirmware> firmware;
};

// A record's expected bytes, set field by field through the layout table
// (declared offsets and widths), so that a record is checked against its
// declared layout rather than against the struct that fills it.
class RecordImage {
 public:
  explicit RecordImage(const mvx::records::RecordDesc& desc) : desc_(desc), bytes_(desc.size, 0) {}

  RecordImage& Set(const char* field, int64_t value) {
    if (const auto* f = Find(field)) {
      for (uint32_t i = 0; i < f->size; ++i)
        bytes_[f->offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
    return *this;
  }
  RecordImage& Text(const char* field, std::string_view text) {
    if (const auto* f = Find(field)) {
      EXPECT_LT(text.size(), f->size) << field;
      std::memcpy(bytes_.data() + f->offset, text.data(), std::min<size_t>(text.size(), f->size - 1));
    }
    return *this;
  }
  RecordImage& Bytes(const char* field, const std::vector<uint8_t>& data) {
    if (const auto* f = Find(field)) {
      EXPECT_LE(data.size(), f->size) << field;
      std::memcpy(bytes_.data() + f->offset, data.data(), std::min<size_t>(data.size(), f->size));
    }
    return *this;
  }

  // Compares `size` bytes at `record` with the image; names the first field
  // that differs.
  ::testing::AssertionResult Matches(const void* record) const {
    if (record == nullptr) return ::testing::AssertionFailure() << desc_.name << " record missing";
    const auto* actual = static_cast<const uint8_t*>(record);
    for (uint32_t i = 0; i < desc_.size; ++i) {
      if (actual[i] == bytes_[i]) continue;
      const char* name = "?";
      for (uint32_t k = 0; k < desc_.fieldCount; ++k)
        if (i >= desc_.fields[k].offset && i < desc_.fields[k].offset + desc_.fields[k].size)
          name = desc_.fields[k].name;
      return ::testing::AssertionFailure()
             << desc_.name << " byte " << i << " (" << name << ") is " << int(actual[i]) << ", expected "
             << int(bytes_[i]);
    }
    return ::testing::AssertionSuccess();
  }

 private:
  const mvx::records::FieldDesc* Find(const char* field) {
    for (uint32_t k = 0; k < desc_.fieldCount; ++k)
      if (std::strcmp(desc_.fields[k].name, field) == 0) return &desc_.fields[k];
    ADD_FAILURE() << desc_.name << " has no field " << field;
    return nullptr;
  }

  const mvx::records::RecordDesc& desc_;
  std::vector<uint8_t> bytes_;
};

// The records of a table up to its end mark, and a check that the end mark
// is in place within the table.
template <class Record, size_t Room>
std::vector<Record*> TableEntries(Record* (&table)[Room]) {
  std::vector<Record*> entries;
  size_t i = 0;
  for (; i < Room && table[i] != nullptr; ++i) entries.push_back(table[i]);
  EXPECT_LT(i, Room) << "table without its end mark";
  return entries;
}

// Releases a table's records, as the inventory writer does.
template <class Record, size_t Room>
void ReleaseTable(Record* (&table)[Room]) {
  for (Record*& r : table) {
    if (r != nullptr) plat::HeapRelease(r);
    r = nullptr;
  }
}

template <class Record>
void ReleaseRecord(Record*& record) {
  if (record != nullptr) plat::HeapRelease(record);
  record = nullptr;
}

}  // namespace isatest
