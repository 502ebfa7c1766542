// The simulated registry through the platform calls, in what the platform
// contract (tests/platform) leaves to the simulation or cannot see from
// outside: the keys of HKEY_LOCAL_MACHINE, volatility and storage as the
// world holds them, enumeration order and short buffers, malformed paths,
// deleted keys, access rights, handles, whole-value writes under concurrent
// use, injected faults and the power cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"
#include "tests/support/faults.h"

namespace {

using plat::RegAccess;
using plat::RegVolatility;

// Full path of the SYSTEM key, in the form the sim:: control functions take. The platform calls
// name the same keys relative to an open handle, so most tests use both forms and build the full
// one by appending "\\..." to this.
constexpr char kSystem[] = "HKEY_LOCAL_MACHINE\\SYSTEM";

// Copies the whole length of the string, embedded NULs included. A caller that wants a NUL in the
// data must therefore build the string with an explicit length, since construction from a plain
// literal stops at the first NUL.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// UTF-16LE units of `s`, one per byte, as the registry stores strings.
std::vector<uint8_t> Wide(const std::string& s) {
  // Puts a zero high byte after each character, so "A" becomes 0x41 0x00 and n characters give 2n
  // bytes. This equals UTF-16LE for ASCII input, which is what the callers pass.
  std::vector<uint8_t> out;
  for (char c : s) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  return out;
}

// Gives each test a world of its own and an open handle to SYSTEM with full access. Tests act
// through the platform calls and then look at the result through the sim:: functions, so a mistake
// common to a platform write and a platform read still shows.
class Registry : public ::testing::Test {
 protected:
  // The handle opened here stays open for the whole test and is counted by sim::OpenHandles(). A
  // test that checks the key count has to add one for it. An ASSERT failure here makes gtest skip
  // the test body.
  void SetUp() override {
    ASSERT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM", RegAccess::All,
                                    system_.put()),
              plat::kErrorSuccess);
  }
  void TearDown() override {
    // The fixture's own handle has to go before the count, or the count would be 1. Keys a test
    // holds in local UniqueKey objects are already closed, because TearDown runs after the test
    // body has returned.
    system_.reset();
    EXPECT_EQ(sim::OpenHandles().keys, 0u) << "a key was left open";
  }

  // Creates (or opens) `path` below SYSTEM; fails the test when it cannot.
  plat::UniqueKey Create(const char* path, RegVolatility volatility = RegVolatility::NonVolatile,
                         RegAccess access = RegAccess::All) {
    // A caller that drops the returned UniqueKey closes the handle at once, while the key itself
    // stays in the registry. Tests use this to lay out keys without raising the handle count.
    plat::UniqueKey key;
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure
    // the caller still gets an object back and the test goes on with it.
    EXPECT_EQ(plat::RegistryCreateKey(system_.get(), path, volatility, access, key.put()),
              plat::kErrorSuccess)
        << path;
    return key;
  }

  // The byte count comes from the vector, so it cannot disagree with the data passed. Tests that
  // write from several threads or need a null pointer call RegistrySetValue directly.
  static plat::Win32Error Set(plat::RegKey key, const char* name, uint32_t type,
                              const std::vector<uint8_t>& data) {
    return plat::RegistrySetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
  }

  // The value's data as an ANSI caller reads it; empty when the read fails.
  static std::vector<uint8_t> Read(plat::RegKey key, const char* name) {
    // Reads in two calls: the first passes no buffer and learns the size, the second fills a
    // buffer of that size. A value of length zero and a failed read both come back empty, so a
    // test that must tell them apart has to check the status itself.
    uint32_t size = 0;
    if (plat::RegistryQueryValue(key, name, nullptr, nullptr, &size) != plat::kErrorSuccess) return {};
    std::vector<uint8_t> data(size);
    if (plat::RegistryQueryValue(key, name, nullptr, data.data(), &size) != plat::kErrorSuccess)
      return {};
    // The second call reports how many bytes it delivered through the same variable, and the
    // result is cut to that length.
    data.resize(size);
    return data;
  }

  // Lends the raw handle. The fixture keeps ownership, so a test must not close what it gets here.
  plat::RegKey System() const { return system_.get(); }

  // Declared before system_ so that it is destroyed after it, members going in reverse order. The
  // key handle can then never outlast the world it belongs to, even when TearDown has not reset
  // it.
  sim::ScopedWorld world_;

 private:
  plat::UniqueKey system_;
};

TEST_F(Registry, LocalMachineHoldsSystemAndHardware) {
  // The names come from the simulation and the count below from the platform call, so the two
  // views of the root are checked against each other.
  EXPECT_EQ(sim::RegistrySubkeys("HKEY_LOCAL_MACHINE"), (std::vector<std::string>{"HARDWARE", "SYSTEM"}));
  plat::RegKeyInfo info;
  ASSERT_EQ(plat::RegistryQueryKeyInfo(plat::RegistryLocalMachine(), &info), plat::kErrorSuccess);
  EXPECT_EQ(info.subKeyCount, 2u);
  // HARDWARE is non-volatile in this world, which is why it is still there after the power cycle
  // in PowerCycleDropsEveryVolatileKey.
  EXPECT_FALSE(sim::RegistryKeyIsVolatile("HKEY_LOCAL_MACHINE\\HARDWARE"));
  EXPECT_FALSE(sim::RegistryKeyIsVolatile(kSystem));
}

