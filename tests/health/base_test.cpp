// Inventory collection: the keys it creates, the names-file setting, the EISA
// step, the MibStats records, and the writing and freeing of every record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "health/agent_state.h"
#include "health/base.h"
#include "health/boardrev.h"
#include "health/hutils.h"
#include "health/inventory_state.h"
#include "health/loadstate.h"
#include "health/morvex_cache.h"
#include "health/morvex_memory.h"
#include "health/nvram.h"
#include "health/records/mibstats.h"
#include "health/support_flags.h"
#include "hlthif/hlthioctl.h"
#include "platform/device.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/device_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/text.h"
#include "platform/sim/world.h"
#include "tests/support/firmware_fixture.h"
#include "tests/support/faults.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The trailing backslash lets a relative key be appended as it is. FaultOn and the call counters
// name the same keys from "SYSTEM\\" on, without the hive.
const std::string kSystem = "HKEY_LOCAL_MACHINE\\SYSTEM\\";
// Holds the value MVXBSSA, from which configFileName is taken. It lies outside the Morvex keys
// that the collection creates.
constexpr char kHlthConfig[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXHLTH";

// The keys of the collection, in the order it creates them.
const char* const kKeys[] = {
    "Morvex\\System",
    "Morvex\\System\\Component\\Security",
    "Morvex\\System\\Component\\SystemBoard",
    "Morvex\\System\\Component\\SystemBoard\\MemModule",
    "Morvex\\System\\Component\\Board",
    "Morvex\\System\\Component\\BoardRev",
    "Morvex\\Std_Equip\\Component\\Cpu",
    "Morvex\\Std_Equip\\Component\\Fpu",
    "Morvex\\Std_Equip\\Component\\Memory",
    "Morvex\\Std_Equip\\Component\\CMOS",
    "Morvex\\Std_Equip\\Component\\EISA\\Slot",
    "Morvex\\Std_Equip\\Component\\EISA\\Function",
    "Morvex\\Std_Equip\\Component\\ROM",
    "Morvex\\Std_Equip\\Component\\ROM\\OptRom",
    "Morvex\\Std_Equip\\Component\\Keyboard",
    "Morvex\\Std_Equip\\Component\\Video",
    "Morvex\\Std_Equip\\Component\\Serial",
    "Morvex\\Std_Equip\\Component\\Parallel",
    "Morvex\\Std_Equip\\Component\\Floppy",
    "Morvex\\Std_Equip\\Component\\FixedDisk",
    "Morvex\\Std_Equip\\Component\\Cache",
};

// A missing value gives nullopt, so the tests can use a false result to mean "not written". The
// type check is not fatal: a value of another type still returns its data and the test is marked
// as failed.
std::optional<Bytes> Stored(const std::string& key, const std::string& name) {
  const auto v = sim::RegistryGetValue(kSystem + key, name);
  if (!v) return std::nullopt;
  EXPECT_EQ(v->type, plat::kRegBinary) << key << " " << name;
  return v->data;
}

// A record of `size` bytes whose every byte tells it apart.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  // The sum wraps at 256. Seed 0x10 gives 0x10, 0x17, 0x1E and so on. Byte 0 is the seed itself,
  // which later tests read to tell which record a pointer holds.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// A heap record of the table's own type, filled with a pattern.
template <class T>
T* Make(uint8_t seed) {
  // The block must come from the platform heap, because the code under test frees the record and
  // the tests count live blocks there.
  T* p = static_cast<T*>(plat::HeapAllocate(sizeof(T)));
  const Bytes bytes = Pattern(sizeof(T), seed);
  std::memcpy(p, bytes.data(), sizeof(T));
  return p;
}
template <class Ptr>
void Fill(Ptr& record, uint8_t seed) {
  // The record type is taken from the global's own pointer type, so the block has the right size
  // without naming the type here.
  record = Make<std::remove_pointer_t<Ptr>>(seed);
}
template <class Ptr, size_t N>
void Fill(Ptr (&table)[N], size_t count, uint8_t seed) {
  // Entry i gets seed + i, so with seed 0x30 entry 9 starts with 0x39. The count must not exceed
  // N, and entries from count on keep their value.
  for (size_t i = 0; i < count; ++i) table[i] = Make<std::remove_pointer_t<Ptr>>(seed + i);
}

// A configuration buffer with one configured slot and no functions.
Bytes OneSlot() {
  // The slot entry starts at offset 32 and the whole buffer is 44 bytes. A collection that reads
  // it stores one record, Slot000.
  Bytes out(32, 0);
  const Bytes slot = {0, 0, 2, 5, 0, 0, 0, 0, 0x04, 0x43, 0x12, 0x34};
  out.insert(out.end(), slot.begin(), slot.end());
  return out;
}

// The code under test works on globals in mvx, so the fixture sets them up before a test and
// resets them after it. Fresh may also be called within a test to start another case from nothing.
class Inventory : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { Close(); }

  // A new world with one of the vendor's machines behind the health driver
  // (its ROM signature and nothing else), and the agent as freshly loaded.
  void Fresh() {
    // Handles of the previous world have to be released before WorldCreate replaces it, since
    // Fresh runs several times in some tests.
    Close();
    // The new world also drops the registry contents and faults of the previous case, which the
    // loops over cases depend on.
    sim::WorldCreate({});
    mvx::LoadState::ResetAll();
    firmware_ = std::make_shared<isatest::FakeFirmware>();
    firmware_->PutText(0xFFFEA, "MORVEX");
    sim::DeviceRegister(mvx::kHealthDeviceName, firmware_);
    // A failing ASSERT leaves only Fresh, not the test that called it, and it requires Fresh to
    // return void.
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), 0);
    ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), "SYSTEM",
                                      plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                      system_.put()),
              plat::kErrorSuccess);
    // The global only borrows the handle. system_ stays the owner and must outlive the use of
    // hkey_base.
    mvx::hkey_base = system_.get();
  }
  void Close() {
    // The borrowed pointer is cleared before its owner closes the key, so it never refers to a
    // closed handle.
    mvx::hkey_base = nullptr;
    system_.reset();
    // The handle is read from the global, so it must be closed before ResetAll resets the agent's
    // state.
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    mvx::LoadState::ResetAll();
  }

  void LoadEisa(const Bytes& bytes) {
    // The fixture owns the copy and eisaBufPtr borrows it, so it stays valid until the next
    // LoadEisa or the end of the fixture. Call this after Fresh, which resets the agent's state.
    buffer_ = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer_.get());
    mvx::eisaBufPtr = buffer_.get();
    mvx::eisaBufSize = static_cast<uint32_t>(bytes.size());
    mvx::isEisa = 1;
  }

  // Every matching call after the first `skip` fails with access denied.
  static void FaultOn(sim::RegistryOperation op, const std::string& key, uint64_t skip = 0) {
    // The key is given relative to SYSTEM, as in kKeys. With skip 0 the first matching call
    // already fails; with skip 1 the first succeeds and the second fails.
    sim::FaultAdd(mvxtest::RegistryFault(op, "SYSTEM\\" + key, plat::kErrorAccessDenied, skip));
  }

  // Declared first so that it is destroyed last, after the firmware and the key handle that belong
  // to the world.
  sim::ScopedWorld world_;
  std::shared_ptr<isatest::FakeFirmware> firmware_;
  plat::UniqueKey system_;
  std::unique_ptr<uint8_t[]> buffer_;
};

