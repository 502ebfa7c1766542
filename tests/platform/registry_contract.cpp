// The registry through the platform calls: names and case, volatile keys,
// paths that open and paths that do not, enumeration and its buffers, key
// information, rights, and a deleted key's handles. Every case works below
// HKEY_LOCAL_MACHINE\SYSTEM\PlatformContract, removed before the case.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/status.h"
#include "tests/support/check.h"

namespace {

using plat::RegAccess;
using plat::RegVolatility;
using Bytes = std::vector<uint8_t>;

constexpr char kRoot[] = "PlatformContract";

plat::UniqueKey OpenSystem() {
  plat::UniqueKey system;
  CHECK_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM", RegAccess::All, system.put()),
           plat::kErrorSuccess);
  const plat::Win32Error deleted = plat::RegistryDeleteTree(system.get(), kRoot);
  CHECK(deleted == plat::kErrorSuccess || deleted == plat::kErrorFileNotFound);
  return system;
}

std::string Under(const char* path) { return std::string(kRoot) + (*path != 0 ? "\\" : "") + path; }

plat::UniqueKey Create(plat::RegKey system, const char* path,
                       RegVolatility volatility = RegVolatility::NonVolatile) {
  plat::UniqueKey key;
  CHECK_EQ(plat::RegistryCreateKey(system, Under(path).c_str(), volatility, RegAccess::All, key.put()),
           plat::kErrorSuccess);
  return key;
}

plat::Win32Error Set(plat::RegKey key, const char* name, const Bytes& data) {
  return plat::RegistrySetValue(key, name, plat::kRegBinary, data.data(), static_cast<uint32_t>(data.size()));
}

Bytes Read(plat::RegKey key, const char* name) {
  uint8_t data[64];
  uint32_t size = sizeof data;
  if (plat::RegistryQueryValue(key, name, nullptr, data, &size) != plat::kErrorSuccess) return {};
  return Bytes(data, data + size);
}

bool Exists(plat::RegKey system, const char* path) {
  plat::UniqueKey key;
  return plat::RegistryOpenKey(system, Under(path).c_str(), RegAccess::Read, key.put()) == plat::kErrorSuccess;
}

}  // namespace

