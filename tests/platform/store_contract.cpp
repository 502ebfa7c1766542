// The management registry store's helpers against the system's own registry:
// volatile keys, value sizes, the enumeration order behind whole-table
// reads, the two-call table read, and a key deleted and made again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mvxmgmt/common/gethand.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "mvxmgmt/mgmtsrvc/srvcutil.h"
#include "platform/heap.h"
#include "platform/raii.h"
#include "platform/registry.h"
#include "tests/platform/backend.h"
#include "tests/support/check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// HKEY_LOCAL_MACHINE\SYSTEM, as start-up opens it, with no store below it.
plat::UniqueKey FreshSystem() {
  // The handle returned here owns the open key, so each case keeps it in a local for as long as it
  // passes `system.get()` to the helpers.
  plat::UniqueKey system;
  CHECK_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), mvx::kKeySystem, plat::RegAccess::All,
                                 system.put()),
           plat::kErrorSuccess);
  // Both roots go, because a run that stopped part way can leave either one behind. A root that
  // isn't there is the normal state on a clean machine, so file-not-found counts as success too.
  for (const char* root : {"Morvex", "MorvexPermanent"}) {
    const plat::Win32Error deleted = plat::RegistryDeleteTree(system.get(), root);
    CHECK(deleted == plat::kErrorSuccess || deleted == plat::kErrorFileNotFound);
  }
  return system;
}

// A record of `size` bytes whose first byte names it and whose other bytes
// differ from every other record's.
Bytes Record(uint32_t size, uint8_t tag) {
  Bytes record(size);
  // The sum is cut to a byte, so it wraps past 0xFF: `Record(8, 0x40)` gives 0x40, 0x47, 0x4E and
  // so on up to 0x71. Since 7 is odd, the pattern repeats only after 256 bytes, which shows up a
  // record copied from the wrong offset.
  for (uint32_t i = 0; i < size; ++i) record[i] = static_cast<uint8_t>(tag + i * 7);
  if (size != 0) record[0] = tag;
  return record;
}

// Builds the value name from the row's prefix and the instance number, so instance 10 of
// `kRowCriticalErr` is written as "CriticalErr00A". Missing keys on the row's path are made on the
// way. The status is returned unchecked so that the check fails in the calling case.
plat::Win32Error WriteInstance(plat::RegKey system, mvx::KeyRow row, uint32_t instance,
                               const Bytes& record) {
  char name[32];
  mvx::InstanceValueName(mvx::AgentValueName(row), instance, name, sizeof name);
  return mvx::Create_keyval(system, mvx::KeyPath(row), name, plat::kRegBinary, record.data(),
                            static_cast<uint32_t>(record.size()));
}

// The value names of a key in the registry's enumeration order.
std::vector<std::string> EnumeratedNames(plat::RegKey system, const char* path) {
  // A key that can't be opened gives an empty list, the same as a key without values, so callers
  // check the size before they index.
  std::vector<std::string> names;
  plat::UniqueKey key;
  if (plat::RegistryOpenKey(system, path, plat::RegAccess::Read, key.put()) != plat::kErrorSuccess)
    return names;
  for (uint32_t index = 0;; ++index) {
    char name[64];
    // The length is both input and output. It goes in as the room in `name` and comes back as the
    // name's length without the terminator, so it has to be set again for each index; otherwise a
    // longer name after a short one would not fit.
    uint32_t length = sizeof name;
    const plat::Win32Error status =
        plat::RegistryEnumValue(key.get(), index, name, &length, nullptr, nullptr, nullptr);
    // Running out of values is the expected end of the loop. Another status fails the check, and
    // the loop still stops instead of repeating the error for ever.
    if (status != plat::kErrorSuccess) {
      CHECK_EQ(status, plat::kErrorNoMoreItems);
      break;
    }
    CHECK_EQ(length, std::strlen(name));
    names.emplace_back(name);
  }
  return names;
}

// A whole-table read through the two-call protocol, the buffer freed here.
struct TableRead {
  // `data` stays empty unless the read succeeded and handed back a buffer, so a case looks at its
  // size before it reads a byte.
  mvx::Status status = 0;
  uint32_t count = 0;
  Bytes data;
};
TableRead ReadTable(mvx::KeyRow row) {
  TableRead read;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  read.status = mvx::readRegistryTableData(&buffer, row, &read.count, &size);
  // Ownership is taken before the status is looked at, so the buffer is freed whatever the read
  // returned. The bytes are copied out because `owned` releases it on return.
  const plat::UniqueHeap<uint8_t> owned(buffer);
  if (read.status == mvx::kOk && buffer != nullptr) read.data.assign(buffer, buffer + size);
  return read;
}