TEST_F(Inventory, CreatesTheKeysInOrderAndStopsAtTheFirstFailure) {
  ASSERT_EQ(mvx::init_base_info(), 0u);
  for (const char* key : kKeys) {
    EXPECT_TRUE(sim::RegistryKeyExists(kSystem + key)) << key;
    EXPECT_TRUE(sim::RegistryKeyIsVolatile(kSystem + key)) << key;
  }

  // These are the first key, one in the middle and the last of the 21. Index 8 is the Memory key.
  for (const size_t failing : {size_t{0}, size_t{8}, std::size(kKeys) - 1}) {
    Fresh();
    FaultOn(sim::RegistryOperation::Create, kKeys[failing]);
    EXPECT_EQ(mvx::init_base_info(), plat::kErrorAccessDenied) << kKeys[failing];
    // With index 8 failing, keys 0 to 7 must exist and 8 to 20 must not. This needs parents listed
    // before their children in kKeys, because creating a child also brings its parent into being.
    for (size_t i = 0; i < std::size(kKeys); ++i)
      EXPECT_EQ(sim::RegistryKeyExists(kSystem + kKeys[i]), i < failing) << kKeys[i];
    // The collection stopped: nothing is written.
    EXPECT_FALSE(Stored("Morvex\\System", "MibStats"));
    EXPECT_FALSE(Stored("Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw"));
  }
}