CHECK_CASE(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey created = Create(system.get(), "Health");
  CHECK_EQ(Set(created.get(), "LastCriticalErr", {1, 2}), plat::kErrorSuccess);

  plat::UniqueKey opened;
  CHECK_EQ(plat::RegistryOpenKey(system.get(), "PLATFORMCONTRACT\\health", RegAccess::All, opened.put()),
           plat::kErrorSuccess);
  CHECK(Read(opened.get(), "lastcriticalerr") == (Bytes{1, 2}));
  // A write under another case replaces the same value, whose name keeps the
  // case it was first given.
  CHECK_EQ(Set(opened.get(), "LASTCRITICALERR", {3}), plat::kErrorSuccess);
  char name[32];
  uint32_t length = sizeof name;
  CHECK_EQ(plat::RegistryEnumValue(opened.get(), 0, name, &length, nullptr, nullptr, nullptr),
           plat::kErrorSuccess);
  CHECK_EQ(std::string(name), std::string("LastCriticalErr"));
  length = sizeof name;
  CHECK_EQ(plat::RegistryEnumValue(opened.get(), 1, name, &length, nullptr, nullptr, nullptr),
           plat::kErrorNoMoreItems);
  CHECK(Read(created.get(), "LastCriticalErr") == Bytes{3});

  // Creating under another case opens the existing key.
  bool made = true;
  plat::UniqueKey again;
  CHECK_EQ(plat::RegistryCreateKey(system.get(), "platformcontract\\HEALTH", RegVolatility::NonVolatile,
                                   RegAccess::All, again.put(), &made),
           plat::kErrorSuccess);
  CHECK(!made);
  plat::RegKeyInfo info;
  CHECK_EQ(plat::RegistryQueryKeyInfo(again.get(), &info), plat::kErrorSuccess);
  CHECK_EQ(info.valueCount, 1u);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

CHECK_CASE(Registry, ANonVolatileKeyIsRefusedUnderAVolatileOne) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey store = Create(system.get(), "", RegVolatility::Volatile);
  const struct {
    const char* path;
    RegVolatility volatility;
    plat::Win32Error expected;
    const char* mustNotExist;  // a key the refused call must not have made
  } cases[] = {
      {"Health", RegVolatility::NonVolatile, plat::kErrorChildMustBeVolatile, "Health"},
      // The check is made before any intermediate key is created.
      {"A\\B", RegVolatility::NonVolatile, plat::kErrorChildMustBeVolatile, "A"},
      {"Health", RegVolatility::Volatile, plat::kErrorSuccess, nullptr},
      // An existing key is opened unchanged, whatever volatility is asked for.
      {"Health", RegVolatility::NonVolatile, plat::kErrorSuccess, nullptr},
      {"", RegVolatility::NonVolatile, plat::kErrorSuccess, nullptr},
  };
  for (const auto& c : cases) {
    plat::UniqueKey key;
    CHECK_EQ(plat::RegistryCreateKey(system.get(), Under(c.path).c_str(), c.volatility, RegAccess::All,
                                     key.put()),
             c.expected);
    CHECK_EQ(static_cast<bool>(key), c.expected == plat::kErrorSuccess);
    if (c.mustNotExist != nullptr) CHECK(!Exists(system.get(), c.mustNotExist));
  }
  // The key made is volatile: it refuses a non-volatile child.
  plat::UniqueKey child;
  CHECK_EQ(plat::RegistryCreateKey(system.get(), Under("Health\\Child").c_str(), RegVolatility::NonVolatile,
                                   RegAccess::All, child.put()),
           plat::kErrorChildMustBeVolatile);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

CHECK_CASE(Registry, OpenFindsOnlyExistingKeys) {
  const plat::UniqueKey system = OpenSystem();
  Create(system.get(), "Health");
  const struct {
    const char* path;
    plat::Win32Error expected;
  } cases[] = {
      {"PlatformContract\\Health", plat::kErrorSuccess},
      {"PlatformContract\\Health\\", plat::kErrorSuccess},
      {"", plat::kErrorSuccess},  // a new handle to SYSTEM itself
      {"PlatformContract\\Thermal", plat::kErrorFileNotFound},
      {"NoSuchKey\\Health", plat::kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    plat::RegKey key = plat::RegistryLocalMachine();
    CHECK_EQ(plat::RegistryOpenKey(system.get(), c.path, RegAccess::Read, &key), c.expected);
    if (c.expected == plat::kErrorSuccess) {
      CHECK(key != nullptr);
      CHECK_EQ(plat::RegistryCloseKey(key), plat::kErrorSuccess);
    } else {
      CHECK(key == nullptr);
    }
  }
  // A path with a leading backslash is refused: 161 on Wine, 87 on the
  // simulation. An empty name between two backslashes is refused with 87 by
  // the simulation and skipped by Wine. No path of the store is either.
  plat::RegKey key = plat::RegistryLocalMachine();
  const plat::Win32Error leading = plat::RegistryOpenKey(system.get(), "\\PlatformContract", RegAccess::Read, &key);
  CHECK(leading == plat::kErrorBadPathname || leading == plat::kErrorInvalidParameter);
  CHECK(key == nullptr);
  const plat::Win32Error doubled =
      plat::RegistryOpenKey(system.get(), "PlatformContract\\\\Health", RegAccess::Read, &key);
  CHECK(doubled == plat::kErrorSuccess || doubled == plat::kErrorInvalidParameter);
  CHECK_EQ(key != nullptr, doubled == plat::kErrorSuccess);
  if (key != nullptr) CHECK_EQ(plat::RegistryCloseKey(key), plat::kErrorSuccess);
  // Nothing was created by the failed opens.
  CHECK(!Exists(system.get(), "Thermal"));
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

// Values enumerate with their types and sizes; a data buffer that is too
// small gets the size needed; past the last value there are no more items.
CHECK_CASE(Registry, EnumerationReportsNamesTypesAndSizes) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey key = Create(system.get(), "Table");
  CHECK_EQ(Set(key.get(), "Row000", {1, 2, 3, 4, 5}), plat::kErrorSuccess);
  const uint8_t word[4] = {7, 0, 0, 0};
  CHECK_EQ(plat::RegistrySetValue(key.get(), "Row001", plat::kRegDword, word, 4), plat::kErrorSuccess);

  char name[16];
  uint32_t length = sizeof name;
  uint32_t type = 0;
  uint8_t data[8] = {};
  uint32_t size = sizeof data;
  CHECK_EQ(plat::RegistryEnumValue(key.get(), 0, name, &length, &type, data, &size), plat::kErrorSuccess);
  CHECK_EQ(std::string(name), std::string("Row000"));
  CHECK_EQ(length, 6u);
  CHECK_EQ(type, plat::kRegBinary);
  CHECK_EQ(size, 5u);
  CHECK_EQ(data[4], 5);

  length = sizeof name;
  size = 2;
  CHECK_EQ(plat::RegistryEnumValue(key.get(), 0, name, &length, &type, data, &size), plat::kErrorMoreData);
  CHECK_EQ(size, 5u);

  length = sizeof name;
  size = sizeof data;
  CHECK_EQ(plat::RegistryEnumValue(key.get(), 1, name, &length, &type, data, &size), plat::kErrorSuccess);
  CHECK_EQ(std::string(name), std::string("Row001"));
  CHECK_EQ(type, plat::kRegDword);
  CHECK_EQ(size, 4u);
  length = sizeof name;
  CHECK_EQ(plat::RegistryEnumValue(key.get(), 2, name, &length, nullptr, nullptr, nullptr),
           plat::kErrorNoMoreItems);

  plat::RegKeyInfo info;
  Create(system.get(), "Table\\Child");
  CHECK_EQ(plat::RegistryQueryKeyInfo(key.get(), &info), plat::kErrorSuccess);
  CHECK_EQ(info.subKeyCount, 1u);
  CHECK_EQ(info.valueCount, 2u);
  CHECK_EQ(info.longestValueName, 6u);
  CHECK_EQ(info.longestValueData, 5u);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

// A handle opened for reading can query but not write.
CHECK_CASE(Registry, AReadHandleQueriesButDoesNotWrite) {
  const plat::UniqueKey system = OpenSystem();
  CHECK_EQ(Set(Create(system.get(), "Health").get(), "Ftps", {1, 2}), plat::kErrorSuccess);
  plat::UniqueKey reader;
  CHECK_EQ(plat::RegistryOpenKey(system.get(), Under("Health").c_str(), RegAccess::Read, reader.put()),
           plat::kErrorSuccess);
  CHECK(Read(reader.get(), "Ftps") == (Bytes{1, 2}));
  CHECK_EQ(Set(reader.get(), "Ftps", {3}), plat::kErrorAccessDenied);
  CHECK(Read(reader.get(), "Ftps") == (Bytes{1, 2}));
  plat::UniqueKey readSystem;
  CHECK_EQ(plat::RegistryOpenKey(system.get(), "", RegAccess::Read, readSystem.put()), plat::kErrorSuccess);
  // Wine asks rights on the keys deleted, not on the handle the path starts
  // from, and deletes it; the simulation asks full access of that handle and
  // refuses with 5, keeping the key.
  const plat::Win32Error deleted = plat::RegistryDeleteTree(readSystem.get(), Under("Health").c_str());
  CHECK(deleted == plat::kErrorSuccess || deleted == plat::kErrorAccessDenied);
  CHECK_EQ(Exists(system.get(), "Health"), deleted != plat::kErrorSuccess);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

// Every call on a key deleted under its handle fails with 1018, also after a
// key of the same name is made again; a second delete finds nothing.
CHECK_CASE(Registry, AHandleOfADeletedKeyFailsAfterTheKeyIsMadeAgain) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey before = Create(system.get(), "Post");
  CHECK_EQ(Set(before.get(), "Post000", {1}), plat::kErrorSuccess);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), Under("Post").c_str()), plat::kErrorSuccess);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), Under("Post").c_str()), plat::kErrorFileNotFound);
  const plat::UniqueKey after = Create(system.get(), "Post");

  uint32_t size = 0;
  CHECK_EQ(plat::RegistryQueryValue(before.get(), "Post000", nullptr, nullptr, &size), plat::kErrorKeyDeleted);
  CHECK_EQ(Set(before.get(), "Post000", {2}), plat::kErrorKeyDeleted);
  char name[16];
  uint32_t length = sizeof name;
  CHECK_EQ(plat::RegistryEnumValue(before.get(), 0, name, &length, nullptr, nullptr, nullptr),
           plat::kErrorKeyDeleted);
  plat::RegKeyInfo info;
  CHECK_EQ(plat::RegistryQueryKeyInfo(before.get(), &info), plat::kErrorKeyDeleted);
  // The key made again holds nothing of the old one.
  CHECK_EQ(plat::RegistryQueryKeyInfo(after.get(), &info), plat::kErrorSuccess);
  CHECK_EQ(info.valueCount, 0u);
  CHECK_EQ(plat::RegistryCloseKey(nullptr), plat::kErrorInvalidHandle);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