TEST_F(Registry, CreateMakesMissingIntermediateKeysWithTheAskedVolatility) {
  Create("Morvex");  // non-volatile, already there
  bool made = false;
  plat::UniqueKey key;
  // Of the four keys on this path Morvex exists and the other three do not. The call has to make
  // Health, Component and CriticalErr in one go, and `made` speaks for the last of them.
  ASSERT_EQ(plat::RegistryCreateKey(System(), "Morvex\\Health\\Component\\CriticalErr",
                                    RegVolatility::Volatile, RegAccess::All, key.put(), &made),
            plat::kErrorSuccess);
  EXPECT_TRUE(made);
  // The volatility asked for applies to keys the call makes. Morvex was there before and stays
  // non-volatile, although the path through it was created as volatile.
  const std::string base = std::string(kSystem) + "\\Morvex";
  EXPECT_FALSE(sim::RegistryKeyIsVolatile(base));
  for (const char* path : {"\\Health", "\\Health\\Component", "\\Health\\Component\\CriticalErr"})
    EXPECT_TRUE(sim::RegistryKeyIsVolatile(base + path)) << path;

  // Opening it again through create leaves its values alone.
  ASSERT_EQ(Set(key.get(), "CriticalErr000", plat::kRegBinary, {9}), plat::kErrorSuccess);
  plat::UniqueKey again;
  // `made` is still true from the first call, so the false expected below proves that this call
  // wrote it and did not merely leave it alone.
  ASSERT_EQ(plat::RegistryCreateKey(System(), "Morvex\\Health\\Component\\CriticalErr",
                                    RegVolatility::Volatile, RegAccess::All, again.put(), &made),
            plat::kErrorSuccess);
  EXPECT_FALSE(made);
  // Read through the second handle, which shows that both handles reach one key and that creating
  // over it did not empty it.
  EXPECT_EQ(Read(again.get(), "CriticalErr000"), std::vector<uint8_t>{9});
}

// Strings are kept as UTF-16LE; the ANSI calls see one byte per character,
// in their data, their sizes and the key's longest data.
TEST_F(Registry, StringValuesAreStoredWideAndSeenAsAnsi) {
  plat::UniqueKey key = Create("MVXMgmt\\Parameters");
  // The explicit length keeps the embedded NULs: 8 characters and a NUL, twice, then the NUL that
  // ends the list, 9 + 9 + 1 = 19 bytes.
  const std::vector<uint8_t> multi = Bytes(std::string("CONSOLE1\0CONSOLE2\0\0", 19));
  const struct {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> ansi;
  } cases[] = {
      {"ShutDwnCmdFile", plat::kRegSz, Bytes(std::string("C:\\prepare.cmd\0", 15))},
      {"Path", plat::kRegExpandSz, Bytes(std::string("%SystemRoot%\0", 13))},
      {"Destination", plat::kRegMultiSz, multi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Set(key.get(), c.name, c.type, c.ansi), plat::kErrorSuccess);
    // Looks below the platform call at the bytes the simulation holds. For "C:\\prepare.cmd" with
    // its NUL, 15 ANSI bytes must be stored as 30.
    const auto stored = sim::RegistryGetValue(std::string(kSystem) + "\\MVXMgmt\\Parameters", c.name);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data, Wide(std::string(c.ansi.begin(), c.ansi.end())));
    uint32_t size = 0;
    // A size query without a buffer has to give the ANSI size as well. Were it the stored size, a
    // caller would allocate twice the room and get 30 for a value it wrote with 15 bytes.
    ASSERT_EQ(plat::RegistryQueryValue(key.get(), c.name, nullptr, nullptr, &size), plat::kErrorSuccess);
    EXPECT_EQ(size, c.ansi.size());
    EXPECT_EQ(Read(key.get(), c.name), c.ansi);
  }
  plat::RegKeyInfo info;
  ASSERT_EQ(plat::RegistryQueryKeyInfo(key.get(), &info), plat::kErrorSuccess);
  // The three values have 15, 13 and 19 ANSI bytes, so the longest is the list with 19. The stored
  // form of that list would be 38.
  EXPECT_EQ(info.longestValueData, multi.size());

  // A stored unit with no ANSI character reads as '?', and enumeration sees
  // the same ANSI bytes.
  sim::RegistryPut(std::string(kSystem) + "\\MVXMgmt\\Parameters",
                   {"Wide", plat::kRegSz, {'A', 0, 0x3A, 0x04, 0, 0}});
  // The value was put in as stored bytes, which the ANSI setter could not produce. Its units are
  // 'A', 0x043A (the bytes 0x3A, 0x04 in little-endian order) and NUL, so three units read as
  // three bytes with one '?' for the middle one.
  EXPECT_EQ(Read(key.get(), "Wide"), (std::vector<uint8_t>{'A', '?', 0}));
  char name[16];
  uint32_t nameLength = sizeof name;
  uint8_t data[8] = {};
  uint32_t dataSize = sizeof data;
  // Index 3 is the fourth value: the loop above made 0 to 2 and "Wide" came after them.
  ASSERT_EQ(plat::RegistryEnumValue(key.get(), 3, name, &nameLength, nullptr, data, &dataSize),
            plat::kErrorSuccess);
  EXPECT_STREQ(name, "Wide");
  EXPECT_EQ(std::vector<uint8_t>(data, data + dataSize), (std::vector<uint8_t>{'A', '?', 0}));
}