// The keys made before the readers run are the ones the records go through:
// none is created a second time by the writer of its records.
TEST_F(Inventory, EachKeyIsCreatedOnceAndItsRecordsGoThroughIt) {
  // The slot and the floppy drive give the readers something to store, so the writers of these
  // optional records run as well.
  LoadEisa(OneSlot());
  firmware_->cmos[0x10] = 0x40;  // floppy drive 0
  ASSERT_EQ(mvx::init_base_info(), 0u);
  // The counters are copied right after the collection, so the lookups below work on a fixed
  // snapshot.
  const sim::CallCounters calls = sim::Counters();
  for (const char* key : kKeys) {
    // A key without an entry counts as 0 and fails the comparison, instead of dereferencing the
    // end iterator.
    const auto it = calls.registryByKey.find(
        {sim::RegistryOperation::Create, sim::FoldedKey("SYSTEM\\" + std::string(key))});
    EXPECT_EQ(it == calls.registryByKey.end() ? 0u : it->second, 1u) << key;
  }
  EXPECT_TRUE(Stored("Morvex\\System", "MibStats"));
  EXPECT_TRUE(Stored("Morvex\\Std_Equip\\Component\\EISA\\Slot", "Slot000"));
  EXPECT_TRUE(Stored("Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw"));
  EXPECT_TRUE(Stored("Morvex\\Std_Equip\\Component\\Floppy", "Floppy000"));
}

// A start numbers each table's records from 0: what an earlier start in the
// same boot wrote past this start's last record (more modules, a drive the
// machine no longer reports) is gone, and a key that is no table keeps its
// values.
TEST_F(Inventory, EachStartMakesItsTablesAnew) {
  const std::string modules = kSystem + "Morvex\\System\\Component\\SystemBoard\\MemModule";
  const std::string floppies = kSystem + "Morvex\\Std_Equip\\Component\\Floppy";
  const std::string rom = kSystem + "Morvex\\Std_Equip\\Component\\ROM";
  for (const char* name : {"MemModule000", "MemModule001", "MemModule004"})
    sim::RegistryPut(modules, {name, plat::kRegBinary, Pattern(20, 1)});
  sim::RegistryPut(floppies, {"Floppy000", plat::kRegBinary, Pattern(8, 2)});
  sim::RegistryPut(floppies, {"Floppy001", plat::kRegBinary, Pattern(8, 3)});
  sim::RegistryPut(rom, {"Kept", plat::kRegBinary, Pattern(4, 4)});
  firmware_->cmos[0x10] = 0x40;  // floppy drive 0 only

  ASSERT_EQ(mvx::init_base_info(), 0u);
  EXPECT_TRUE(sim::RegistryKeyExists(modules));
  EXPECT_TRUE(sim::RegistryValues(modules).empty());
  ASSERT_EQ(sim::RegistryValues(floppies).size(), 1u);
  EXPECT_NE(Stored("Morvex\\Std_Equip\\Component\\Floppy", "Floppy000"), Pattern(8, 2));
  EXPECT_EQ(Stored("Morvex\\Std_Equip\\Component\\ROM", "Kept"), Pattern(4, 4));
}

TEST_F(Inventory, TheCollectionStoresTheDrivesTheCmosNames) {
  // The high half of the byte describes the first drive and the low half the second, so 0x40 means
  // one drive and only index 000 is expected.
  firmware_->cmos[0x10] = 0x40;  // floppy drive 0: 1.44 MB
  firmware_->cmos[0x12] = 0xF0;  // fixed disk 0: the extended type in 0x19
  firmware_->cmos[0x19] = 47;
  ASSERT_EQ(mvx::init_base_info(), 0u);
  EXPECT_TRUE(Stored("Morvex\\Std_Equip\\Component\\Floppy", "Floppy000"));
  EXPECT_TRUE(Stored("Morvex\\Std_Equip\\Component\\FixedDisk", "FixedDisk000"));
}

