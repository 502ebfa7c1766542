// The names file readers on arbitrary file contents: company, board and
// machine names into slot records and the system board record.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "health/names.h"
#include "health/nvram.h"
#include "health/records/eisa.h"
#include "health/records/sysboard.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/system_control.h"
#include "platform/sim/world.h"

namespace {

constexpr char kPath[] = "C:\\MVX\\NAMES.TXT";

struct SlotEntry {
  const char* id;
  uint8_t nameSource;
  uint8_t slotNumber;
};

// The system board, boards named by no one, by their company and by the
// virtual slot, and an empty slot.
constexpr SlotEntry kSlots[] = {
    {"MVX1501", 3, 0}, {"ABC1234", 0, 1}, {"QRS0401", 1, 3}, {"XYZ0001", 2, 4}, {"", 3, 2},
};

// The search stops at N, so an array without a NUL is reported instead of being read past its end.
template <size_t N>
void Terminated(const std::array<char, N>& text, const char* what) {
  if (std::memchr(text.data(), 0, N) == nullptr) mvxfuzz::Fail(std::string(what) + " without its NUL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::ScopedWorld world;
  mvx::LoadState::ResetAll();
  sim::FileAdd(kPath, std::vector<uint8_t>(data, data + size));
  // The agent's global points into this local string, which therefore has to stay alive and
  // unmoved until the readers are done.
  std::string path = kPath;
  mvx::configFileName = path.data();

  mvx::SystemBoardRecord board{};
  std::snprintf(board.systemName.data(), board.systemName.size(), "%s", "Morvex Personal Computer");
  mvx::gSystemBoard = &board;
  // Sized once and never grown, because eisaSlotTable keeps raw pointers to the elements. The
  // table index is not the slot number: the entry at index 2 carries slot 3, and the one at index
  // 4 carries slot 2.
  std::vector<mvx::SlotRecord> slots(std::size(kSlots));
  for (size_t i = 0; i < slots.size(); ++i) {
    std::snprintf(slots[i].boardId.data(), slots[i].boardId.size(), "%s", kSlots[i].id);
    std::snprintf(slots[i].boardName.data(), slots[i].boardName.size(), "%s",
                  mvx::txtGenericEisaBoardName);
    slots[i].nameSource = kSlots[i].nameSource;
    slots[i].slotNumber = kSlots[i].slotNumber;
    mvx::eisaSlotTable[i] = &slots[i];
  }

  mvx::ReadEisaCompanyNames();
  mvx::ReadEisaBoardNames();
  // Both argument values run on the same records, so the second call meets whatever names the
  // first one left.
  mvx::ReadMorvexSystemNames(1);
  mvx::ReadMorvexSystemNames(0);
  mvx::FileReadMorvexEisaSystemName("MVX1501", "MVX0401");
  mvx::FileReadMorvexIsaSystemName();
  mvx::FileReadMorvexSystemName();
  mvx::SlotReadMorvexEisaSystemName();

  for (const mvx::SlotRecord& s : slots) Terminated(s.boardName, "board name");
  Terminated(board.systemName, "system name");
  if (sim::OpenHandles().files != 0) mvxfuzz::Fail("the names file was left open");
  // The slots vector and the path string are still alive here, so expecting zero relies on this
  // count leaving out the target's own C++ allocations.
  if (sim::HeapLiveBlocks() != 0) mvxfuzz::Fail("heap blocks left by the readers");

  // The globals still point at board, slots and path, so they are put back before those locals are
  // destroyed.
  mvx::LoadState::ResetAll();
  return 0;
}
