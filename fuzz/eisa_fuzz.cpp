// The EISA configuration walk and collection on arbitrary configuration
// data: the slot map, the slot, function and memory tables, the Slot and
// Function records and the lookups other readers make. A second walk of the
// same bytes, written from the configuration data's layout, gives the slot
// and function entries that the lookups and the collected records must
// carry.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "health/agent_state.h"
#include "health/hutils.h"
#include "health/loadstate.h"
#include "health/nvram.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"

namespace {

// The configuration data as its layout describes it: a 32-byte header, then
// one 12-byte entry per logical slot, slot 0 first, each followed by its
// 320-byte function entries when its return code is 0.
class Layout {
 public:
  static constexpr size_t kHeader = 32, kSlot = 12, kFunction = 320;

  Layout(const uint8_t* data, size_t size) : data_(data), size_(size) {
    size_t at = kHeader;
    while (slots_.size() < 256 && at + kSlot <= size) {
      slots_.push_back(at);
      at += kSlot;
      if (data[at - kSlot] == 0) at += kFunction * data[at - kSlot + 6];
    }
  }
  // Where logical slot `n`'s entry starts, when it lies wholly inside.
  std::optional<size_t> Slot(uint32_t n) const {
    if (n >= slots_.size()) return std::nullopt;
    return slots_[n];
  }
  // Where function `f` of logical slot `n` starts, when the slot is
  // configured, has that function and it lies wholly inside.
  std::optional<size_t> Function(uint32_t n, uint32_t f) const {
    const auto slot = Slot(n);
    if (!slot || data_[*slot] != 0 || f >= data_[*slot + 6]) return std::nullopt;
    const size_t at = *slot + kSlot + kFunction * f;
    if (at + kFunction > size_) return std::nullopt;
    return at;
  }
  const uint8_t* At(size_t offset) const { return data_ + offset; }