TEST_F(Inventory, NamesFileSetting) {
  // Builds UTF-16 little-endian text with its terminator, for ASCII only: "x" becomes 78 00 00 00.
  const auto wide = [](const std::string& text) {
    Bytes out;
    for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    out.insert(out.end(), {0, 0});
    return out;
  };
  struct Case {
    const char* what;
    std::optional<sim::RegistryValue> value;  // none: no key at all
    // Null and "" are different results: an empty value still gives a pointer, to an empty string.
    const char* expected;                     // null: no name
  };
  // The file name is stored as wide text but expected as narrow text. The three bytes without a
  // NUL show that the reader has to add the terminator itself.
  const Case cases[] = {
      {"no key", std::nullopt, nullptr},
      {"no value", sim::RegistryValue{"Other", plat::kRegSz, wide("x")}, nullptr},
      {"a file name", sim::RegistryValue{"MVXBSSA", plat::kRegSz, wide("C:\\MVX\\NAMES.TXT")},
       "C:\\MVX\\NAMES.TXT"},
      {"bytes without a NUL", sim::RegistryValue{"MVXBSSA", plat::kRegBinary, {'C', ':', 'N'}}, "C:N"},
      {"an empty value", sim::RegistryValue{"MVXBSSA", plat::kRegBinary, {}}, ""},
  };
  // A new world per case keeps a name read in one case from passing for the result of the next.
  for (const Case& c : cases) {
    Fresh();
    if (c.value) sim::RegistryPut(kHlthConfig, *c.value);
    ASSERT_EQ(mvx::init_base_info(), 0u) << c.what;
    if (c.expected == nullptr) {
      EXPECT_EQ(mvx::configFileName, nullptr) << c.what;
    } else {
      ASSERT_NE(mvx::configFileName, nullptr) << c.what;
      EXPECT_STREQ(mvx::configFileName, c.expected) << c.what;
    }
  }

  // A second start replaces the copy of the first.
  const uint64_t once = sim::HeapLiveBlocks();
  // There is no Fresh before this call, so it meets the state of the last case, the empty value.
  // An equal block count shows that the first copy was freed; the final "" check needs that case
  // to stay last.
  ASSERT_EQ(mvx::init_base_info(), 0u);
  EXPECT_EQ(sim::HeapLiveBlocks(), once);
  EXPECT_STREQ(mvx::configFileName, "");

  // A value that cannot be read leaves no name and no block behind.
  Fresh();
  sim::RegistryPut(kHlthConfig, {"MVXBSSA", plat::kRegSz, wide("C:\\N")});
  // Skipping one query lets the reading begin and fails the next query, when a block may already
  // have been allocated.
  FaultOn(sim::RegistryOperation::Query, "CurrentControlSet\\Services\\MVXMgmt\\MVXHLTH", 1);
  ASSERT_EQ(mvx::init_base_info(), 0u);
  EXPECT_EQ(mvx::configFileName, nullptr);
  // Zero counts the whole heap of this world, so the collection's own working tables must be freed
  // as well.
  EXPECT_EQ(sim::HeapLiveBlocks(), 0u);
}

TEST_F(Inventory, MibStatsRecords) {
  // Builds the expected record: all zero except the first field. Its size and offset come from the
  // descriptor, so the layout is not repeated here.
  const auto image = [](uint8_t condition) {
    const auto& d = mvx::MibStatsRecord_desc;
    Bytes out(d.size, 0);
    out[d.fields[0].offset] = condition;
    return out;
  };
  // Nothing degraded on this machine: the standard equipment is ok.
  mvx::gConditionStdEq = 3;
  ASSERT_EQ(mvx::init_base_info(), 0u);
  // The condition was preset to 3, yet 2 is stored, so the collection works the value out anew
  // rather than writing what it finds.
  EXPECT_EQ(Stored("Morvex\\Std_Equip", "MibStats"), image(2));
  EXPECT_EQ(Stored("Morvex\\System", "MibStats"), image(1));
  // The size is checked as a plain number because image() takes its size from the descriptor and
  // would follow a change there.
  EXPECT_EQ(Stored("Morvex\\Std_Equip", "MibStats")->size(), 5u);

  // Their failures are ignored: the collection goes on to the records.
  Fresh();
  // The fault matches this key alone, not the keys below it, which is why the CMOS record can
  // still be written.
  FaultOn(sim::RegistryOperation::Set, "Morvex\\Std_Equip");
  FaultOn(sim::RegistryOperation::Set, "Morvex\\System");
  EXPECT_EQ(mvx::init_base_info(), 0u);
  EXPECT_FALSE(Stored("Morvex\\Std_Equip", "MibStats"));
  EXPECT_TRUE(Stored("Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw"));
}

