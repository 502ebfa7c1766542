// Inventory collection: the readers in their fixed order, then the writing of
// every record they gathered into the management registry store.
#include "health/base.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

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
#include "mvxmgmt/common/held.h"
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

// The inventory's keys, held open from their creation until their records
// are written: each writer sets its values through the key made for it
// rather than creating that key a second time. A key not created up front
// (the writer run on its own) is created under hkey_base when its first
// record is written, as Create_keyval would.
class InventoryKeys {
 public:
  // Every key of kInventoryKeys, in order; the first failure ends it. A
  // table's key is made anew, empty: its records are numbered from 0 by
  // each start, and an earlier start's records past this start's last
  // would otherwise stay (a module or a slot the machine does not have).
  // A table key the create found already there is deleted, with all under
  // it, and created again; one it made is empty already (the first start
  // after power-on makes them all).
  Status CreateAll() {
    for (size_t i = 0; i < std::size(kInventoryKeys); ++i) {
      const KeyRow row = kInventoryKeys[i];
      bool created = false;
      Status status = Create_storekey(hkey_base, KeyPath(row), &keys_[i], &created);
      if (status == kOk && !created && subkeyInfo[row].tableFlag != 0) {
        keys_[i].reset();
        const Status deleted = plat::RegistryDeleteTree(hkey_base, KeyPath(row));
        if (deleted != kOk && deleted != plat::kErrorFileNotFound) return deleted;
        status = Create_storekey(hkey_base, KeyPath(row), &keys_[i]);
      }
      if (status != kOk) return status;
    }
    return kOk;
  }

  // The key of `row`, one of kInventoryKeys, into *key: the held one, or
  // else created now and held from then on.
  Status Open(KeyRow row, plat::RegKey* key) {
    *key = nullptr;
    const size_t i = IndexOf(row);
    if (i == std::size(kInventoryKeys)) return plat::kErrorInvalidParameter;
    if (!keys_[i]) {
      const Status status = Create_storekey(hkey_base, KeyPath(row), &keys_[i]);
      if (status != kOk) return status;
    }
    *key = keys_[i].get();
    return kOk;
  }

  // The held key of `row`; null when none is held.
  plat::RegKey Held(KeyRow row) const {
    const size_t i = IndexOf(row);
    return i == std::size(kInventoryKeys) ? nullptr : keys_[i].get();
  }

 private:
  static size_t IndexOf(KeyRow row) {
    size_t i = 0;
    while (i < std::size(kInventoryKeys) && kInventoryKeys[i] != row) ++i;
    return i;
  }

  std::array<HeldKey, std::size(kInventoryKeys)> keys_;
};

// One value set through the row's inventory key.
Status WriteValue(InventoryKeys& keys, KeyRow row, const char* name, const void* data,
                  uint32_t size) {
  plat::RegKey key = nullptr;
  const Status opened = keys.Open(row, &key);
  if (opened != kOk) return opened;
  return plat::RegistrySetValue(key, name, plat::kRegBinary, static_cast<const uint8_t*>(data),
                                size);
}

