// The EISA configuration walk and collection on arbitrary configuration
// data: the slot map, the slot, function and memory tables, the Slot and
// Function records and the lookups other readers make.
#include <cstring>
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