// A table read of a key that is not there reports so to the local event log.
void ExpectTableReadFailure() {
  // These expectations are set before the read that triggers them, so a case calls this helper
  // first and `ReadTable` after it.
  contract::ExpectRegister("", mvx::kEventSourceName);
  contract::ExpectReport({mvx::evt::kTableReadFailed, 0, 6, 1, 4});
  contract::ExpectDeregister();
}

// A key that is volatile refuses a non-volatile child.
bool IsVolatile(plat::RegKey system, const std::string& path) {
  // False also comes back when the key can't be opened, so false on its own does not show that the
  // key exists.
  plat::UniqueKey key;
  if (plat::RegistryOpenKey(system, path.c_str(), plat::RegAccess::All, key.put()) !=
      plat::kErrorSuccess)
    return false;
  plat::UniqueKey child;
  const plat::Win32Error status = plat::RegistryCreateKey(
      key.get(), "NonVolatileChild", plat::RegVolatility::NonVolatile, plat::RegAccess::All,
      child.put());
  // A child that could be made shows the parent is non-volatile. It is removed again so that the
  // probe leaves the key as it was.
  if (status == plat::kErrorSuccess) plat::RegistryDeleteTree(key.get(), "NonVolatileChild");
  return status == plat::kErrorChildMustBeVolatile;
}

}  // namespace

CHECK_CASE(Store, RecordWriteMakesEveryMissingKeyVolatile) {
  const plat::UniqueKey system = FreshSystem();
  const Bytes record = Record(8, 0x40);
  CHECK_EQ(mvx::Create_keyval(system.get(), mvx::KeyPath(mvx::kRowFanTable), "Fan000",
                              plat::kRegBinary, record.data(), 8),
           plat::kErrorSuccess);
  // The single write above had none of these five levels to start from, so each one was made by
  // that call and is probed on its own, from the root down to the table's key.
  for (const char* path : {"Morvex", "Morvex\\Health", "Morvex\\Health\\Component",
                           "Morvex\\Health\\Component\\Thermal",
                           "Morvex\\Health\\Component\\Thermal\\FanTable"}) {
    // Reported through `Fail` instead of a plain check so that the message says which level was
    // wrong.
    if (!IsVolatile(system.get(), path)) check::Fail(__FILE__, __LINE__, std::string(path) + " is not volatile");
  }
  // A key made without a value name holds no value.
  CHECK_EQ(mvx::Create_keyval(system.get(), mvx::KeyPath(mvx::kRowOptRom), nullptr, 0, nullptr, 0),
           plat::kErrorSuccess);
  CHECK(IsVolatile(system.get(), mvx::KeyPath(mvx::kRowOptRom)));
  plat::UniqueKey optRom;
  CHECK_EQ(plat::RegistryOpenKey(system.get(), mvx::KeyPath(mvx::kRowOptRom), plat::RegAccess::Read,
                                 optRom.put()),
           plat::kErrorSuccess);
  plat::RegKeyInfo info;
  CHECK_EQ(plat::RegistryQueryKeyInfo(optRom.get(), &info), plat::kErrorSuccess);
  CHECK_EQ(info.valueCount, 0u);
}

