// Inventory collection: the readers in their fixed order, then the writing of
// every record they gathered into the management registry store.
#include "health/base.h"

#include <cstddef>
#include <cstdint>

#include "health/agent_state.h"
#include "health/boardrev.h"
#include "health/inventory_state.h"
#include "health/isainfo.h"
#include "health/loadstate.h"
#include "health/morvex.h"
#include "health/morvex_board.h"
#include "health/morvex_cache.h"
#include "health/morvex_memory.h"
#include "health/names.h"
#include "health/nvram.h"
#include "health/records/mibstats.h"
#include "health/support_flags.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"

namespace mvx {

uint8_t isMorvexMachine = 0;
MVX_LOAD_STATE(isMorvexMachine);
char* configFileName = nullptr;
MVX_LOAD_STATE(configFileName);
uint8_t gConditionStdEq = 0;
MVX_LOAD_STATE(gConditionStdEq);

namespace {

// The keys the collection makes sure of before any reader runs, in order.
constexpr KeyRow kInventoryKeys[] = {
    kRowSystem,  kRowSecurity, kRowSystemBoard, kRowMemModule, kRowBoard,   kRowBoardRev,
    kRowCpu,     kRowFpu,      kRowMemory,      kRowCmos,      kRowEisaSlot, kRowEisaFunction,
    kRowSysRom,  kRowOptRom,   kRowKeyboard,    kRowVideo,     kRowSerial,  kRowParallel,
    kRowFloppy,  kRowFixedDisk, kRowCache,
};

Status CreateInventoryKeys() {
  for (const KeyRow row : kInventoryKeys) {
    const Status status = Create_keyval(hkey_base, KeyPath(row), nullptr, 0, nullptr, 0);
    if (status != kOk) return status;
  }
  return kOk;
}

// configFileName from the value "MVXBSSA". A missing key or value leaves it
// empty. The copy has a byte more than the value, so that a value stored
// without its terminating NUL still ends inside the block.
void ReadNamesFileSetting() {
  if (configFileName != nullptr) {
    plat::HeapRelease(configFileName);
    configFileName = nullptr;
  }
  plat::UniqueKey key;
  if (plat::RegistryOpenKey(plat::RegistryLocalMachine(), kKeyHlthConfig, plat::RegAccess::Read,
                            key.put()) != plat::kErrorSuccess)
    return;
  uint32_t size = 0;
  if (plat::RegistryQueryValue(key.get(), kValueNamesFile, nullptr, nullptr, &size) !=
          plat::kErrorSuccess ||
      size == UINT32_MAX)
    return;

  char* block = nullptr;
  if (AllocateHeapMemory(size + 1, &block) != kOk) return;
  plat::UniqueHeap<char> copy(block);
  uint32_t read = size;
  if (plat::RegistryQueryValue(key.get(), kValueNamesFile, nullptr,
                               reinterpret_cast<uint8_t*>(copy.get()), &read) != plat::kErrorSuccess ||
      read > size)
    return;
  copy.get()[read] = '\0';
  configFileName = copy.release();
}

// The EISA slots and functions with their names; their records are written
// here too. A failed slot or function collection stops the inventory.
// *namesRead tells whether both readers of the names file succeeded.
Status CollectEisa(bool* namesRead) {
  ReadEisaSlotMap(1);
  FixMorvexEisaSlotMap();
  Status status = ReadEisaSlotInformation(0);
  if (status != kOk) return status;
  status = ReadEisaFunctionInformation();
  if (status != kOk) return status;
  FixEisaCfgVersion();
  ReadEisaBoardNamesFromVirtualSlot();
  *namesRead = ReadEisaCompanyNames() == kOk && ReadEisaBoardNames() == kOk;
  initEisa();
  return kOk;
}

void WriteMibStats(KeyRow row, uint8_t condition) {
  const MibStatsRecord record{condition, 0};
  Create_keyval(hkey_base, KeyPath(row), kValueMibStats, plat::kRegBinary, &record, sizeof record);
}

// A single record: written when present, freed after a successful write.
template <class T>
Status WriteRecord(T*& record, KeyRow row) {
  if (record == nullptr) return kOk;
  const Status status =
      Create_keyval(hkey_base, KeyPath(row), AgentValueName(row), plat::kRegBinary, record, sizeof(T));
  if (status != kOk) return status;
  plat::HeapRelease(record);
  record = nullptr;
  return kOk;
}

// A table's entries from the first to the first empty one (or the end of its
// room), entry n as the row's value name and "%03X" of n, each freed after
// its write. When a write fails, the records not yet written move to the
// front, so that the table still holds exactly the records kept in memory
// and still ends at its first empty entry.
template <class T>
Status WriteEntries(T** table, size_t room, KeyRow row) {
  if (room == 0 || table[0] == nullptr) return kOk;
  // One create of the row's key for all its values.
  plat::UniqueKey key;
  const Status created = Create_storekey(hkey_base, KeyPath(row), &key);
  char name[32];
  for (size_t n = 0; n < room && table[n] != nullptr; ++n) {
    Status status = created;
    if (status == kOk) {
      InstanceValueName(AgentValueName(row), static_cast<uint32_t>(n), name, sizeof name);
      status = plat::RegistrySetValue(key.get(), name, plat::kRegBinary,
                                      reinterpret_cast<const uint8_t*>(table[n]), sizeof(T));
    }
    if (status != kOk) {
      size_t to = 0;
      size_t from = n;
      while (from < room && table[from] != nullptr) table[to++] = table[from++];
      while (to < from) table[to++] = nullptr;
      return status;
    }
    plat::HeapRelease(table[n]);
    table[n] = nullptr;
  }
  return kOk;
}

template <class T, size_t N>
Status WriteTable(T* (&table)[N], KeyRow row) {
  return WriteEntries(table, N, row);
}

// A heap array of record pointers: its records, then the array itself.
template <class T>
Status WriteHeapTable(T**& table, KeyRow row) {
  if (table == nullptr) return kOk;
  const Status status = WriteEntries(table, SIZE_MAX, row);
  if (status != kOk) return status;
  plat::HeapRelease(table);
  table = nullptr;
  return kOk;
}

}  // namespace

Status init_base_info() {
  // The agent runs only on the vendor's machines.
  isMorvexMachine = MorvexMachine();
  if (isMorvexMachine == 0) {
    MvxMgmtReportError(evt::kNotVendorMachine, nullptr, 0);
    return kFailed;
  }

  Status status = CreateInventoryKeys();
  if (status != kOk) return status;

  ReadNamesFileSetting();

  ReadIsaCmos();

  bool namesRead = false;
  if (isEisa.load() != 0) {
    status = CollectEisa(&namesRead);
    if (status != kOk) return status;
  }

  // Standard equipment and processors, each stopping the collection when
  // it fails; the processor order fix-up cannot fail.
  if ((status = ReadMemoryInfo(isEisa.load())) != kOk) return status;
  if ((status = ReadRomInfo()) != kOk) return status;
  if ((status = ReadKeyboardInfo()) != kOk) return status;
  if ((status = ReadVideoInfo()) != kOk) return status;
  if ((status = ReadFloppyDiskInfo()) != kOk) return status;
  if ((status = ReadFixedDiskInfo()) != kOk) return status;
  if ((status = ReadProcessorInfo()) != kOk) return status;
  ReadBrontisCpus();
  if ((status = ReadCoprocessorInfo()) != kOk) return status;
  if ((status = ReadSerialPortInfo()) != kOk) return status;
  if ((status = ReadParallelPortInfo()) != kOk) return status;

  // Vendor facts: the system board records and the board revisions stop
  // the collection when they fail; the others leave their records empty or
  // partly filled.
  if ((status = ReadMorvexSystemBoard(isEisa.load())) != kOk) return status;
  if ((status = ReadMorvexSecurityFeatures()) != kOk) return status;
  ReadMorvexAssetMgmt();
  if (namesRead || isEisa.load() == 0) ReadMorvexSystemNames(isEisa.load());
  SlotReadMorvexEisaSystemName();
  ReadMorvexProcessorStatus();
  ReadMorvexCacheInfo();
  ReadMemoryModuleInfo(isEisa.load());
  if ((status = ReadMorvexBoardRevisions(1)) != kOk) return status;

  ReadStandardEquipmentCondition();

  WriteMibStats(kRowStdEquip, gConditionStdEq);
  WriteMibStats(kRowSystem, kConditionOther);

  return initBaseRegistry();
}

Status initBaseRegistry() {
  Status status = kOk;
  if ((status = WriteRecord(gSecurity, kRowSecurity)) != kOk) return status;
  if ((status = WriteRecord(gSystemBoard, kRowSystemBoard)) != kOk) return status;
  if ((status = WriteTable(gMemoryMod, kRowMemModule)) != kOk) return status;
  if ((status = WriteRecord(gSysBrdRev, kRowBoard)) != kOk) return status;
  if ((status = WriteHeapTable(gBrdRev, kRowBoardRev)) != kOk) return status;
  if ((status = WriteTable(gCpu_tbl, kRowCpu)) != kOk) return status;
  if ((status = WriteTable(gFpu_tbl, kRowFpu)) != kOk) return status;
  if ((status = WriteTable(gCache_tbl, kRowCache)) != kOk) return status;
  if ((status = WriteRecord(gSys_mem, kRowMemory)) != kOk) return status;
  // The CMOS image is a static array: always written, never freed.
  status = Create_keyval(hkey_base, KeyPath(kRowCmos), AgentValueName(kRowCmos), plat::kRegBinary,
                         attrIsaCmosRaw, sizeof attrIsaCmosRaw);
  if (status != kOk) return status;
  if ((status = WriteRecord(gRom, kRowSysRom)) != kOk) return status;
  if ((status = WriteRecord(gKeyboard, kRowKeyboard)) != kOk) return status;
  if ((status = WriteRecord(gVideo, kRowVideo)) != kOk) return status;
  if ((status = WriteTable(gSerial_tbl, kRowSerial)) != kOk) return status;
  if ((status = WriteTable(gParallel_tbl, kRowParallel)) != kOk) return status;
  if ((status = WriteTable(gFloppy_tbl, kRowFloppy)) != kOk) return status;
  return WriteTable(gFixed_tbl, kRowFixedDisk);
}

}  // namespace mvx