 private:
  const uint8_t* data_;
  size_t size_;
  std::vector<size_t> slots_;
};

// A compressed identifier: three letters of five bits (1 = 'A') over bytes 0
// and 1, most significant first, then four hexadecimal digits from bytes 2
// and 3.
std::string IdText(const uint8_t* id) {
  const unsigned letters = (unsigned{id[0]} << 8) | id[1];
  std::string out;
  for (int shift : {10, 5, 0}) out += static_cast<char>('@' + ((letters >> shift) & 0x1F));
  static const char kHex[] = "0123456789ABCDEF";
  for (uint8_t b : {id[2], id[3]}) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

// The logical slot a collected record of physical slot `physical` shows.
uint32_t LogicalOf(uint32_t physical) {
  return physical < 16 ? mvx::eisaSlotMap[physical].logicalSlot : physical;
}

void CheckAgainstLayout(const Layout& layout) {
  for (uint32_t i = 0; i < mvx::kEisaTableRoom && mvx::eisaSlotTable[i] != nullptr; ++i) {
    const mvx::SlotRecord& r = *mvx::eisaSlotTable[i];
    const auto slot = layout.Slot(LogicalOf(r.slotNumber));
    if (!slot || *layout.At(*slot) != 0) continue;  // empty or not configured
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    if (std::memcmp(bytes + 1, layout.At(*slot), Layout::kSlot) != 0)
      mvxfuzz::Fail("slot record " + std::to_string(r.slotNumber) + " is not its slot entry");
    if (std::string(r.boardId.data()) != IdText(layout.At(*slot + 8)))
      mvxfuzz::Fail("slot record " + std::to_string(r.slotNumber) + ": board " + r.boardId.data() + " for " +
                    IdText(layout.At(*slot + 8)));
  }
  for (uint32_t i = 0; i < mvx::kEisaTableRoom && mvx::eisaFunctionTable[i] != nullptr; ++i) {
    const mvx::EisaFunction& f = *mvx::eisaFunctionTable[i];
    const auto at = layout.Function(LogicalOf(f.slotNumber), f.functionNumber);
    if (!at) mvxfuzz::Fail("a function record with no function entry");
    if (std::memcmp(f.functionInfo, layout.At(*at), Layout::kFunction) != 0)
      mvxfuzz::Fail("function record is not its function entry");
    const char* type = reinterpret_cast<const char*>(layout.At(*at + 35));
    if (std::string(f.typeString) != std::string(type, strnlen(type, 80)))
      mvxfuzz::Fail("function type string is not its entry's");
  }
  // The lookups of slots from 16 on take the logical slot as given.
  uint8_t info[mvx::kEisaFunctionInfoSize];
  for (uint32_t n = 16; n < 24; ++n) {
    uint8_t kind = 0;
    const uint16_t code = mvx::ReadSlotInfo(n, info, &kind);
    const auto slot = layout.Slot(n);
    const uint16_t expected = mvx::eisaBufPtr == nullptr ? 1 : !slot ? 0x80 : *layout.At(*slot) != 0 ? 0x83 : 0;
    if (code != expected) mvxfuzz::Fail("slot " + std::to_string(n) + " looked up with " + std::to_string(code));
    if (code == 0 && std::memcmp(info, layout.At(*slot), Layout::kSlot) != 0)
      mvxfuzz::Fail("slot " + std::to_string(n) + " looked up with other bytes");
    for (uint32_t function = 0; function < 3; ++function) {
      const auto at = layout.Function(n, function);
      if (!at) continue;
      if (mvx::ReadFunctionInfo(n, function, info) != 0 || std::memcmp(info, layout.At(*at), Layout::kFunction) != 0)
        mvxfuzz::Fail("function " + std::to_string(function) + " of slot " + std::to_string(n) + " looked up wrong");
    }
  }
}

void CheckTables() {
  for (uint32_t i = 0; i < mvx::kEisaTableRoom && mvx::eisaSlotTable[i] != nullptr; ++i) {
    const mvx::SlotRecord& r = *mvx::eisaSlotTable[i];
    if (std::memchr(r.boardName.data(), 0, r.boardName.size()) == nullptr)
      mvxfuzz::Fail("slot record name without its NUL");
  }
  for (uint32_t i = 0; i < mvx::kEisaTableRoom && mvx::eisaFunctionTable[i] != nullptr; ++i) {
    const mvx::EisaFunction& f = *mvx::eisaFunctionTable[i];
    if (std::memchr(f.typeString, 0, sizeof f.typeString) == nullptr)
      mvxfuzz::Fail("function type string without its NUL");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::ScopedWorld world;
  mvx::LoadState::ResetAll();
  plat::UniqueKey system;
  if (plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM", plat::RegVolatility::NonVolatile,
                              plat::RegAccess::All, system.put()) != plat::kErrorSuccess)
    mvxfuzz::Fail("no SYSTEM key");
  mvx::hkey_base = system.get();

  // Exactly the input's bytes, in a block of their own, so that a read past
  // the end is caught.
  std::vector<uint8_t> buffer(data, data + size);
  mvx::eisaBufPtr = size != 0 ? buffer.data() : nullptr;
  mvx::eisaBufSize = static_cast<uint32_t>(size);

  mvx::ReadEisaSlotMap(1);
  mvx::FixMorvexEisaSlotMap();
  if (mvx::ReadEisaSlotInformation(1) == 0 && mvx::ReadEisaFunctionInformation() == 0) {
    CheckAgainstLayout(Layout(data, size));
    mvx::FixEisaCfgVersion();
    mvx::ReadEisaBoardNamesFromVirtualSlot();
    CheckTables();
    mvx::initEisa();
    mvxfuzz::CheckStore();
  }

  uint8_t slotInfo[mvx::kEisaSlotInfoSize];
  uint8_t functionInfo[mvx::kEisaFunctionInfoSize];
  for (uint32_t slot = 0; slot < 20; ++slot) {
    uint8_t kind = 0;
    mvx::ReadSlotInfo(slot, slotInfo, &kind);
    for (uint32_t function = 0; function < 4; ++function)
      mvx::ReadFunctionInfo(slot, function, functionInfo);
    mvx::GetPhysicalSlotNumber(slot);
  }
  mvx::SystemBoardProduct();
  for (uint32_t i = 0; i < mvx::kEisaTableRoom && mvx::eisaFunctionTable[i] != nullptr; ++i) {
    for (uint32_t room : {1u, 2u, 8u, 81u}) {
      std::vector<char> out(room);
      mvx::ParseEisaTypeString(mvx::eisaFunctionTable[i]->typeString, "CPU", 1, out.data(), room);
      mvx::ParseEisaTypeString(mvx::eisaFunctionTable[i]->typeString, "SPE=", 0, out.data(), room);
      if (std::memchr(out.data(), 0, room) == nullptr) mvxfuzz::Fail("type string piece without its NUL");
    }
  }

  // Without a buffer the tables are emptied and their blocks released.
  mvx::eisaBufPtr = nullptr;
  mvx::eisaBufSize = 0;
  mvx::ReadEisaSlotInformation(1);
  mvx::ReadEisaFunctionInformation();
  if (mvx::eisaSlotTable[0] != nullptr || mvx::eisaFunctionTable[0] != nullptr)
    mvxfuzz::Fail("records left after the tables were emptied");
  // The memory table's block, emptied but kept until the next collection.
  if (mvx::eisaMemoryTable != nullptr && mvx::eisaMemoryTable[0] != nullptr)
    mvxfuzz::Fail("memory entries left after the tables were emptied");
  mvx::ReleaseEisaTables();
  if (sim::HeapLiveBlocks() != 0) mvxfuzz::Fail("heap blocks left after the tables were emptied");
  mvx::hkey_base = nullptr;
  mvx::LoadState::ResetAll();
  return 0;
}