// configFileName from the value "MVXBSSA". A missing key or value leaves it
// empty. The copy has a byte more than the value, so that a value stored
// without its terminating NUL still ends inside the block.
void ReadNamesFileSetting() {
  if (configFileName != nullptr) {
    plat::HeapRelease(configFileName);
    configFileName = nullptr;
  }
  HeldKey key;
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
  HeldHeap<char> copy(block);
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
Status CollectEisa(const InventoryKeys& keys, bool* namesRead) {
  ReadEisaSlotMap(1);
  FixMorvexEisaSlotMap();
  Status status = ReadEisaSlotInformation(0);
  if (status != kOk) return status;
  status = ReadEisaFunctionInformation();
  if (status != kOk) return status;
  FixEisaCfgVersion();
  ReadEisaBoardNamesFromVirtualSlot();
  *namesRead = ReadEisaCompanyNames() == kOk && ReadEisaBoardNames() == kOk;
  initEisa(keys.Held(kRowEisaSlot), keys.Held(kRowEisaFunction));
  return kOk;
}

// The standard equipment's MibStats record (its key is none of the
// inventory's) and the System one (through the inventory's key).
void WriteMibStats(InventoryKeys& keys) {
  const MibStatsRecord stdEquip{gConditionStdEq, 0};
  Create_keyval(hkey_base, KeyPath(kRowStdEquip), kValueMibStats, plat::kRegBinary, &stdEquip,
                sizeof stdEquip);
  const MibStatsRecord system{kConditionOther, 0};
  WriteValue(keys, kRowSystem, kValueMibStats, &system, sizeof system);
}

// A single record: written when present, freed after a successful write.
template <class T>
Status WriteRecord(InventoryKeys& keys, T*& record, KeyRow row) {
  if (record == nullptr) return kOk;
  const Status status = WriteValue(keys, row, AgentValueName(row), record, sizeof(T));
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
Status WriteEntries(InventoryKeys& keys, T** table, size_t room, KeyRow row) {
  if (room == 0 || table[0] == nullptr) return kOk;
  plat::RegKey key = nullptr;
  const Status created = keys.Open(row, &key);
  char name[32];
  for (size_t n = 0; n < room && table[n] != nullptr; ++n) {
    Status status = created;
    if (status == kOk) {
      InstanceValueName(AgentValueName(row), static_cast<uint32_t>(n), name, sizeof name);
      status = plat::RegistrySetValue(key, name, plat::kRegBinary,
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
Status WriteTable(InventoryKeys& keys, T* (&table)[N], KeyRow row) {
  return WriteEntries(keys, table, N, row);
}

// A heap array of record pointers: its records, then the array itself.
template <class T>
Status WriteHeapTable(InventoryKeys& keys, T**& table, KeyRow row) {
  if (table == nullptr) return kOk;
  const Status status = WriteEntries(keys, table, SIZE_MAX, row);
  if (status != kOk) return status;
  plat::HeapRelease(table);
  table = nullptr;
  return kOk;
}

// The records gathered, in table order, each through its inventory key.
Status WriteInventory(InventoryKeys& keys) {
  Status status = kOk;
  if ((status = WriteRecord(keys, gSecurity, kRowSecurity)) != kOk) return status;
  if ((status = WriteRecord(keys, gSystemBoard, kRowSystemBoard)) != kOk) return status;
  if ((status = WriteTable(keys, gMemoryMod, kRowMemModule)) != kOk) return status;
  if ((status = WriteRecord(keys, gSysBrdRev, kRowBoard)) != kOk) return status;
  if ((status = WriteHeapTable(keys, gBrdRev, kRowBoardRev)) != kOk) return status;
  if ((status = WriteTable(keys, gCpu_tbl, kRowCpu)) != kOk) return status;
  if ((status = WriteTable(keys, gFpu_tbl, kRowFpu)) != kOk) return status;
  if ((status = WriteTable(keys, gCache_tbl, kRowCache)) != kOk) return status;
  if ((status = WriteRecord(keys, gSys_mem, kRowMemory)) != kOk) return status;
  // The CMOS image is a static array: always written, never freed.
  status = WriteValue(keys, kRowCmos, AgentValueName(kRowCmos), attrIsaCmosRaw,
                      sizeof attrIsaCmosRaw);
  if (status != kOk) return status;
  if ((status = WriteRecord(keys, gRom, kRowSysRom)) != kOk) return status;
  if ((status = WriteRecord(keys, gKeyboard, kRowKeyboard)) != kOk) return status;
  if ((status = WriteRecord(keys, gVideo, kRowVideo)) != kOk) return status;
  if ((status = WriteTable(keys, gSerial_tbl, kRowSerial)) != kOk) return status;
  if ((status = WriteTable(keys, gParallel_tbl, kRowParallel)) != kOk) return status;
  if ((status = WriteTable(keys, gFloppy_tbl, kRowFloppy)) != kOk) return status;
  return WriteTable(keys, gFixed_tbl, kRowFixedDisk);
}

}  // namespace

Status init_base_info() {
  // The agent runs only on the vendor's machines.
  isMorvexMachine = MorvexMachine();
  if (isMorvexMachine == 0) {
    MvxMgmtReportError(evt::kNotVendorMachine, nullptr, 0);
    return kFailed;
  }

  InventoryKeys keys;
  Status status = keys.CreateAll();
  if (status != kOk) return status;

  ReadNamesFileSetting();

  ReadIsaCmos();

  bool namesRead = false;
  if (isEisa.load() != 0) {
    status = CollectEisa(keys, &namesRead);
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

  WriteMibStats(keys);

  return WriteInventory(keys);
}

Status initBaseRegistry() {
  InventoryKeys keys;
  return WriteInventory(keys);
}

}  // namespace mvx