CHECK_CASE(Store, KeyThatExistsIsOpenedUnchanged) {
  const plat::UniqueKey system = FreshSystem();
  bool created = false;
  plat::UniqueKey permanent;
  CHECK_EQ(plat::RegistryCreateKey(system.get(), "MorvexPermanent\\Threshold",
                                   plat::RegVolatility::NonVolatile, plat::RegAccess::All,
                                   permanent.put(), &created),
           plat::kErrorSuccess);
  CHECK(created);
  plat::UniqueKey again;
  // The second create asks for a volatile key, but the key already exists, so it is only opened
  // and the requested volatility has no effect. `created` is still true from the first call, so
  // the false checked below must have been written by this one.
  CHECK_EQ(plat::RegistryCreateKey(system.get(), "MorvexPermanent\\Threshold",
                                   plat::RegVolatility::Volatile, plat::RegAccess::All, again.put(),
                                   &created),
           plat::kErrorSuccess);
  CHECK(!created);

  const uint8_t index[4] = {3, 0, 0, 0};
  // This helper makes missing keys volatile, but here the key is already there. The probe after it
  // shows that writing a value through the helper leaves a non-volatile key as it was.
  CHECK_EQ(mvx::Create_keyval(system.get(), "MorvexPermanent\\Threshold", "NextAlarmIndex",
                              plat::kRegDword, index, sizeof index),
           plat::kErrorSuccess);
  CHECK(!IsVolatile(system.get(), "MorvexPermanent\\Threshold"));
  // A non-volatile key would outlast a restart, so this case clears its own root instead of
  // leaving that to the next one.
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), "MorvexPermanent"), plat::kErrorSuccess);
}

// What a size query, a short buffer and an exact buffer give for each kind of
// value the store and the configuration hold.
CHECK_CASE(Store, ValueSizesAndShortBuffers) {
  const plat::UniqueKey system = FreshSystem();
  struct Case {
    const char* name;
    uint32_t type;
    Bytes data;
  };
  // The sizes cover a value longer than 256 bytes, a very short one, one with no bytes at all and
  // a four-byte number.
  const Case cases[] = {
      {"LastCriticalErr", plat::kRegBinary, Record(279, 0x11)},
      {"Ftps", plat::kRegBinary, Record(2, 0x22)},
      {"Empty", plat::kRegBinary, {}},
      {"NextAlarmIndex", plat::kRegDword, {7, 0, 0, 0}},
  };
  plat::UniqueKey key;
  CHECK_EQ(plat::RegistryCreateKey(system.get(), mvx::KeyPath(mvx::kRowHealthComponent),
                                   plat::RegVolatility::Volatile, plat::RegAccess::All, key.put()),
           plat::kErrorSuccess);
  for (const Case& c : cases) {
    const auto size = static_cast<uint32_t>(c.data.size());
    CHECK_EQ(plat::RegistrySetValue(key.get(), c.name, c.type, c.data.data(), size),
             plat::kErrorSuccess);
    uint32_t type = 0;
    // The starting value matches none of the sizes, so a query that leaves it untouched is
    // noticed. With zero, the empty value would pass without anything being written.
    uint32_t needed = 0xDEAD;
    CHECK_EQ(plat::RegistryQueryValue(key.get(), c.name, &type, nullptr, &needed), plat::kErrorSuccess);
    CHECK_EQ(type, c.type);
    CHECK_EQ(needed, size);
    // Eight filler bytes follow the value's own room. They reveal a write past the end and give
    // the empty value a buffer that isn't null.
    Bytes read(size + 8, 0xEE);
    // The empty value is left out because `size - 1` would wrap to 0xFFFFFFFF, which is no short
    // buffer.
    if (size != 0) {
      uint32_t shorter = size - 1;
      CHECK_EQ(plat::RegistryQueryValue(key.get(), c.name, nullptr, read.data(), &shorter),
               plat::kErrorMoreData);
      // The refused call replaces the room offered with the room needed: 278 goes in for the
      // 279-byte value and 279 comes out.
      CHECK_EQ(shorter, size);
    }
    uint32_t room = static_cast<uint32_t>(read.size());
    CHECK_EQ(plat::RegistryQueryValue(key.get(), c.name, nullptr, read.data(), &room),
             plat::kErrorSuccess);
    CHECK_EQ(room, size);
    CHECK(std::equal(c.data.begin(), c.data.end(), read.begin()));
    CHECK_EQ(read[size], 0xEE);  // nothing written past the value
  }

  // Strings are stored as UTF-16 and read back as ANSI.
  const char text[] = "ASSET-0042";
  // `sizeof text` counts the terminator, so 11 bytes are passed for the ten characters.
  CHECK_EQ(plat::RegistrySetValue(key.get(), "Asset", plat::kRegSz,
                                  reinterpret_cast<const uint8_t*>(text), sizeof text),
           plat::kErrorSuccess);
  char back[32] = {};
  uint32_t room = sizeof back;
  CHECK_EQ(plat::RegistryQueryValue(key.get(), "Asset", nullptr, reinterpret_cast<uint8_t*>(back),
                                    &room),
           plat::kErrorSuccess);
  CHECK_EQ(std::string(back), std::string(text));
  // The size read back is again 11, counted in ANSI bytes with the terminator and not in the
  // UTF-16 bytes held by the registry.
  CHECK_EQ(room, sizeof text);
  CHECK_EQ(plat::RegistryQueryValue(key.get(), "NoSuchValue", nullptr, nullptr, &room),
           plat::kErrorFileNotFound);
}

