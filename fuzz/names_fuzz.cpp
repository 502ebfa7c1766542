// The names file readers on arbitrary file contents: company, board and
// machine names into slot records and the system board record. A file of
// plain statements (names_oracle.h tells which) is also read by a decoder of
// its own, written from the file's description, and the company and board
// names of every slot record must be the ones it gives.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/names_oracle.h"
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
  std::string path = kPath;
  mvx::configFileName = path.data();

  mvx::SystemBoardRecord board{};
  std::snprintf(board.systemName.data(), board.systemName.size(), "%s", "Morvex Personal Computer");
  mvx::gSystemBoard = &board;
  std::vector<mvx::SlotRecord> slots(std::size(kSlots));
  for (size_t i = 0; i < slots.size(); ++i) {
    std::snprintf(slots[i].boardId.data(), slots[i].boardId.size(), "%s", kSlots[i].id);
    std::snprintf(slots[i].boardName.data(), slots[i].boardName.size(), "%s",
                  mvx::txtGenericEisaBoardName);
    slots[i].nameSource = kSlots[i].nameSource;
    slots[i].slotNumber = kSlots[i].slotNumber;
    mvx::eisaSlotTable[i] = &slots[i];
  }

  std::vector<mvxfuzz::NamedSlot> expected;
  for (const SlotEntry& e : kSlots) expected.push_back({e.id, e.nameSource, mvx::txtGenericEisaBoardName});
  const bool plain = mvxfuzz::NamePlainStatements(std::string(data, data + size), &expected);

  mvx::ReadEisaCompanyNames();
  mvx::ReadEisaBoardNames();
  if (plain) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].nameSource != expected[i].nameSource)
        mvxfuzz::Fail(std::string("name source of ") + kSlots[i].id + ": " + std::to_string(slots[i].nameSource) +
                      ", the file's statements give " + std::to_string(expected[i].nameSource));
      if (std::string(slots[i].boardName.data()) != expected[i].name)
        mvxfuzz::Fail(std::string("name of ") + kSlots[i].id + ": \"" + slots[i].boardName.data() +
                      "\", the file's statements give \"" + expected[i].name + "\"");
    }
  }
  mvx::ReadMorvexSystemNames(1);
  mvx::ReadMorvexSystemNames(0);
  mvx::FileReadMorvexEisaSystemName("MVX1501", "MVX0401");
  mvx::FileReadMorvexIsaSystemName();
  mvx::FileReadMorvexSystemName();
  mvx::SlotReadMorvexEisaSystemName();

  for (const mvx::SlotRecord& s : slots) Terminated(s.boardName, "board name");
  Terminated(board.systemName, "system name");
  if (sim::OpenHandles().files != 0) mvxfuzz::Fail("the names file was left open");
  if (sim::HeapLiveBlocks() != 0) mvxfuzz::Fail("heap blocks left by the readers");

  mvx::LoadState::ResetAll();
  return 0;
}