// The simulation's choices where the platform contract (tests/platform)
// allows more than one behaviour: values enumerate in creation order, a call
// that finds a buffer too small copies nothing and reports the room a name
// needs with its NUL.
TEST_F(Registry, EnumerationKeepsCreationOrderAndCopiesNothingIntoShortBuffers) {
  // The names are set out of alphabetical order, 001 before 000, so that creation order and sorted
  // order give different results.
  plat::UniqueKey key = Create("Morvex\\Health\\Component\\CriticalErr");
  // Index 13 is the last character of these 14-character names, so each value starts with one byte
  // that holds its own digit.
  for (const char* name : {"CriticalErr001", "CriticalErr000", "CriticalErr002"})
    ASSERT_EQ(Set(key.get(), name, plat::kRegBinary, {static_cast<uint8_t>(name[13])}),
              plat::kErrorSuccess);
  // Replacing the data of an existing value must keep its place at index 1. It also gives that
  // value 3 bytes, which the short-buffer cases below count on.
  ASSERT_EQ(Set(key.get(), "CriticalErr000", plat::kRegBinary, {7, 7, 7}), plat::kErrorSuccess);
  std::vector<std::string> order;
  for (uint32_t index = 0; index < 3; ++index) {
    char name[32];
    uint32_t nameLength = sizeof name;
    ASSERT_EQ(plat::RegistryEnumValue(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr),
              plat::kErrorSuccess);
    order.emplace_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"CriticalErr001", "CriticalErr000", "CriticalErr002"}));

  // The value at index 1 needs 15 bytes for its name with the NUL and 3 for its data. The cases
  // are a name buffer one byte short, a data buffer one byte short, and both too short.
  const struct {
    uint32_t nameRoom, dataRoom;
  } small[] = {{14, 3}, {15, 2}, {1, 0}};
  for (const auto& c : small) {
    SCOPED_TRACE(testing::Message() << c.nameRoom << "/" << c.dataRoom);
    char shortName[32];
    // Both buffers are filled with a marker first, so that even a partial copy would show in the
    // first byte.
    std::memset(shortName, 'x', sizeof shortName);
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t room = c.nameRoom;
    uint32_t dataSize = c.dataRoom;
    EXPECT_EQ(plat::RegistryEnumValue(key.get(), 1, shortName, &room, nullptr, data, &dataSize),
              plat::kErrorMoreData);
    // The needed name room is checked when the name was what did not fit. For 15/2 the name fits
    // and the data does not, and the test leaves open what the call reports as name length then.
    if (c.nameRoom < 15) {
      EXPECT_EQ(room, 15u);
    }
    EXPECT_EQ(shortName[0], 'x');
    EXPECT_EQ(data[0], 0xEE);
  }
}