// Instances written in their order come back in that order; a key whose
// instances were written out of order is read in whatever order the
// registry enumerates, and the table read follows the registry.
CHECK_CASE(Store, TableReadFollowsTheEnumerationOrder) {
  const plat::UniqueKey system = FreshSystem();
  constexpr uint32_t kRecord = 99;
  constexpr uint32_t kInstances = 13;  // past "00A": names of two hex digits
  for (uint32_t i = 0; i < kInstances; ++i)
    CHECK_EQ(WriteInstance(system.get(), mvx::kRowCriticalErr, i,
                           Record(kRecord, static_cast<uint8_t>(i))),
             plat::kErrorSuccess);
  const TableRead inOrder = ReadTable(mvx::kRowCriticalErr);
  CHECK_EQ(inOrder.status, mvx::kOk);
  CHECK_EQ(inOrder.count, kInstances);
  CHECK_EQ(inOrder.data.size(), size_t{kInstances} * kRecord);
  // The size is tested again in the loop condition so that a short table fails the check above
  // without being read past its end. A full one holds 13 * 99 = 1287 bytes, with record i at
  // offset i * 99.
  for (uint32_t i = 0; i < kInstances && inOrder.data.size() == size_t{kInstances} * kRecord; ++i) {
    const Bytes expected = Record(kRecord, static_cast<uint8_t>(i));
    CHECK(std::equal(expected.begin(), expected.end(), inOrder.data.begin() + i * kRecord));
  }
  const std::vector<std::string> names =
      EnumeratedNames(system.get(), mvx::KeyPath(mvx::kRowCriticalErr));
  CHECK_EQ(names.size(), size_t{kInstances});
  if (names.size() == kInstances) {
    CHECK_EQ(names.front(), std::string("CriticalErr000"));
    CHECK_EQ(names[10], std::string("CriticalErr00A"));
  }

  constexpr uint32_t kCorrected = 98;
  // The tags are 0x30 plus the instance number, so the first byte of a record tells which instance
  // it is, wherever it lands in the table.
  for (const uint32_t i : {2u, 0u, 1u})
    CHECK_EQ(WriteInstance(system.get(), mvx::kRowCorrectedMem, i,
                           Record(kCorrected, static_cast<uint8_t>(0x30 + i))),
             plat::kErrorSuccess);
  const TableRead shuffled = ReadTable(mvx::kRowCorrectedMem);
  CHECK_EQ(shuffled.status, mvx::kOk);
  CHECK_EQ(shuffled.count, 3u);
  const std::vector<std::string> order =
      EnumeratedNames(system.get(), mvx::KeyPath(mvx::kRowCorrectedMem));
  CHECK_EQ(order.size(), size_t{3});
  for (size_t i = 0; i < order.size() && shuffled.data.size() == 3 * kCorrected; ++i) {
    // "CorrectedMem" is twelve characters long, and what follows is the instance number in hex. If
    // the name at position i ends in 002, the record at offset i * 98 has to begin with 0x32.
    const uint32_t instance = static_cast<uint32_t>(std::stoul(order[i].substr(12), nullptr, 16));
    CHECK_EQ(shuffled.data[i * kCorrected], 0x30 + instance);
  }
}

