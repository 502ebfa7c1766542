// The SET dispatch with arbitrary types, instances and values, on the
// default machine with the agent running: every answer is one of the four
// results and every record stays whole. The agent is started once and takes
// request after request, as it does in service.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "health/set_table.h"
#include "health/subservice.h"
#include "platform/sim/eventlog_control.h"

namespace {

mvxfuzz::MachineWorld* Running() {
  static mvxfuzz::MachineWorld* world = [] {
    auto* w = new mvxfuzz::MachineWorld;
    if (SubServiceControl(mvx::kCmdStart, 0) != 0) mvxfuzz::Fail("start failed");
    w->Settle();
    return w;
  }();
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mvxfuzz::MachineWorld& world = *Running();
  mvxfuzz::Input in(data, size);
  const uint8_t pick = in.U8();
  // One of the types the agent handles, or any number.
  const uint32_t type =
      pick < 0xF0 ? mvx::kSetTypes[pick % std::size(mvx::kSetTypes)].number : in.U32();

  std::vector<uint32_t> ids(in.U8() % 5);
  for (uint32_t& id : ids) id = in.U8() < 0x80 ? 2 : in.U32();
  if (ids.size() > 1 && in.U8() < 0x80) ids[1] = 198 + in.U8() % 8;
  const mvx::SetInstance instance{static_cast<uint32_t>(ids.size()), ids.empty() ? nullptr : ids.data()};

  mvx::SetValue value{};
  const uint8_t kind = in.U8();
  value.valueType = kind < 0x70 ? mvx::kAsnInteger : kind < 0xE0 ? mvx::kAsnOctetString : kind;
  // The octets in a block of exactly their length, so that a read past it
  // is caught.
  std::unique_ptr<uint8_t[]> octets;
  if (value.valueType == mvx::kAsnOctetString) {
    const std::vector<uint8_t> text = in.Bytes(in.U8());
    octets = std::make_unique<uint8_t[]>(text.size());
    if (!text.empty()) std::memcpy(octets.get(), text.data(), text.size());
    value.octets = text.empty() ? nullptr : octets.get();
    value.octetLength = static_cast<uint32_t>(text.size());
    if (text.empty() && in.U8() < 0x80) value.octets = octets.get();
  } else {
    const uint8_t small = in.U8();
    value.intValue = small < 0xC0 ? static_cast<int32_t>(small % 8) : static_cast<int32_t>(in.U32());
  }

  const uint32_t result = SubServiceSetData(type, &instance, &value);
  if (result > mvx::kSetStopped) mvxfuzz::Fail("an answer outside the four results");
  world.Settle();
  mvxfuzz::CheckStore();
  sim::EventLogClear();
  return 0;
}