// Paths the store never uses, where Windows and Wine answer otherwise: an
// empty name between backslashes or a leading backslash is refused with 87;
// a relative native name and a trailing backslash are invalid names.
TEST_F(Registry, MalformedPathsAreRefusedAsInvalid) {
  // The well-formed key exists, so a refusal below comes from the shape of the path and not from a
  // missing key.
  Create("Morvex\\Health");
  for (const char* path : {"\\Morvex", "Morvex\\\\Health"}) {
    SCOPED_TRACE(path);
    // Starts as a handle that is not null, so the null check after the call shows that a failed
    // open clears its output.
    plat::RegKey key = plat::RegistryLocalMachine();
    EXPECT_EQ(plat::RegistryOpenKey(System(), path, RegAccess::Read, &key), plat::kErrorInvalidParameter);
    EXPECT_EQ(key, nullptr);
  }
  // The first path lacks the leading backslash and the second has one too many at the end. The
  // native call reports an NT status where the calls above give a Win32 error.
  for (const std::u16string path : {u"Registry\\Machine\\System", u"\\Registry\\Machine\\System\\"}) {
    // gtest's message stream cannot print a UTF-16 string as text, so the trace tells the two
    // paths apart by length, 23 and 25.
    SCOPED_TRACE(testing::Message() << "native path of " << path.size() << " characters");
    plat::RegKey key = plat::RegistryLocalMachine();
    EXPECT_EQ(plat::RegistryNativeOpenKey(path.data(), path.size(), &key), plat::kStatusObjectNameInvalid);
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(Registry, DeleteTreeRemovesTheSubtreeAndItsHandlesFail) {
  plat::UniqueKey top = Create("Morvex\\Health\\Component\\PostMsg", RegVolatility::Volatile);
  // Health already exists, made as a volatile intermediate key by the line above, so this opens
  // it. The test then holds one handle to the root of the tree it deletes and one to a key deep
  // inside.
  plat::UniqueKey inner = Create("Morvex\\Health");
  ASSERT_EQ(Set(top.get(), "Post000", plat::kRegBinary, {1}), plat::kErrorSuccess);
  plat::UniqueKey morvex = Create("Morvex");

  // Not through a key opened for reading, and not a key that is not there.
  plat::UniqueKey readOnly;
  // An empty path opens the key itself again, here with fewer rights than the fixture's handle
  // has.
  ASSERT_EQ(plat::RegistryOpenKey(System(), "", RegAccess::Read, readOnly.put()), plat::kErrorSuccess);
  EXPECT_EQ(plat::RegistryDeleteTree(readOnly.get(), "Morvex\\Health"), plat::kErrorAccessDenied);
  EXPECT_EQ(plat::RegistryDeleteTree(System(), "Morvex\\Nothing"), plat::kErrorFileNotFound);
  // An empty path is refused here, although the open above accepts it. The delete call therefore
  // cannot be used to remove the very key the handle refers to.
  EXPECT_EQ(plat::RegistryDeleteTree(System(), ""), plat::kErrorInvalidParameter);
  ASSERT_TRUE(sim::RegistryKeyExists(std::string(kSystem) + "\\Morvex\\Health\\Component\\PostMsg"));

  // The path differs in case from the one created, so this also shows that lookup ignores case.
  // Health goes with everything below it, while its parent Morvex stays.
  ASSERT_EQ(plat::RegistryDeleteTree(System(), "MORVEX\\health"), plat::kErrorSuccess);
  EXPECT_FALSE(sim::RegistryKeyExists(std::string(kSystem) + "\\Morvex\\Health"));
  EXPECT_TRUE(sim::RegistryKeyExists(std::string(kSystem) + "\\Morvex"));

  // Every call through a handle to a deleted key says so; closing it works.
  for (plat::RegKey gone : {top.get(), inner.get()}) {
    uint8_t data[4];
    uint32_t size = sizeof data;
    char name[16];
    uint32_t nameLength = sizeof name;
    plat::RegKeyInfo info;
    // Shared by the open and the create below. Both fail, and the check at the end covers them
    // together.
    plat::RegKey sub = nullptr;
    EXPECT_EQ(plat::RegistryQueryValue(gone, "Post000", nullptr, data, &size), plat::kErrorKeyDeleted);
    EXPECT_EQ(Set(gone, "Post000", plat::kRegBinary, {2}), plat::kErrorKeyDeleted);
    EXPECT_EQ(plat::RegistryEnumValue(gone, 0, name, &nameLength, nullptr, nullptr, nullptr),
              plat::kErrorKeyDeleted);
    EXPECT_EQ(plat::RegistryQueryKeyInfo(gone, &info), plat::kErrorKeyDeleted);
    // The empty path would succeed on a live key, so the failure comes from the key's deletion
    // alone.
    EXPECT_EQ(plat::RegistryOpenKey(gone, "", RegAccess::Read, &sub), plat::kErrorKeyDeleted);
    EXPECT_EQ(plat::RegistryCreateKey(gone, "New", RegVolatility::Volatile, RegAccess::All, &sub),
              plat::kErrorKeyDeleted);
    EXPECT_EQ(sub, nullptr);
  }
  top.reset();
  inner.reset();

  // The same path made again is a fresh key.
  plat::UniqueKey fresh = Create("Morvex\\Health\\Component\\PostMsg", RegVolatility::Volatile);
  // Post000 was set in the deleted key of the same path. An empty list shows that deletion
  // discarded the values and did not just hide the key.
  EXPECT_TRUE(sim::RegistryValues(std::string(kSystem) + "\\Morvex\\Health\\Component\\PostMsg").empty());
}

TEST_F(Registry, RightsFollowTheAccessAskedFor) {
  Create("Morvex\\Thermal");
  plat::UniqueKey readOnly;
  ASSERT_EQ(plat::RegistryOpenKey(System(), "Morvex", RegAccess::Read, readOnly.put()),
            plat::kErrorSuccess);
  // A third kind of handle to the same key: the native open takes no access argument, so its
  // rights are whatever that call grants. The table below pins them down as reading and creating
  // subkeys, without setting values or deleting trees.
  plat::UniqueKey native;
  const std::u16string path = u"\\Registry\\Machine\\System\\Morvex";
  ASSERT_EQ(plat::RegistryNativeOpenKey(path.data(), path.size(), native.put()), plat::kStatusSuccess);
  plat::UniqueKey writer = Create("Morvex");
  ASSERT_EQ(Set(writer.get(), "Status", plat::kRegBinary, {1}), plat::kErrorSuccess);

  // One row per handle, giving the status each of three writes must return. The row with full
  // access has to stay last, because it deletes Thermal, which the other rows still look for.
  const struct {
    const char* what;
    plat::RegKey key;
    plat::Win32Error set, create, deleteTree;
  } cases[] = {
      {"read", readOnly.get(), plat::kErrorAccessDenied, plat::kErrorAccessDenied, plat::kErrorAccessDenied},
      {"native", native.get(), plat::kErrorAccessDenied, plat::kErrorSuccess, plat::kErrorAccessDenied},
      {"all", writer.get(), plat::kErrorSuccess, plat::kErrorSuccess, plat::kErrorSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.key, "Status").size(), 1u);
    EXPECT_EQ(Set(c.key, "Status", plat::kRegBinary, {2}), c.set);
    plat::UniqueKey made;
    // Each row makes a key with its own name. A name already taken would be opened instead, and
    // the right to create would not be tested.
    const std::string name = std::string("New_") + c.what;
    EXPECT_EQ(plat::RegistryCreateKey(c.key, name.c_str(), RegVolatility::NonVolatile, RegAccess::All,
                                      made.put()),
              c.create);
    EXPECT_EQ(plat::RegistryDeleteTree(c.key, "Thermal"), c.deleteTree);
    // With full access Thermal is now gone, so the checks that it survived and can be opened do
    // not apply to that row.
    if (c.deleteTree == plat::kErrorSuccess) continue;
    EXPECT_TRUE(sim::RegistryKeyExists(std::string(kSystem) + "\\Morvex\\Thermal"));
    // An existing key opens through create without the right to make one.
    plat::UniqueKey existing;
    EXPECT_EQ(plat::RegistryCreateKey(c.key, "Thermal", RegVolatility::NonVolatile, RegAccess::Read,
                                      existing.put()),
              plat::kErrorSuccess);
  }
  EXPECT_EQ(sim::RegistryGetValue(std::string(kSystem) + "\\Morvex", "Status")->data,
            std::vector<uint8_t>{2});
}

TEST_F(Registry, CloseRefusesWhatIsNotOpen) {
  // A raw handle and not a UniqueKey, because the test closes it by hand and goes on using the
  // stale value afterwards.
  plat::RegKey key = nullptr;
  ASSERT_EQ(plat::RegistryCreateKey(System(), "Morvex", RegVolatility::Volatile, RegAccess::All, &key),
            plat::kErrorSuccess);
  // One for the fixture's SYSTEM handle and one for the key just made.
  EXPECT_EQ(sim::OpenHandles().keys, 2u);
  EXPECT_EQ(plat::RegistryCloseKey(key), plat::kErrorSuccess);
  EXPECT_EQ(sim::OpenHandles().keys, 1u);
  EXPECT_EQ(plat::RegistryCloseKey(key), plat::kErrorInvalidHandle);
  EXPECT_EQ(plat::RegistryCloseKey(nullptr), plat::kErrorInvalidHandle);
  uint32_t size = 0;
  EXPECT_EQ(plat::RegistryQueryValue(key, "Status", nullptr, nullptr, &size), plat::kErrorInvalidHandle);
  // HKEY_LOCAL_MACHINE is never closed.
  EXPECT_EQ(plat::RegistryCloseKey(plat::RegistryLocalMachine()), plat::kErrorSuccess);
  plat::UniqueKey again;
  // Closing the root reported success, so the root is used once more to show that it still works.
  EXPECT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM\\Morvex", RegAccess::Read,
                                  again.put()),
            plat::kErrorSuccess);
}