CHECK_CASE(Store, TwoCallReadOfValuesOfUnequalLength) {
  const plat::UniqueKey system = FreshSystem();
  // The lengths differ so that the number of values times the longest one, 297, can be told apart
  // from their sum, 159.
  const Bytes values[] = {Record(10, 0x01), Record(99, 0x02), Record(50, 0x03)};
  for (uint32_t i = 0; i < 3; ++i) CHECK_EQ(WriteInstance(system.get(), mvx::kRowPostMsg, i, values[i]), 0u);

  uint32_t size = 0;
  uint32_t longest = 0;
  uint32_t count = 0;
  // With no buffer the call only measures. It answers more-data, and the size it gives is room for
  // every value at the longest length, an upper bound on what will be copied.
  CHECK_EQ(mvx::get_reginfo(nullptr, mvx::kRowPostMsg, nullptr, mvx::kNativeSystemRoot, nullptr,
                            &size, &longest, &count),
           plat::kErrorMoreData);
  CHECK_EQ(size, 3u * 99u);
  CHECK_EQ(longest, 99u);
  CHECK_EQ(count, 3u);

  Bytes buffer(size, 0xEE);
  // One byte below the bound is refused, although 296 bytes would easily hold the 159 that are
  // really copied. The room is compared with the bound, not with the sum.
  uint32_t shortSize = size - 1;
  CHECK_EQ(mvx::get_reginfo(nullptr, mvx::kRowPostMsg, nullptr, mvx::kNativeSystemRoot,
                            buffer.data(), &shortSize, &longest, &count),
           plat::kErrorMoreData);
  CHECK_EQ(shortSize, size);
  CHECK_EQ(buffer[0], 0xEE);  // nothing copied

  CHECK_EQ(mvx::get_reginfo(nullptr, mvx::kRowPostMsg, nullptr, mvx::kNativeSystemRoot,
                            buffer.data(), &size, &longest, &count),
           plat::kErrorSuccess);
  // The values are copied end to end without padding, in enumeration order. If that order is 0, 1,
  // 2, they start at offsets 0, 10 and 109, so a reader can't step through the buffer by the
  // longest length.
  Bytes packed;
  for (const std::string& name : EnumeratedNames(system.get(), mvx::KeyPath(mvx::kRowPostMsg))) {
    // "Post" is four characters long, and the hex digits after it pick the value that was written
    // under that name.
    const Bytes& value = values[std::stoul(name.substr(4), nullptr, 16)];
    packed.insert(packed.end(), value.begin(), value.end());
  }
  CHECK_EQ(packed.size(), size_t{159});
  CHECK(std::equal(packed.begin(), packed.end(), buffer.begin()));
}

CHECK_CASE(Store, TableReadOfAnEmptyKeyAndOfAMissingOne) {
  const plat::UniqueKey system = FreshSystem();
  // Only the missing key is expected to be reported. No expectation is set for the empty key
  // further down, because reading it succeeds with a count of zero.
  ExpectTableReadFailure();
  const TableRead missing = ReadTable(mvx::kRowCorrectedMem);
  CHECK_EQ(missing.status, mvx::kFailed);

  CHECK_EQ(mvx::Create_keyval(system.get(), mvx::KeyPath(mvx::kRowCorrectedMem), nullptr, 0, nullptr, 0),
           plat::kErrorSuccess);
  const TableRead empty = ReadTable(mvx::kRowCorrectedMem);
  CHECK_EQ(empty.status, mvx::kOk);
  CHECK_EQ(empty.count, 0u);
  CHECK(empty.data.empty());
}

// The POST messages' key is deleted and made again with fewer instances;
// a handle opened before the delete no longer reaches anything.
CHECK_CASE(Store, KeyDeletedAndMadeAgain) {
  const plat::UniqueKey system = FreshSystem();
  for (uint32_t i = 0; i < 4; ++i)
    CHECK_EQ(WriteInstance(system.get(), mvx::kRowPostMsg, i, Record(258, static_cast<uint8_t>(i))), 0u);
  plat::UniqueKey before;
  // This handle stays open across the delete below, which succeeds all the same.
  CHECK_EQ(mvx::openKey(mvx::kRowPostMsg, before.put()), plat::kErrorSuccess);

  CHECK_EQ(plat::RegistryDeleteTree(system.get(), mvx::KeyPath(mvx::kRowPostMsg)), plat::kErrorSuccess);
  plat::UniqueKey gone;
  CHECK_EQ(plat::RegistryOpenKey(system.get(), mvx::KeyPath(mvx::kRowPostMsg), plat::RegAccess::Read,
                                 gone.put()),
           plat::kErrorFileNotFound);
  uint32_t size = 0;
  // Through the old handle the answer is key-deleted, while opening the path again gives
  // file-not-found. Code that holds a row's key open has to expect the first of these.
  CHECK_EQ(plat::RegistryQueryValue(before.get(), "Post000", nullptr, nullptr, &size),
           plat::kErrorKeyDeleted);
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), mvx::KeyPath(mvx::kRowPostMsg)),
           plat::kErrorFileNotFound);

  // Only instance 0 is written again. A count of one and the new tag 0x77 show that nothing of the
  // four earlier records comes back with the key.
  CHECK_EQ(WriteInstance(system.get(), mvx::kRowPostMsg, 0, Record(258, 0x77)), 0u);
  const TableRead again = ReadTable(mvx::kRowPostMsg);
  CHECK_EQ(again.status, mvx::kOk);
  CHECK_EQ(again.count, 1u);
  CHECK(!again.data.empty() && again.data[0] == 0x77);
  CHECK(IsVolatile(system.get(), mvx::KeyPath(mvx::kRowPostMsg)));

  // A whole subtree goes at once.
  CHECK_EQ(plat::RegistryDeleteTree(system.get(), "Morvex\\Health"), plat::kErrorSuccess);
  // The row's key went with its parent, so this read fails and is reported just as for a key that
  // was never made.
  ExpectTableReadFailure();
  CHECK(ReadTable(mvx::kRowPostMsg).status == mvx::kFailed);
}

