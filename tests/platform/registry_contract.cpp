// The registry through the platform calls: names and case, volatile keys,
// paths that open and paths that do not, enumeration and its buffers, key
// information, rights, and a deleted key's handles. Every case works below
// HKEY_LOCAL_MACHINE\SYSTEM\PlatformContract, removed before the case.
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
  // Deleting a subtree needs rights on the keys deleted, not on the handle it
  // is named from: Windows deletes it; the simulation asks full access of
  // that handle and refuses with 5, keeping the key.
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