TEST(RegistryWorld, AHandleOfAnEarlierWorldIsNotOpenInTheNext) {
  // This test stands outside the fixture because it replaces the world itself and must end with a
  // handle that is left unclosed.
  sim::WorldCreate();
  plat::RegKey old = nullptr;
  ASSERT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM", RegAccess::All, &old),
            plat::kErrorSuccess);
  // Creating a world over an existing one replaces it. The old handle was never closed, yet the
  // new world counts no open keys and does not recognise the old value as one of its own.
  sim::WorldCreate();
  EXPECT_EQ(sim::OpenHandles().keys, 0u);
  EXPECT_EQ(plat::RegistrySetValue(old, "Status", plat::kRegBinary, nullptr, 0), plat::kErrorInvalidHandle);
  EXPECT_EQ(plat::RegistryCloseKey(old), plat::kErrorInvalidHandle);
  sim::WorldDestroy();
}

// Writers replace a value with one of two records of different sizes and
// contents; every read sees one of them whole.
TEST_F(Registry, ConcurrentReadersSeeWholeValues) {
  plat::UniqueKey key = Create("Morvex\\Health\\Component", RegVolatility::Volatile);
  // The records differ in length and in every byte. A torn read would show as the length of one
  // with contents of the other, or as a mixture of 0x11 and 0x22.
  const std::vector<uint8_t> small(99, 0x11);
  const std::vector<uint8_t> large(279, 0x22);
  // Written before any thread starts, so the first read already finds a record and not a missing
  // value.
  ASSERT_EQ(Set(key.get(), "LastCriticalErr", plat::kRegBinary, small), plat::kErrorSuccess);

  std::atomic<bool> failed{false};
  // Set to the number of writers before they start. Were it raised by the writers themselves, a
  // reader could see zero early and stop before the writing began.
  std::atomic<int> writersLeft{2};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 4000; ++i) {
        // The two writers alternate in opposite phase: at i = 0 the first writes the large record
        // and the second the small one. Replacements of both sizes keep colliding over the 4000
        // rounds.
        const std::vector<uint8_t>& record = (i + w) % 2 == 0 ? large : small;
        if (plat::RegistrySetValue(key.get(), "LastCriticalErr", plat::kRegBinary, record.data(),
                                   static_cast<uint32_t>(record.size())) != plat::kErrorSuccess)
          failed = true;
      }
      writersLeft--;
    });
  }
  std::atomic<long> reads{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      // Large enough for the 279-byte record, so a read never fails for lack of room and any
      // failure counts as an error.
      std::vector<uint8_t> buffer(300);
      do {
        uint32_t size = static_cast<uint32_t>(buffer.size());
        plat::Win32Error status;
        // One reader uses the query and the other enumeration, since both must deliver a value
        // whole. The key holds a single value, so index 0 is always the right one.
        if (r == 0) {
          status = plat::RegistryQueryValue(key.get(), "LastCriticalErr", nullptr, buffer.data(), &size);
        } else {
          char name[32];
          uint32_t nameLength = sizeof name;
          status = plat::RegistryEnumValue(key.get(), 0, name, &nameLength, nullptr, buffer.data(), &size);
        }
        const bool whole = status == plat::kErrorSuccess &&
                           ((size == small.size() && std::equal(small.begin(), small.end(), buffer.begin())) ||
                            (size == large.size() && std::equal(large.begin(), large.end(), buffer.begin())));
        if (!whole) failed = true;
        // The loop tests its condition at the end, so each reader makes at least one read even
        // when the writers finish first.
        reads++;
      } while (writersLeft > 0);
    });
  }
  // The threads use locals of this test by reference, so they must be joined before the results
  // are read and before those locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_GT(reads.load(), 0);
}