// openKey hands back a row's key below the native root, writable for the
// SET handlers' record rewrites.
CHECK_CASE(Store, RowKeyThroughTheNativeRoot) {
  const plat::UniqueKey system = FreshSystem();
  plat::UniqueKey missing;
  // `openKey` takes no system handle and does not make the row's key. When the key is missing, the
  // caller's handle stays empty.
  CHECK_EQ(mvx::openKey(mvx::kRowCpr, missing.put()), plat::kErrorFileNotFound);
  CHECK(!missing);

  const Bytes cpr = Record(189, 0x52);
  CHECK_EQ(mvx::Create_keyval(system.get(), mvx::KeyPath(mvx::kRowCpr), "Cpr", plat::kRegBinary,
                              cpr.data(), 189),
           plat::kErrorSuccess);
  plat::UniqueKey row;
  CHECK_EQ(mvx::openKey(mvx::kRowCpr, row.put()), plat::kErrorSuccess);
  const Bytes rewritten = Record(189, 0x53);
  // The write goes through the handle from `openKey`, so it would be refused if that handle were
  // read-only. The new record has the same length and differs in its tag, so the comparison below
  // can't pass on the old bytes.
  CHECK_EQ(plat::RegistrySetValue(row.get(), "Cpr", plat::kRegBinary, rewritten.data(), 189),
           plat::kErrorSuccess);
  Bytes read(189);
  uint32_t size = 189;
  CHECK_EQ(plat::RegistryQueryValue(row.get(), "Cpr", nullptr, read.data(), &size), plat::kErrorSuccess);
  CHECK(read == rewritten);
}

CHECK_CASE(Store, NativeRootPaths) {
  struct Case {
    const char* path;
    bool opens;
  };
  // Upper and lower case make no difference in these paths, but the leading backslash is required.
  // A path may also stop above the hive.
  const Case cases[] = {
      {"\\REGISTRY\\MACHINE\\SYSTEM", true},
      {"\\Registry\\Machine\\System", true},
      {"\\registry\\machine", true},
      {"\\REGISTRY\\MACHINE\\NoSuchHive", false},
      {"REGISTRY\\MACHINE\\SYSTEM", false},
  };
  for (const Case& c : cases) {
    // One is neither plain success nor a failure, so a path that should not open must have its
    // status written by the call for the checks below to pass.
    plat::NtStatus status = 1;
    const plat::RegKey key = mvx::get_handle(c.path, &status);
    if ((key != nullptr) != c.opens)
      check::Fail(__FILE__, __LINE__, std::string(c.path) + (c.opens ? " did not open" : " opened"));
    CHECK_EQ(plat::NtSuccess(status), c.opens);
    CHECK(c.opens || status < 0);
    // The close is called for each row, so it also receives the null handle of the paths that did
    // not open.
    mvx::cls_handle(key);
  }
  // Starting from zero, which counts as success, shows that the failing call itself sets the exact
  // status.
  plat::NtStatus status = 0;
  CHECK(mvx::get_handle("\\REGISTRY\\MACHINE\\NoSuchHive", &status) == nullptr);
  CHECK_EQ(status, plat::kStatusObjectNameNotFound);
}