CHECK_CASE(Registry, QueryValueFollowsTheSizeProtocol) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey key = Create(system.get(), "");
  CHECK_EQ(Set(key.get(), "Status", {1, 2, 3, 4, 5}), plat::kErrorSuccess);
  const struct {
    bool withData;
    uint32_t room;
    plat::Win32Error expected;
    bool copied;
  } cases[] = {
      {false, 0, plat::kErrorSuccess, false},   // the size only
      {true, 4, plat::kErrorMoreData, false},   // one byte short
      {true, 0, plat::kErrorMoreData, false},   // no room
      {true, 5, plat::kErrorSuccess, true},     // exact
      {true, 8, plat::kErrorSuccess, true},     // more than enough
  };
  for (const auto& c : cases) {
    Bytes buffer(8, 0xEE);
    uint32_t size = c.room;
    uint32_t type = 0;
    CHECK_EQ(plat::RegistryQueryValue(key.get(), "status", &type, c.withData ? buffer.data() : nullptr, &size),
             c.expected);
    CHECK_EQ(size, 5u);
    CHECK_EQ(type, plat::kRegBinary);
    const Bytes expected = c.copied ? Bytes{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE} : Bytes(8, 0xEE);
    CHECK(buffer == expected);
  }
  uint32_t size = 8;
  uint8_t buffer[8];
  CHECK_EQ(plat::RegistryQueryValue(key.get(), "Missing", nullptr, buffer, &size), plat::kErrorFileNotFound);
  CHECK_EQ(plat::RegistryQueryValue(key.get(), "Status", nullptr, buffer, nullptr), plat::kErrorInvalidParameter);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