TEST_F(Inventory, EisaStep) {
  struct Case {
    const char* what;
    bool eisa;
    // Counted from zero: 0 fails the first allocation, 1 the second.
    std::optional<uint64_t> failingAllocation;  // the collection's n-th allocation fails
    mvx::Status result;
    bool slotWritten;
  };
  const Case cases[] = {
      {"without EISA", false, std::nullopt, 0, false},
      {"with EISA", true, std::nullopt, 0, true},
      {"slot records not allocated", true, 0, plat::kErrorNotEnoughMemory, false},
      {"memory table not allocated", true, 1, plat::kErrorNotEnoughMemory, false},
  };
  for (const Case& c : cases) {
    Fresh();
    LoadEisa(OneSlot());
    // LoadEisa has set the flag to 1. Clearing it with the buffer still in place shows that the
    // flag decides, not the presence of a buffer.
    mvx::isEisa = c.eisa ? 1 : 0;
    if (c.failingAllocation) {
      sim::Fault f;
      f.kind = sim::Fault::Kind::Alloc;
      f.skip = *c.failingAllocation;
      // One allocation fails and later ones succeed, so the error returned must come from that
      // single failure.
      f.count = 1;
      sim::FaultAdd(f);
    }
    EXPECT_EQ(mvx::init_base_info(), c.result) << c.what;
    // When the second allocation fails, the slot records already have their memory but must still
    // not reach the registry.
    EXPECT_EQ(Stored("Morvex\\Std_Equip\\Component\\EISA\\Slot", "Slot000").has_value(), c.slotWritten)
        << c.what;
    // A stopped collection writes nothing more.
    EXPECT_EQ(Stored("Morvex\\System", "MibStats").has_value(), c.result == 0) << c.what;
    EXPECT_EQ(Stored("Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw").has_value(), c.result == 0)
        << c.what;
  }
}

// Every in-memory table filled, then written.
class Records : public Inventory {
 protected:
  // The base SetUp resets the globals, so it has to run before the tables are filled. The baseline
  // is taken between the two and therefore leaves out the records made here.
  void SetUp() override {
    Inventory::SetUp();
    baseline_ = sim::HeapLiveBlocks();
    Fill(mvx::gSecurity, 0x10);
    Fill(mvx::gSystemBoard, 0x20);
    Fill(mvx::gMemoryMod, 10, 0x30);
    Fill(mvx::gSysBrdRev, 0x40);
    using BrdRev = std::remove_pointer_t<std::remove_pointer_t<decltype(mvx::gBrdRev)>>;
    // This table is itself a heap block, unlike the fixed arrays filled around it. It ends with a
    // null pointer, so two records need three entries.
    mvx::gBrdRev = static_cast<BrdRev**>(plat::HeapAllocate(3 * sizeof(BrdRev*)));
    mvx::gBrdRev[0] = Make<BrdRev>(0x50);
    mvx::gBrdRev[1] = Make<BrdRev>(0x51);
    mvx::gBrdRev[2] = nullptr;
    Fill(mvx::gCpu_tbl, 3, 0x60);
    // gFpu_tbl stays empty.
    Fill(mvx::gCache_tbl, 1, 0x70);
    Fill(mvx::gSys_mem, 0x80);
    const Bytes cmos = Pattern(64, 0x90);
    // The image is copied into a fixed array, so it adds no heap block and is not part of the live
    // block counts.
    std::memcpy(mvx::attrIsaCmosRaw, cmos.data(), 64);
    Fill(mvx::gRom, 0xA0);
    Fill(mvx::gKeyboard, 0xB0);
    Fill(mvx::gVideo, 0xC0);
    Fill(mvx::gSerial_tbl, 2, 0xD0);
    Fill(mvx::gParallel_tbl, 1, 0xE0);
    Fill(mvx::gFloppy_tbl, 1, 0xF0);
    Fill(mvx::gFixed_tbl, 1, 0x00);
  }
  uint64_t baseline_ = 0;
};

