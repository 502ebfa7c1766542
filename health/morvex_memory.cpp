// Memory modules: entry 8 of the ROM's system information table, or the
// family reader of the system board (EBDA memory bitmaps, memory controller
// status bytes).
#include "health/morvex_memory.h"

#include <cstring>

#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "health/nvram.h"
#include "mvxmgmt/common/heapmem.h"
#include "platform/heap.h"
#include "platform/raii.h"

namespace mvx {

MemModuleRecord* gMemoryMod[kMemoryModTableRoom] = {};
MVX_LOAD_STATE(gMemoryMod);

const uint16_t decodeSimmBitmap[kSimmCodes] = {0,   1,   2,   4,    8,    16,   32,   64,
                                               128, 256, 512, 1024, 2048, 4096, 8192, 16384};

namespace {

constexpr uint32_t kKBPerMB = 1024;

// Entry 8: a row count, then rows of four bytes (slot and index nibbles,
// size in MB, speed in ns, flags).
constexpr uint32_t kEntry8Room = 80;
constexpr uint32_t kEntry8Rows = 16;
constexpr uint32_t kEntry8RowSize = 4;
constexpr uint8_t kEntry8ListedFlags = 0x0F;
// mvxSystemInfo bytes 6-7: memory on the processor board in MB.
constexpr uint32_t kProcessorBoardMemory = kSysInfoCacheMemoryAt + 6;

// Memory controller status nibbles.
constexpr uint32_t kStatusSpeedNs[4] = {100, 80, 0, 0};
constexpr uint8_t kStatusDouble = 2;
constexpr uint32_t kSingleSizeMB[4] = {2, 8, 0, 0};  // codes 0, 1, 3 (2 is a double module)
constexpr uint32_t kDoubleSizeMB[4] = {8, 32, 128, 0};
constexpr uint8_t kControlEnable = 0x01;

// Brontis: the first status byte tells which of the three memory boards are
// enabled, and whether a byte follows that is not a module's.
constexpr uint8_t kBrontisExtraByteMask = 0xC0;
constexpr uint8_t kBrontisExtraByte = 0x80;
struct BrontisBoard {
  uint8_t mask;
  uint8_t enabled;
  uint32_t slot;
  uint32_t modules;
};
constexpr BrontisBoard kBrontisFirst = {0x03, 0x00, 8, 4};
constexpr BrontisBoard kBrontisSecond = {0x0C, 0x04, 11, 6};
constexpr BrontisBoard kBrontisThird = {0x30, 0x10, 15, 6};
constexpr uint8_t kBrontisThirdSkip = 0x20;  // a byte to drop instead of the third board

// The single-board families.
constexpr uint32_t kAlvaraBoardSlot = 9;
constexpr uint32_t kAlvaraBoardModules = 6;

// EBDA bitmap readers.
constexpr uint32_t kBitmapModules = 4;
constexpr uint8_t kPentiumNoModules = 0x0F;
constexpr uint32_t kPentiumFastNs = 80;
constexpr uint32_t kPentiumSlowNs = 60;
constexpr uint32_t kSimmFieldMB[4] = {0, 1, 4, 2};
constexpr uint32_t kSimmMostModules = 8;  // 2 x 8 two-bit fields fill the 32-bit bitmap
constexpr uint32_t kAlvaraMModules = 8;

// Brontis XL banks.
constexpr uint16_t kFourBankBoard = 0xFA1D;
constexpr uint32_t kBrontisXLStatusBytes = 6;
constexpr uint8_t kBankWide = 0x02;
constexpr uint32_t kModulesPerBank = 4;
constexpr uint32_t kBrontisXLSlot9 = 9;
constexpr uint32_t kBrontisXLSlot13 = 13;

MemModuleRecord MakeModule(uint32_t slot, uint32_t index, uint32_t sizeKB, uint32_t type,
                           uint32_t speed) {
  return MemModuleRecord{slot, index, sizeKB, type, speed};
}

// Stores a record after those already in gMemoryMod, never past the last
// entry before the end mark.
Status AppendModule(const MemModuleRecord& record) {
  uint32_t n = 0;
  while (n < kMemoryModTableRoom && gMemoryMod[n] != nullptr) ++n;
  if (n + 1 >= kMemoryModTableRoom) return kOk;
  MemModuleRecord* block = nullptr;
  const Status allocated = AllocateHeapMemory(sizeof(MemModuleRecord), &block);
  if (allocated != kOk) return allocated;
  std::memcpy(block, &record, sizeof record);
  gMemoryMod[n] = block;
  return kOk;
}

// A 32-bit bitmap of the extended BIOS data area; 0 when it cannot be read.
uint32_t EbdaBitmap(uint32_t offset) {
  uint16_t segment = 0;
  if (ReadPhysicalMemory(kBdaEbdaSegment, &segment, sizeof segment) != kOk) return 0;
  uint8_t bytes[4] = {};
  if (ReadPhysicalMemory(uint32_t{segment} * 16 + offset, bytes, sizeof bytes) != kOk) return 0;
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

// MB of one byte of a bitmap: the sum of its two nibbles' codes.
uint32_t ByteSizeMB(uint32_t bitmap, uint32_t byte) {
  const uint32_t b = (bitmap >> (8 * byte)) & 0xFF;
  return uint32_t{decodeSimmBitmap[b & 0x0F]} + decodeSimmBitmap[b >> 4];
}

void EnableMemoryStatus() {
  _ntoutp(kPortMemoryControl, _ntinp(kPortMemoryControl) | kControlEnable);
}

// Reads and drops one status byte.
void SkipStatusByte() { _ntinp(kPortMemoryStatus); }

bool AnyBoard(uint16_t product) {
  for (uint32_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s)
    if (BoardProduct(*eisaSlotTable[s]) == product) return true;
  return false;
}

// The family reader of each system board product.
struct FamilyRow {
  uint16_t product;
  Status (*reader)();
};
constexpr Status (*kBrontis)() = &GetBrontisMemoryModules;
constexpr Status (*kAlvaraL)() = &GetAlvaraLMemoryModules;
constexpr Status (*kAlvaraM)() = &GetAlvaraMMemoryModules;
constexpr Status (*kCendral)() = &GetCendralMemoryModules;
constexpr Status (*kAlvara486)() = &GetAlvara486MemoryModules;
constexpr Status (*kAlvaraMPentium)() = [] { return GetAlvaraMPentiumMemoryModules(0); };
constexpr Status (*kAlvaraMSimm)() = [] { return GetAlvaraMSimmInfo(0, 4, SimmOrder::FromLowEnd); };
constexpr Status (*kBrontisXL9)() = [] {
  return GetBrontisXLMemoryModules(GetPhysicalSlotNumber(kBrontisXLSlot9));
};
constexpr Status (*kBrontisXL13)() = [] {
  return GetBrontisXLMemoryModules(GetPhysicalSlotNumber(kBrontisXLSlot13));
};
constexpr FamilyRow kFamilies[] = {
    {0x0101, kBrontis},        {0x0109, kBrontis},        {0x0401, kAlvaraL},
    {0x0501, kAlvaraM},        {0x0509, kAlvaraM},        {0x0511, kAlvaraM},
    {0x0519, kAlvaraM},        {0x0601, kCendral},        {0x0609, kCendral},
    {0x0619, kCendral},        {0x0621, kCendral},        {0x0629, kCendral},
    {0x0639, kCendral},        {0x0641, kCendral},        {0x0611, kAlvaraMPentium},
    {0x0631, kAlvaraMPentium}, {0x0671, kAlvaraMPentium}, {0x1001, kAlvaraMSimm},
    {0x1009, kAlvaraMSimm},    {0x1401, kAlvaraMSimm},    {0x1409, kAlvaraMSimm},
    {0x1201, kAlvara486},      {0x1301, kAlvara486},      {0x1501, kBrontisXL9},
    {0x1509, kBrontisXL13},    {0x1519, kBrontisXL13},    {0x1589, kBrontisXL13},
    {0x1599, kBrontisXL13},
};

}  // namespace

namespace memmodule {

// One status byte describes two modules (low nibble, then high nibble), or
// one double module whose size code is the high nibble.
Status GetMemoryModule(uint32_t slot, uint32_t count) {
  const uint32_t physical = GetPhysicalSlotNumber(slot);
  uint32_t status = 0;
  for (uint32_t m = 0; m < count;) {
    if (m % 2 == 0) status = _ntinp(kPortMemoryStatus);
    const uint32_t nibble = status & 0x0F;
    const uint32_t speed = kStatusSpeedNs[(nibble >> 2) & 0x03];
    const bool isDouble = (nibble & 0x03) == kStatusDouble;
    status >>= 4;
    const uint32_t sizeMB = isDouble ? kDoubleSizeMB[status & 0x03] : kSingleSizeMB[nibble & 0x03];
    const Status stored = AppendModule(
        MakeModule(physical, m, sizeMB * kKBPerMB, isDouble ? kModuleDouble : kModuleSingle, speed));
    if (stored != kOk) return stored;
    m += isDouble ? 2 : 1;
  }
  return kOk;
}

}  // namespace memmodule

Status GetBrontisMemoryModules() {
  EnableMemoryStatus();
  const uint8_t enabled = _ntinp(kPortMemoryStatus);
  if ((enabled & kBrontisExtraByteMask) == kBrontisExtraByte) SkipStatusByte();
  const auto read = [&](const BrontisBoard& board) {
    return (enabled & board.mask) != board.enabled ||
           memmodule::GetMemoryModule(board.slot, board.modules) == kOk;
  };
  if (!read(kBrontisFirst) || !read(kBrontisSecond) || !read(kBrontisThird)) return kFailed;
  if ((enabled & kBrontisThird.mask) == kBrontisThirdSkip) SkipStatusByte();
  return kOk;
}

Status GetAlvara486MemoryModules() {
  EnableMemoryStatus();
  return memmodule::GetMemoryModule(kAlvaraBoardSlot, kAlvaraBoardModules);
}

Status GetAlvaraLMemoryModules() {
  EnableMemoryStatus();
  SkipStatusByte();
  return memmodule::GetMemoryModule(kAlvaraBoardSlot, kAlvaraBoardModules);
}

Status GetCendralMemoryModules() {
  const uint32_t bitmap = EbdaBitmap(kEbdaSimmBitmap);
  for (uint32_t i = 0; i < kBitmapModules; ++i) {
    const Status stored =
        AppendModule(MakeModule(0, i + 1, ByteSizeMB(bitmap, i) * kKBPerMB, kModuleSimm, 0));
    if (stored != kOk) return stored;
  }
  return kOk;
}

Status GetAlvaraMPentiumMemoryModules(uint32_t slot) {
  const uint32_t bitmap = EbdaBitmap(kEbdaPentiumBitmap);
  if ((bitmap & 0x0F) == kPentiumNoModules) return kOk;
  const uint32_t sizeMB = decodeSimmBitmap[bitmap & 0x0F];
  for (uint32_t i = 0; i < kBitmapModules; ++i) {
    const bool fast = ((bitmap >> (i + 4)) & 1) != 0;
    const uint32_t speed = sizeMB == 0 ? 0 : fast ? kPentiumFastNs : kPentiumSlowNs;
    const Status stored = AppendModule(MakeModule(slot, i + 1, sizeMB * kKBPerMB, kModuleSimm, speed));
    if (stored != kOk) return stored;
  }
  return kOk;
}

// 2 x count two-bit fields; module k is the sum of fields 2k-2 and 2k-1.
// More modules than the bitmap has fields for are not read.
Status GetAlvaraMSimmInfo(uint32_t slot, uint32_t count, SimmOrder order) {
  if (count > kSimmMostModules) count = kSimmMostModules;
  const uint32_t bitmap = EbdaBitmap(kEbdaSimmBitmap);
  const auto field = [&](uint32_t i) {
    const uint32_t bit = order == SimmOrder::FromLowEnd ? 2 * i : 4 * count - 2 * i - 2;
    return kSimmFieldMB[(bitmap >> bit) & 0x03];
  };
  for (uint32_t k = 1; k <= count; ++k) {
    const uint32_t sizeMB = field(2 * k - 2) + field(2 * k - 1);
    const Status stored = AppendModule(MakeModule(slot, k, sizeMB * kKBPerMB, kModuleSimm, 0));
    if (stored != kOk) return stored;
  }
  return kOk;
}

Status GetAlvaraMMemoryModules() {
  const uint8_t slot = GetPhysicalSlotNumber(kAlvaraBoardSlot);
  for (uint32_t s = 0; s < kEisaTableRoom && eisaSlotTable[s] != nullptr; ++s) {
    const SlotRecord& record = *eisaSlotTable[s];
    if (record.slotNumber == slot && BoardProduct(record) != 0)
      return GetAlvaraMSimmInfo(slot, kAlvaraMModules, SimmOrder::FromHighEnd);
  }
  return kOk;
}

Status GetBrontisXLMemoryModules(uint32_t slot) {
  const uint32_t banks = AnyBoard(kFourBankBoard) ? 4 : 2;
  uint32_t bitmap = EbdaBitmap(kEbdaSimmBitmap);

  EnableMemoryStatus();
  uint8_t status[kBrontisXLStatusBytes] = {};
  for (uint8_t& b : status) b = _ntinp(kPortMemoryStatus);
  // A bank pair whose status says it is not wide has its second nibble
  // code one byte up: bits 4-11 move to 8-15, and 20-27 to 24-31.
  if ((status[1] & kBankWide) == 0)
    bitmap = (bitmap & 0xFFFF000Fu) | (((bitmap >> 4) & 0xFF) << 8);
  if ((status[5] & kBankWide) == 0)
    bitmap = (bitmap & 0x000FFFFFu) | (((bitmap >> 20) & 0xFF) << 24);

  for (uint32_t bank = 0; bank < banks; ++bank) {
    const uint32_t moduleMB = ByteSizeMB(bitmap, bank) / kModulesPerBank;
    const uint32_t board = bank < 2 ? 0 : slot;
    const uint32_t first = bank % 2 == 0 ? 1 : 1 + kModulesPerBank;
    for (uint32_t i = 0; i < kModulesPerBank; ++i) {
      const Status stored =
          AppendModule(MakeModule(board, first + i, moduleMB * kKBPerMB, kModuleSimm, 0));
      if (stored != kOk) return stored;
    }
  }
  return kOk;
}

Status GetMorvexMemoryModuleInfo() {
  uint8_t* block = nullptr;
  const Status allocated = AllocateHeapMemory(kEntry8Room, &block);
  const plat::UniqueHeap<uint8_t> entry(block);
  if (allocated != kOk) return allocated;
  std::memset(entry.get(), 0, kEntry8Room);
  uint32_t length = kEntry8Room;
  if (ReturnMorvexSystemInfo(kSysInfoMemModules, entry.get(), &length) != kOk) return kFailed;

  const uint32_t processorSlot = gCpu_tbl[0] != nullptr ? gCpu_tbl[0]->cpuSlot & 0xFF : 0;
  uint32_t nextProcessorIndex = 0;

  // Rows are read only as far as the entry's data goes.
  const uint32_t held = length < kEntry8Room ? length : kEntry8Room;
  uint32_t rows = held == 0 ? 0 : (held - 1) / kEntry8RowSize;
  if (rows > kEntry8Rows) rows = kEntry8Rows;
  if (rows > entry.get()[0]) rows = entry.get()[0];

  for (uint32_t i = 0; i < rows; ++i) {
    const uint8_t* row = entry.get() + 1 + kEntry8RowSize * i;
    const uint32_t slot = row[0] >> 4;
    const uint32_t index = row[0] & 0x0F;
    const uint32_t type = (row[3] & kEntry8ListedFlags) != 0 ? kModuleListed : kModuleSimm;
    const Status stored = AppendModule(MakeModule(slot, index, row[1] * kKBPerMB, type, row[2]));
    if (stored != kOk) return stored;
    if (slot == processorSlot && index == nextProcessorIndex) ++nextProcessorIndex;
  }

  const uint32_t boardMB =
      mvxSystemInfo[kProcessorBoardMemory] | (uint32_t{mvxSystemInfo[kProcessorBoardMemory + 1]} << 8);
  if (boardMB != 0) {
    const Status stored = AppendModule(
        MakeModule(processorSlot, nextProcessorIndex, boardMB * kKBPerMB, kModuleProcessorBoard, 0));
    if (stored != kOk) return stored;
  }
  return kOk;
}

Status ReadMemoryModuleInfo(uint32_t isEisa) {
  // A collection that stopped early may have left records behind.
  for (MemModuleRecord*& record : gMemoryMod) {
    if (record != nullptr) plat::HeapRelease(record);
    record = nullptr;
  }

  const Status fromRom = GetMorvexMemoryModuleInfo();
  if (fromRom != kFailed) return fromRom;
  if (isEisa != 1) return kOk;
  if (eisaSlotTable[0] == nullptr) return kFailed;

  const uint16_t product = SystemBoardProduct();
  for (const FamilyRow& family : kFamilies)
    if (family.product == product) {
      family.reader();
      break;
    }
  return kOk;
}

}  // namespace mvx