// The ANSI calls see one byte per character of a string, in its data, its
// size and the key's longest data, for every byte an ANSI text may hold.
CHECK_CASE(Registry, StringValuesAreSeenAsAnsi) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey key = Create(system.get(), "Parameters");
  std::string high;
  for (int c = 0x20; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
  high.push_back('\0');
  const std::string multi("CONSOLE1\0CONSOLE2\0\0", 19);
  const struct {
    const char* name;
    uint32_t type;
    std::string ansi;
  } cases[] = {
      {"ShutDwnCmdFile", plat::kRegSz, std::string("C:\\prepare.cmd\0", 15)},
      {"Path", plat::kRegExpandSz, std::string("%SystemRoot%\0", 13)},
      {"Destination", plat::kRegMultiSz, multi},
      {"Latin", plat::kRegSz, high},
  };
  for (const auto& c : cases) {
    const Bytes ansi(c.ansi.begin(), c.ansi.end());
    CHECK_EQ(plat::RegistrySetValue(key.get(), c.name, c.type, ansi.data(), static_cast<uint32_t>(ansi.size())),
             plat::kErrorSuccess);
    uint32_t size = 0;
    CHECK_EQ(plat::RegistryQueryValue(key.get(), c.name, nullptr, nullptr, &size), plat::kErrorSuccess);
    CHECK_EQ(size, ansi.size());
    Bytes read(size);
    CHECK_EQ(plat::RegistryQueryValue(key.get(), c.name, nullptr, read.data(), &size), plat::kErrorSuccess);
    CHECK(read == ansi);
  }
  // The longest data is what the ANSI calls read on the simulation and the
  // stored UTF-16 size on Wine: an upper bound either way.
  plat::RegKeyInfo info;
  CHECK_EQ(plat::RegistryQueryKeyInfo(key.get(), &info), plat::kErrorSuccess);
  CHECK(info.longestValueData >= high.size() && info.longestValueData <= 2 * high.size());
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

// Windows enumerates a key's values in creation order, as the simulation
// does; Wine in the order of their names. Either way re-setting a value
// keeps its place, and a name or data buffer that is too small gets 234 with
// the data size needed. What such a call leaves in the buffers is not to be
// read: Wine copies the data when only the name is short, the simulation
// copies nothing.
CHECK_CASE(Registry, EnumerationInCreationOrNameOrderWithItsSizes) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey key = Create(system.get(), "CriticalErr");
  for (const char* name : {"CriticalErr001", "CriticalErr000", "CriticalErr002"})
    CHECK_EQ(Set(key.get(), name, {static_cast<uint8_t>(name[13])}), plat::kErrorSuccess);
  CHECK_EQ(Set(key.get(), "CriticalErr000", {7, 7, 7}), plat::kErrorSuccess);

  std::vector<std::string> order;
  for (uint32_t index = 0; index < 3; ++index) {
    char name[32];
    uint32_t nameLength = sizeof name;
    uint8_t data[4];
    uint32_t dataSize = sizeof data;
    uint32_t type = 0;
    CHECK_EQ(plat::RegistryEnumValue(key.get(), index, name, &nameLength, &type, data, &dataSize),
             plat::kErrorSuccess);
    order.emplace_back(name);
    CHECK_EQ(nameLength, 14u);
    CHECK_EQ(type, plat::kRegBinary);
    CHECK_EQ(dataSize, order.back() == "CriticalErr000" ? 3u : 1u);
  }
  const std::vector<std::string> created = {"CriticalErr001", "CriticalErr000", "CriticalErr002"};
  const std::vector<std::string> byName = {"CriticalErr000", "CriticalErr001", "CriticalErr002"};
  CHECK(order == created || order == byName);
  char name[32];
  uint32_t nameLength = sizeof name;
  CHECK_EQ(plat::RegistryEnumValue(key.get(), 3, name, &nameLength, nullptr, nullptr, nullptr),
           plat::kErrorNoMoreItems);

  // The value of three bytes, wherever it is; it needs 15 characters of room
  // for its name with the NUL.
  uint32_t index = 0;
  while (index < order.size() && order[index] != "CriticalErr000") ++index;
  const struct {
    uint32_t nameRoom, dataRoom;
  } small[] = {{14, 3}, {15, 2}, {1, 0}};
  for (const auto& c : small) {
    char shortName[32];
    std::memset(shortName, 'x', sizeof shortName);
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t room = c.nameRoom;
    uint32_t dataSize = c.dataRoom;
    CHECK_EQ(plat::RegistryEnumValue(key.get(), index, shortName, &room, nullptr, data, &dataSize),
             plat::kErrorMoreData);
    CHECK_EQ(dataSize, 3u);
    room = 15;
    dataSize = 3;
    CHECK_EQ(plat::RegistryEnumValue(key.get(), index, shortName, &room, nullptr, data, &dataSize),
             plat::kErrorSuccess);
    CHECK_EQ(std::string(shortName), std::string("CriticalErr000"));
  }
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

// Subkeys enumerate by name with the case they were made with; a name that
// does not fit its room is refused, and the walk ends past the last.
CHECK_CASE(Registry, SubkeysEnumerateByNameAndKeepTheirCase) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey key = Create(system.get(), "EISA");
  for (const char* path : {"EISA\\Slot002", "EISA\\function000", "EISA\\Slot001\\Below"})
    Create(system.get(), path);
  std::vector<std::string> names;
  for (uint32_t index = 0;; ++index) {
    char name[plat::kMaxKeyNameLength + 1];
    uint32_t room = sizeof name;
    const plat::Win32Error status = plat::RegistryEnumKey(key.get(), index, name, &room);
    if (status == plat::kErrorNoMoreItems) break;
    CHECK_EQ(status, plat::kErrorSuccess);
    CHECK_EQ(room, std::strlen(name));
    names.emplace_back(name);
    CHECK(index < 3);
    if (index >= 3) break;
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](unsigned char x, unsigned char y) { return std::toupper(x) < std::toupper(y); });
  });
  CHECK(sorted == (std::vector<std::string>{"function000", "Slot001", "Slot002"}));

  char shortName[8];
  uint32_t room = 7;  // "Slot001" needs 8 with its NUL
  uint32_t index = 0;
  while (index < names.size() && names[index] != "Slot001") ++index;
  CHECK_EQ(plat::RegistryEnumKey(key.get(), index, shortName, &room), plat::kErrorMoreData);
  const plat::UniqueKey leaf = Create(system.get(), "EISA\\Slot001\\Below");
  room = sizeof shortName;
  CHECK_EQ(plat::RegistryEnumKey(leaf.get(), 0, shortName, &room), plat::kErrorNoMoreItems);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