using mvxtest::RegistryFault;

// Each operation asks for a fault on the key it reaches; an injected failure
// returns its status, changes nothing and is recorded.
TEST_F(Registry, InjectedFaultsFailTheOperationAndChangeNothing) {
  // Faults name a key by its path below HKEY_LOCAL_MACHINE, while the sim:: lookups take the full
  // path. Hence the two forms of one key.
  const std::string kCriticalErr = "SYSTEM\\Morvex\\Health\\Component\\CriticalErr";
  const std::string kFull = std::string("HKEY_LOCAL_MACHINE\\") + kCriticalErr;
  using Op = sim::RegistryOperation;
  using Call = plat::Win32Error (*)(plat::RegKey system, plat::RegKey criticalErr);
  // Each row holds the operation the fault is set for, the call that should meet it, and a check
  // that nothing changed. The lambdas capture nothing, so they convert to plain function pointers
  // and receive the handles as arguments.
  const struct {
    const char* what;
    Op op;
    Call call;
    bool (*unchanged)(const std::string& full);
  } cases[] = {
      {"create", Op::Create,
       [](plat::RegKey system, plat::RegKey) {
         plat::UniqueKey k;
         return plat::RegistryCreateKey(system, "morvex\\health\\component\\criticalerr\\New",
                                        RegVolatility::Volatile, RegAccess::All, k.put());
       },
       [](const std::string& full) { return !sim::RegistryKeyExists(full + "\\New"); }},
      {"open", Op::Open,
       [](plat::RegKey system, plat::RegKey) {
         plat::UniqueKey k;
         return plat::RegistryOpenKey(system, "Morvex\\Health\\Component\\CriticalErr", RegAccess::Read,
                                      k.put());
       },
       [](const std::string&) { return true; }},
      {"set", Op::Set,
       [](plat::RegKey, plat::RegKey k) {
         const uint8_t record[] = {9, 9};
         return plat::RegistrySetValue(k, "CriticalErr000", plat::kRegBinary, record, 2);
       },
       [](const std::string& full) {
         // Holds on the failing run, where the value must still be the {1} set before the loop.
         // The later run without a fault writes {9, 9}.
         return sim::RegistryGetValue(full, "CriticalErr000")->data == std::vector<uint8_t>{1};
       }},
      {"query", Op::Query,
       [](plat::RegKey, plat::RegKey k) {
         uint32_t size = 0;
         return plat::RegistryQueryValue(k, "CriticalErr000", nullptr, nullptr, &size);
       },
       [](const std::string&) { return true; }},
      {"key information", Op::Query,
       [](plat::RegKey, plat::RegKey k) {
         plat::RegKeyInfo info;
         return plat::RegistryQueryKeyInfo(k, &info);
       },
       [](const std::string&) { return true; }},
      {"enum", Op::Enum,
       [](plat::RegKey, plat::RegKey k) {
         char name[32];
         uint32_t length = sizeof name;
         return plat::RegistryEnumValue(k, 0, name, &length, nullptr, nullptr, nullptr);
       },
       [](const std::string&) { return true; }},
      {"delete", Op::Delete,
       [](plat::RegKey system, plat::RegKey) {
         return plat::RegistryDeleteTree(system, "Morvex\\Health\\Component\\CriticalErr");
       },
       [](const std::string& full) { return sim::RegistryKeyExists(full); }},
  };
  plat::UniqueKey criticalErr = Create("Morvex\\Health\\Component\\CriticalErr", RegVolatility::Volatile);
  ASSERT_EQ(Set(criticalErr.get(), "CriticalErr000", plat::kRegBinary, {1}), plat::kErrorSuccess);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fault for another operation or another key does not fire.
    sim::FaultClear();
    // A decoy for the same key but another operation: Set for most rows, and Query for the row
    // that tests Set itself. It would return 5, so a wrong match cannot pass for the expected
    // 1021.
    sim::FaultAdd(RegistryFault(c.op == Op::Set ? Op::Query : Op::Set, kCriticalErr, 5));
    // A decoy for the right operation on the parent key. It must stay silent, which shows that a
    // fault covers the named key and not the keys below it.
    sim::FaultAdd(RegistryFault(c.op, "SYSTEM\\Morvex\\Health\\Component", 5));
    const uint64_t before = sim::Counters().registryOperations;
    const size_t injectedBefore = sim::InjectedFailures().size();
    // The create case reaches a key below CriticalErr: the fault names that.
    const std::string faultPath = c.op == Op::Create ? kCriticalErr + "\\NEW" : kCriticalErr;
    sim::FaultAdd(RegistryFault(c.op, faultPath, 1021));
    EXPECT_EQ(c.call(System(), criticalErr.get()), 1021u);
    EXPECT_TRUE(c.unchanged(kFull));
    // The failed call still counts, and counts once, though it went through a path of several
    // keys.
    EXPECT_EQ(sim::Counters().registryOperations, before + 1);
    const auto injected = sim::InjectedFailures();
    ASSERT_EQ(injected.size(), injectedBefore + 1);
    EXPECT_NE(injected.back().what.find("registry"), std::string::npos);
    // Without the fault the same call succeeds.
    sim::FaultClear();
    // The delete row stops at its failed attempt, so CriticalErr stays in place. Every other call
    // is repeated to show that the fault was what made it fail.
    if (c.op != Op::Delete) {
      EXPECT_EQ(c.call(System(), criticalErr.get()), plat::kErrorSuccess);
    }
  }

  // The native open reports the injected status as its NT status.
  sim::FaultAdd(RegistryFault(Op::Open, "SYSTEM", plat::kStatusObjectNameNotFound));
  const std::u16string root = u"\\REGISTRY\\MACHINE\\SYSTEM";
  plat::RegKey key = nullptr;
  EXPECT_EQ(plat::RegistryNativeOpenKey(root.data(), root.size(), &key), plat::kStatusObjectNameNotFound);
  EXPECT_EQ(key, nullptr);
  sim::FaultClear();
}