// Describes one stored value. The seed is the table's seed plus the index, so MemModule009 has
// 0x30 + 9 = 0x39. Longer tables are sampled: Cpu001 and Serial000, for example, have no row.
struct Written {
  const char* key;
  const char* name;
  size_t size;
  uint8_t seed;
};
// In the order of writing.
const Written kWritten[] = {
    {"Morvex\\System\\Component\\Security", "Security", 28, 0x10},
    {"Morvex\\System\\Component\\SystemBoard", "SystemBoard", 281, 0x20},
    {"Morvex\\System\\Component\\SystemBoard\\MemModule", "MemModule000", 20, 0x30},
    {"Morvex\\System\\Component\\SystemBoard\\MemModule", "MemModule009", 20, 0x39},
    {"Morvex\\System\\Component\\Board", "CurRevDate", 18, 0x40},
    {"Morvex\\System\\Component\\BoardRev", "BoardRev000", 26, 0x50},
    {"Morvex\\System\\Component\\BoardRev", "BoardRev001", 26, 0x51},
    {"Morvex\\Std_Equip\\Component\\Cpu", "Cpu000", 273, 0x60},
    {"Morvex\\Std_Equip\\Component\\Cpu", "Cpu002", 273, 0x62},
    {"Morvex\\Std_Equip\\Component\\Cache", "Cache000", 14, 0x70},
    {"Morvex\\Std_Equip\\Component\\Memory", "Memory", 8, 0x80},
    {"Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw", 64, 0x90},
    {"Morvex\\Std_Equip\\Component\\ROM", "SysRom", 512, 0xA0},
    {"Morvex\\Std_Equip\\Component\\Keyboard", "Keyboard", 256, 0xB0},
    {"Morvex\\Std_Equip\\Component\\Video", "Video", 256, 0xC0},
    {"Morvex\\Std_Equip\\Component\\Serial", "Serial001", 264, 0xD1},
    {"Morvex\\Std_Equip\\Component\\Parallel", "Parallel000", 264, 0xE0},
    {"Morvex\\Std_Equip\\Component\\Floppy", "Floppy000", 8, 0xF0},
    {"Morvex\\Std_Equip\\Component\\FixedDisk", "FixedDisk000", 24, 0x00},
};

TEST_F(Records, WrittenNamedAndFreed) {
  ASSERT_EQ(mvx::initBaseRegistry(), 0u);
  // Comparing whole byte vectors checks the stored length as well as the contents.
  for (const Written& w : kWritten) EXPECT_EQ(Stored(w.key, w.name), Pattern(w.size, w.seed)) << w.name;
  // Ten modules were filled, at indices 0 to 9, so 009 is the last name.
  EXPECT_FALSE(Stored("Morvex\\System\\Component\\SystemBoard\\MemModule", "MemModule00A"));
  EXPECT_FALSE(Stored("Morvex\\System\\Component\\BoardRev", "BoardRev002"));
  // The exact count also covers Cpu001, which has no row in kWritten.
  EXPECT_EQ(sim::RegistryValues(kSystem + "Morvex\\Std_Equip\\Component\\Cpu").size(), 3u);
  // init_base_info has not run here, so a key exists only if a writer made it. The empty Fpu table
  // must not leave an empty key behind.
  EXPECT_FALSE(sim::RegistryKeyExists(kSystem + "Morvex\\Std_Equip\\Component\\Fpu"));

  // Every record and the BoardRev array are freed and their pointers cleared;
  // the CMOS image stays.
  EXPECT_EQ(sim::HeapLiveBlocks(), baseline_);
  EXPECT_EQ(mvx::gSecurity, nullptr);
  EXPECT_EQ(mvx::gBrdRev, nullptr);
  EXPECT_EQ(mvx::gMemoryMod[0], nullptr);
  EXPECT_EQ(mvx::gCpu_tbl[2], nullptr);
  EXPECT_EQ(mvx::gFixed_tbl[0], nullptr);
  EXPECT_EQ(Bytes(mvx::attrIsaCmosRaw, mvx::attrIsaCmosRaw + 64), Pattern(64, 0x90));

  // With nothing gathered only the CMOS image is written.
  Fresh();
  ASSERT_EQ(mvx::initBaseRegistry(), 0u);
  EXPECT_TRUE(Stored("Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw"));
  // Without records not even the parent key appears, since no writer below it had anything to
  // store.
  EXPECT_FALSE(sim::RegistryKeyExists(kSystem + "Morvex\\System"));
}