CHECK_CASE(Registry, KeyInformationCountsAndMeasures) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey key = Create(system.get(), "Component");
  Create(system.get(), "Component\\CriticalErr");
  const plat::UniqueKey empty = Create(system.get(), "Component\\Thermal");
  CHECK_EQ(Set(key.get(), "LastCriticalErr", Bytes(279, 1)), plat::kErrorSuccess);
  CHECK_EQ(Set(key.get(), "Ftps", {2, 2}), plat::kErrorSuccess);
  const uint8_t word[4] = {};
  CHECK_EQ(plat::RegistrySetValue(key.get(), "", plat::kRegDword, word, 4), plat::kErrorSuccess);
  plat::RegKeyInfo info;
  CHECK_EQ(plat::RegistryQueryKeyInfo(key.get(), &info), plat::kErrorSuccess);
  CHECK_EQ(info.subKeyCount, 2u);
  CHECK_EQ(info.valueCount, 3u);
  CHECK_EQ(info.longestValueName, 15u);
  CHECK_EQ(info.longestValueData, 279u);

  CHECK_EQ(plat::RegistryQueryKeyInfo(empty.get(), &info), plat::kErrorSuccess);
  CHECK_EQ(info.subKeyCount, 0u);
  CHECK_EQ(info.valueCount, 0u);
  CHECK_EQ(info.longestValueName, 0u);
  CHECK_EQ(info.longestValueData, 0u);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}