// A reader keeps a copy while the change count stays: every change of the
// contents must move it, and nothing that only reads, opens or closes may.
TEST_F(Registry, EveryChangeMovesTheChangeCountAndNothingElseDoes) {
  plat::UniqueKey morvex = Create("Morvex");
  ASSERT_EQ(Set(morvex.get(), "Status", plat::kRegBinary, {1}), plat::kErrorSuccess);
  // Old exists to be deleted by one case and Transient to be dropped by the power cycle. Without
  // them those two cases would have nothing to change.
  Create("Morvex\\Old");
  Create("Morvex\\Transient", RegVolatility::Volatile);
  plat::UniqueKey readOnly;
  ASSERT_EQ(plat::RegistryOpenKey(System(), "Morvex", RegAccess::Read, readOnly.put()), plat::kErrorSuccess);
  const std::string kMorvex = std::string(kSystem) + "\\Morvex";
  // The cases run once each, in this order, on one shared set of keys. A case that relies on an
  // earlier state, such as the second write of {2}, has to keep its place.
  const struct {
    const char* what;
    bool changes;
    std::function<void()> run;
  } cases[] = {
      {"a value set", true, [&] { Set(morvex.get(), "Status", plat::kRegBinary, {2}); }},
      {"a value set with the data it holds", true,
       [&] { Set(morvex.get(), "Status", plat::kRegBinary, {2}); }},
      {"a new value", true, [&] { Set(morvex.get(), "Other", plat::kRegDword, {1, 0, 0, 0}); }},
      {"a new key", true, [&] { Create("Morvex\\New"); }},
      {"a tree deleted", true, [&] { plat::RegistryDeleteTree(morvex.get(), "Old"); }},
      {"a direct put", true,
       [&] { sim::RegistryPut(kMorvex, {"Status", plat::kRegBinary, {3}}); }},
      {"an import", true,
       [&] {
         std::string error;
         // An ASSERT inside a lambda leaves the lambda and not the test. The failure is still
         // recorded, and the loop goes on to compare the counts.
         ASSERT_TRUE(sim::RegistryImport("REGEDIT4\n\n[" + kMorvex + "]\n\"Imported\"=dword:00000001\n", false,
                                         &error))
             << error;
       }},
      {"a power cycle dropping a volatile key", true, [&] { sim::WorldPowerCycle(); }},
      {"a key created that exists", false, [&] { Create("Morvex"); }},
      {"a key opened and closed", false,
       [&] {
         plat::UniqueKey k;
         plat::RegistryOpenKey(System(), "Morvex", RegAccess::Read, k.put());
       }},
      {"values read and enumerated", false,
       [&] {
         Read(morvex.get(), "Status");
         char name[32];
         uint32_t length = sizeof name, type = 0, size = 0;
         plat::RegistryEnumValue(morvex.get(), 0, name, &length, &type, nullptr, &size);
         plat::RegKeyInfo info;
         plat::RegistryQueryKeyInfo(morvex.get(), &info);
         sim::RegistryValues(kMorvex);
         sim::RegistryGetValue(kMorvex, "Status");
         sim::RegistryExport(kMorvex);
       }},
      {"a set refused for its access", false,
       [&] { EXPECT_NE(Set(readOnly.get(), "Status", plat::kRegBinary, {4}), plat::kErrorSuccess); }},
      {"a set failed by an injected fault", false,
       [&] {
         // The fault is added and cleared within the measured stretch, so this case also requires
         // that handling faults leaves the count alone.
         sim::FaultAdd(RegistryFault(sim::RegistryOperation::Set, "SYSTEM\\Morvex", 5));
         EXPECT_NE(Set(morvex.get(), "Status", plat::kRegBinary, {5}), plat::kErrorSuccess);
         sim::FaultClear();
       }},
      {"a delete of a key that is not there", false,
       [&] { plat::RegistryDeleteTree(morvex.get(), "Missing"); }},
  };
  for (const auto& c : cases) {
    const uint64_t before = sim::RegistryChangeCount();
    c.run();
    // Compares for inequality and not for a step of one, so an operation may move the count by any
    // amount.
    EXPECT_EQ(sim::RegistryChangeCount() != before, c.changes) << c.what;
  }
  // A new world is a change, whatever the count was in the last.
  const uint64_t before = sim::RegistryChangeCount();
  // The handles still held belong to the replaced world and are not open in the new one, so
  // TearDown's count of open keys comes out as zero.
  sim::WorldCreate();
  EXPECT_NE(sim::RegistryChangeCount(), before) << "a new world";
}