TEST_F(Records, AFailedWriteEndsTheWriting) {
  // The second Cpu record cannot be written.
  FaultOn(sim::RegistryOperation::Set, "Morvex\\Std_Equip\\Component\\Cpu", 1);
  // The skip of 1 lets Cpu000 through and fails Cpu001. The writer returns the error of that call.
  EXPECT_EQ(mvx::initBaseRegistry(), plat::kErrorAccessDenied);
  EXPECT_TRUE(Stored("Morvex\\System\\Component\\BoardRev", "BoardRev001"));
  EXPECT_EQ(Stored("Morvex\\Std_Equip\\Component\\Cpu", "Cpu000"), Pattern(273, 0x60));
  EXPECT_FALSE(Stored("Morvex\\Std_Equip\\Component\\Cpu", "Cpu001"));
  EXPECT_FALSE(Stored("Morvex\\Std_Equip\\Component\\CMOS", "IsaCmosRaw"));
  // Cache and CMOS follow Cpu in the order of writing, so neither may be reached.
  EXPECT_FALSE(Stored("Morvex\\Std_Equip\\Component\\Cache", "Cache000"));

  // The records before are freed; the unwritten ones stay in memory, the Cpu
  // table holding exactly those still there, from its first entry.
  ASSERT_NE(mvx::gCpu_tbl[0], nullptr);
  ASSERT_NE(mvx::gCpu_tbl[1], nullptr);
  EXPECT_EQ(mvx::gCpu_tbl[2], nullptr);
  // The entries began as 0x60, 0x61 and 0x62. After the first was written and freed, the other two
  // moved down one place, leaving 0x61, 0x62 and null.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(mvx::gCpu_tbl[0])[0], 0x61);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(mvx::gCpu_tbl[1])[0], 0x62);
  EXPECT_EQ(mvx::gSecurity, nullptr);
  EXPECT_EQ(mvx::gBrdRev, nullptr);
  EXPECT_NE(mvx::gCache_tbl[0], nullptr);
  EXPECT_NE(mvx::gFixed_tbl[0], nullptr);
  // 2 Cpu, 1 Cache, Memory, SysRom, Keyboard, Video, 2 Serial, Parallel,
  // Floppy, FixedDisk.
  EXPECT_EQ(sim::HeapLiveBlocks(), baseline_ + 12);
}

TEST_F(Records, AFailedSingleRecordIsKept) {
  // Security is written before this key and MemModule after it, so the failure falls between a
  // finished record and untouched ones.
  FaultOn(sim::RegistryOperation::Set, "Morvex\\System\\Component\\SystemBoard");
  EXPECT_EQ(mvx::initBaseRegistry(), plat::kErrorAccessDenied);
  EXPECT_TRUE(Stored("Morvex\\System\\Component\\Security", "Security"));
  EXPECT_EQ(mvx::gSecurity, nullptr);
  ASSERT_NE(mvx::gSystemBoard, nullptr);
  // The first byte is still the seed, so the record kept is the one filled in SetUp, with its
  // start unchanged.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(mvx::gSystemBoard)[0], 0x20);
  EXPECT_NE(mvx::gMemoryMod[9], nullptr);
  // Writing stopped before the modules, so their key was never created, although their records are
  // still in memory.
  EXPECT_FALSE(sim::RegistryKeyExists(kSystem + "Morvex\\System\\Component\\SystemBoard\\MemModule"));
}

}  // namespace
