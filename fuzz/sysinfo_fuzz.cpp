// The system information table reader on arbitrary ROM contents: the
// table's offset, its signature and entries of any type and length, read
// into buffers of every room.
//
// The input: the table's offset (2 bytes), an edit of one entry (3 bytes:
// the entry's number in the chain, what to change: 1 its type, 2 its length,
// anything else nothing, and the new value), then the table from its
// signature on. Seeds are the gallery's tables (sysinfo_fuzz_inputs), so the
// edit changes the type or length of a real entry and keeps the rest of its
// chain as the ROM holds it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/sysinfo_input.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "hlthif/hlthioctl.h"
#include "platform/device.h"
#include "platform/sim/device_control.h"
#include "platform/sim/world.h"

namespace {

constexpr uint32_t kSegment = 0xF0000;
constexpr uint32_t kPointer = 0xF8026;  // the table's offset in the segment

// A driver that answers physical memory reads from the ROM segment alone
// (everywhere else reads as zeros), as the real one copies memory.
class Rom final : public sim::DeviceHandler {
 public:
  explicit Rom(std::vector<uint8_t> segment) : segment_(std::move(segment)) {}
  plat::NtStatus Control(uint32_t code, const void*, uint32_t, void* output, uint32_t outputLength,
                         uint32_t* returned) override {
    if (code != mvx::HLTH_READ_PHYSMEM || outputLength < sizeof(mvx::PhysMemDescriptor))
      return plat::kStatusInvalidDeviceRequest;
    mvx::PhysMemDescriptor d;
    std::memcpy(&d, output, sizeof d);
    auto* to = static_cast<uint8_t*>(d.destination);
    for (uint32_t i = 0; i < d.length; ++i) {
      const uint64_t at = uint64_t{d.address} + i;
      to[i] = at >= kSegment && at - kSegment < segment_.size() ? segment_[at - kSegment] : 0;
    }
    if (returned != nullptr) *returned = sizeof d;
    return plat::kStatusSuccess;
  }

 private:
  std::vector<uint8_t> segment_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mvxfuzz::Input in(data, size);
  const uint16_t offset = in.U16();
  const uint8_t editEntry = in.U8(), editWhat = in.U8(), editValue = in.U8();
  // The segment as the ROM holds it: the input from the table's offset on,
  // the offset word itself where the readers look for it.
  std::vector<uint8_t> segment(0x10000, 0);
  std::vector<uint8_t> table = in.Rest();
  mvxfuzz::EditSysInfoEntry(&table, editEntry, editWhat, editValue);
  for (size_t i = 0; i < table.size() && offset + i < segment.size(); ++i) segment[offset + i] = table[i];
  segment[kPointer - kSegment] = static_cast<uint8_t>(offset);
  segment[kPointer - kSegment + 1] = static_cast<uint8_t>(offset >> 8);

  sim::ScopedWorld world;
  mvx::LoadState::ResetAll();
  sim::DeviceRegister(mvx::kHealthDeviceName, std::make_shared<Rom>(std::move(segment)));
  if (!plat::NtSuccess(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth)))
    mvxfuzz::Fail("driver not opened");

  for (uint8_t type : {uint8_t{5}, uint8_t{6}, uint8_t{7}, uint8_t{8}, uint8_t{0xFF},
                       table.empty() ? uint8_t{1} : table.back()}) {
    for (uint32_t room : {0u, 1u, 11u, 21u, 80u, 253u, 300u}) {
      std::vector<uint8_t> buffer(room);
      uint32_t length = room;
      const mvx::Status status =
          mvx::ReturnMorvexSystemInfo(type, room != 0 ? buffer.data() : nullptr, &length);
      if (status == 0 && length > 255) mvxfuzz::Fail("an entry length above 255");
      if (status != 0 && length != room) mvxfuzz::Fail("a failed read changed the length");
    }
  }
  plat::DeviceClose(mvx::hdev_hlth);
  mvx::hdev_hlth = nullptr;
  mvx::LoadState::ResetAll();
  return 0;
}