TEST_F(Registry, PowerCycleDropsEveryVolatileKey) {
  Create("CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP");
  // Morvex does not exist yet, so it is made volatile along with Health. That is why the power
  // cycle has to remove Morvex itself and not just the key below it.
  plat::UniqueKey volatileKey = Create("Morvex\\Health", RegVolatility::Volatile);
  plat::UniqueKey keptKey = Create("CurrentControlSet\\Services");
  // A volatile branch under a non-volatile parent. Transient and Inner must go while Services and
  // its other subkeys stay.
  Create("CurrentControlSet\\Services\\Transient\\Inner", RegVolatility::Volatile);
  // The fixture's SYSTEM handle, volatileKey and keptKey. The keys from the two calls whose result
  // is dropped are closed already.
  EXPECT_EQ(sim::OpenHandles().keys, 3u);

  sim::WorldPowerCycle();
  EXPECT_FALSE(sim::RegistryKeyExists(std::string(kSystem) + "\\Morvex"));
  EXPECT_FALSE(sim::RegistryKeyExists(std::string(kSystem) + "\\CurrentControlSet\\Services\\Transient"));
  EXPECT_TRUE(sim::RegistryKeyExists(std::string(kSystem) + "\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP"));
  EXPECT_TRUE(sim::RegistryKeyExists("HKEY_LOCAL_MACHINE\\HARDWARE"));

  // Handles stay open (and counted) until closed; the dropped key's fail.
  EXPECT_EQ(sim::OpenHandles().keys, 3u);
  // The two handles take different paths after the cycle: the key behind the first is gone, while
  // the second goes on working without being opened again.
  EXPECT_EQ(Set(volatileKey.get(), "Status", plat::kRegBinary, {1}), plat::kErrorKeyDeleted);
  EXPECT_EQ(Set(keptKey.get(), "Status", plat::kRegBinary, {1}), plat::kErrorSuccess);
}

}  // namespace

namespace {

// Number of calls of one operation counted for one key, with 0 when there is no entry. The path
// must be given as the counters hold it, in capitals and without HKEY_LOCAL_MACHINE.
uint64_t CallsAt(sim::RegistryOperation op, const std::string& folded) {
  // Kept in a local so that the iterator below refers to a map that still exists when its value is
  // read.
  const sim::CallCounters c = sim::Counters();
  const auto it = c.registryByKey.find({op, folded});
  return it == c.registryByKey.end() ? 0 : it->second;
}

// Calls are counted by key and named by folded path when the counters are
// read: a key's calls outlive its deletion and a power cycle, and a call that
// reaches no key counts under the path it named.
TEST_F(Registry, CallCountsKeepTheirPathsThroughDeletesAndPowerCycles) {
  using Op = sim::RegistryOperation;
  const std::string store = "SYSTEM\\MORVEX\\HEALTH";
  plat::UniqueKey health = Create("Morvex\\Health", RegVolatility::Volatile);
  // Taken after the first create, so that the total at the end starts from the calls that follow.
  const uint64_t operations = sim::Counters().registryOperations;
  ASSERT_EQ(Set(health.get(), "Condition", plat::kRegBinary, {2}), plat::kErrorSuccess);
  ASSERT_EQ(Set(health.get(), "Condition", plat::kRegBinary, {3}), plat::kErrorSuccess);
  plat::RegKey missing = nullptr;
  // Nothing is opened, so the call is counted under the path it asked for, joined to the path of
  // the handle it came through and folded to capitals.
  EXPECT_EQ(plat::RegistryOpenKey(System(), "MORVEX\\Nowhere", RegAccess::Read, &missing),
            plat::kErrorFileNotFound);
  EXPECT_EQ(CallsAt(Op::Set, store), 2u);
  EXPECT_EQ(CallsAt(Op::Open, "SYSTEM\\MORVEX\\NOWHERE"), 1u);

  ASSERT_EQ(plat::RegistryDeleteTree(System(), "Morvex"), plat::kErrorSuccess);
  // The handle outlives its key: its call still counts, under the old path.
  EXPECT_EQ(Set(health.get(), "Condition", plat::kRegBinary, {4}), plat::kErrorKeyDeleted);
  EXPECT_EQ(CallsAt(Op::Set, store), 3u);
  EXPECT_EQ(CallsAt(Op::Delete, "SYSTEM\\MORVEX"), 1u);

  // Made again and dropped by a power cycle, the key's calls add up.
  plat::UniqueKey again = Create("MORVEX\\HEALTH", RegVolatility::Volatile);
  ASSERT_EQ(Set(again.get(), "Condition", plat::kRegBinary, {2}), plat::kErrorSuccess);
  sim::WorldPowerCycle();
  // Two sets, one through the handle of the deleted key and one on the key made again. The count
  // goes by path, so two different keys in turn share one entry.
  EXPECT_EQ(CallsAt(Op::Set, store), 4u);
  // The power cycle adds nothing to the total, although it dropped the key.
  EXPECT_EQ(sim::Counters().registryOperations, operations + 7);  // 4 sets, an open, a delete, a create
}

}  // namespace