// Native paths name the keys of HKEY_LOCAL_MACHINE without regard to case
// (of the characters that have one in every code page); only `length`
// characters count.
CHECK_CASE(Registry, NativePathsNameTheSameKeys) {
  const plat::UniqueKey system = OpenSystem();
  const plat::UniqueKey store = Create(system.get(), "", RegVolatility::Volatile);
  CHECK_EQ(Set(store.get(), "Status", {4}), plat::kErrorSuccess);
  Create(system.get(), "Is?", RegVolatility::Volatile);

  const struct {
    std::u16string path;
    size_t length;  // 0: the whole path
    plat::NtStatus expected;
    const char* valueKey;  // the subkey below which "Status" is read, or null
  } cases[] = {
      {u"\\Registry\\Machine\\System", 0, plat::kStatusSuccess, "PlatformContract"},
      {u"\\REGISTRY\\MACHINE\\SYSTEM\\PLATFORMCONTRACT", 0, plat::kStatusSuccess, ""},
      {u"\\registry\\machine", 0, plat::kStatusSuccess, "system\\platformcontract"},
      {u"\\Registry\\Machine\\System\\PlatformContractExtra", 41, plat::kStatusSuccess, ""},
      {u"\\Registry\\Machine\\System\\NoSuchKey", 0, plat::kStatusObjectNameNotFound, nullptr},
      {u"\\Registry\\Machine\\Syst\u00C9m", 0, plat::kStatusObjectNameNotFound, nullptr},
      {u"\\Registry\\Machine\\Syst\u0415m", 0, plat::kStatusObjectNameNotFound, nullptr},
      {u"\\Registry\\Machine\\System\\PlatformContract\\Is\u0415", 0, plat::kStatusObjectNameNotFound,
       nullptr},
      {u"", 0, plat::kStatusObjectNameInvalid, nullptr},
  };
  for (const auto& c : cases) {
    plat::RegKey key = plat::RegistryLocalMachine();
    const plat::NtStatus status =
        plat::RegistryNativeOpenKey(c.path.data(), c.length != 0 ? c.length : c.path.size(), &key);
    if (status != c.expected)
      check::Fail(__FILE__, __LINE__, "native open of a path of " + std::to_string(c.path.size()) +
                                          " characters: " + check::Show(status));
    if (c.valueKey == nullptr) {
      CHECK(key == nullptr);
      continue;
    }
    const plat::UniqueKey native(key);
    plat::UniqueKey holder;
    CHECK_EQ(plat::RegistryOpenKey(native.get(), c.valueKey, RegAccess::Read, holder.put()), plat::kErrorSuccess);
    CHECK(Read(holder.get(), "Status") == Bytes{4});
  }
  // A relative name fails (Wine: path syntax bad; the simulation: name
  // invalid); Wine opens a path with a trailing backslash, which the
  // simulation refuses. The store's native root is neither.
  const std::u16string relative = u"Registry\\Machine\\System";
  plat::RegKey key = plat::RegistryLocalMachine();
  CHECK(!plat::NtSuccess(plat::RegistryNativeOpenKey(relative.data(), relative.size(), &key)));
  CHECK(key == nullptr);
  const std::u16string trailing = u"\\Registry\\Machine\\System\\";
  const plat::NtStatus status = plat::RegistryNativeOpenKey(trailing.data(), trailing.size(), &key);
  CHECK(status == plat::kStatusSuccess || status == plat::kStatusObjectNameInvalid);
  CHECK_EQ(key != nullptr, status == plat::kStatusSuccess);
  if (key != nullptr) CHECK_EQ(plat::RegistryCloseKey(key), plat::kErrorSuccess);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), kRoot), plat::kErrorSuccess);
}
