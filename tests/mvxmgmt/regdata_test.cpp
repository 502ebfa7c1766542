// Record writes, row keys, native handles and whole-table reads of the store.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mvxmgmt/common/gethand.h"
#include "mvxmgmt/common/regdata.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "tests/support/store_fixture.h"
#include "tests/support/faults.h"

namespace {

using storetest::Bytes;
using storetest::Le32;
using storetest::Record;
using storetest::RowPath;
using storetest::StoreTest;
using storetest::SystemPath;

// A missing value comes back as an empty vector, just like a value with no data, so a comparison
// with non-empty bytes also proves that the value exists.
std::vector<uint8_t> ValueData(const std::string& path, const std::string& name) {
  const auto value = sim::RegistryGetValue(path, name);
  return value ? value->data : std::vector<uint8_t>{};
}

// Keeps the entries whose machine name is empty, which are those written to the local log. Copies
// sent to remote machines are dropped, so the tests below can count one event per report.
std::vector<sim::LoggedEvent> LocalEvents() {
  std::vector<sim::LoggedEvent> local;
  for (const sim::LoggedEvent& e : sim::EventLogEntries())
    if (e.machine.empty()) local.push_back(e);
  return local;
}

// --- Create_keyval -------------------------------------------------------

using CreateKeyval = StoreTest;

// The fixture has made only SYSTEM, so all five levels below it have to come from this single
// call. The record runs from 0x40 to 0x47, which makes a shifted or shortened write show up in the
// comparison.
TEST_F(CreateKeyval, WritesTheRecordAndCreatesEveryMissingKeyVolatile) {
  const std::vector<uint8_t> record = Record(8, 0x40);
  ASSERT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowFanTable), "Fan000", plat::kRegBinary,
                               record.data(), 8),
            plat::kErrorSuccess);
  // Each prefix of the path is checked by itself, because a volatile last key says nothing about
  // the keys made on the way to it. SYSTEM is left out of the list: SetUp creates it non-volatile.
  for (const char* key : {"Morvex", "Morvex\\Health", "Morvex\\Health\\Component",
                          "Morvex\\Health\\Component\\Thermal",
                          "Morvex\\Health\\Component\\Thermal\\FanTable"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(sim::RegistryKeyExists(SystemPath(key)));
    EXPECT_TRUE(sim::RegistryKeyIsVolatile(SystemPath(key)));
  }
  const auto value = sim::RegistryGetValue(RowPath(mvx::kRowFanTable), "Fan000");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, plat::kRegBinary);
  EXPECT_EQ(value->data, record);
}

TEST_F(CreateKeyval, WithoutAValueNameOnlyMakesTheKey) {
  // Null and empty names must behave alike. The second pass finds the key already made by the
  // first, so it also shows that repeating the call succeeds and adds no unnamed value.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(name == nullptr ? "null name" : "empty name");
    ASSERT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowOptRom), name, plat::kRegBinary,
                                 nullptr, 0),
              plat::kErrorSuccess);
    EXPECT_TRUE(sim::RegistryKeyIsVolatile(RowPath(mvx::kRowOptRom)));
    EXPECT_TRUE(sim::RegistryValues(RowPath(mvx::kRowOptRom)).empty());
  }
}

TEST_F(CreateKeyval, OpensAnExistingKeyUnchangedAndReplacesValuesWhole) {
  // A key laid before the agent (non-volatile, with a value of its own).
  Put(mvx::kRowCpu, "Other", {1, 2, 3});
  // The 273-byte record is written first and the 5-byte one after it under the same name. Exactly
  // five bytes may remain; writing over the old data in place would leave 268 bytes of the long
  // record behind them.
  const std::vector<uint8_t> longRecord = Record(273, 1);
  const std::vector<uint8_t> shortRecord = Record(5, 9);
  ASSERT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowCpu), "Cpu000", plat::kRegBinary,
                               longRecord.data(), 273),
            plat::kErrorSuccess);
  ASSERT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowCpu), "Cpu000", plat::kRegBinary,
                               shortRecord.data(), 5),
            plat::kErrorSuccess);
  // Put made the key non-volatile, so a volatile key here would mean that the call had replaced it
  // instead of opening it. The untouched value "Other" shows the same from the side of the
  // contents.
  EXPECT_FALSE(sim::RegistryKeyIsVolatile(RowPath(mvx::kRowCpu)));
  EXPECT_EQ(ValueData(RowPath(mvx::kRowCpu), "Other"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(ValueData(RowPath(mvx::kRowCpu), "Cpu000"), shortRecord);
}

TEST_F(CreateKeyval, PassesRegistryFailuresUp) {
  // Faults are matched on a path that starts at SYSTEM, without the HKEY_LOCAL_MACHINE prefix that
  // RowPath adds for the direct registry checks.
  const std::string key = std::string("SYSTEM\\") + mvx::KeyPath(mvx::kRowMemory);
  // One fault stops the call before the key exists, the other after the key is open but before the
  // value is stored. Each has a different status, so a fixed error code returned for both would
  // fail.
  const struct {
    sim::RegistryOperation operation;
    int64_t status;
  } cases[] = {{sim::RegistryOperation::Create, plat::kErrorAccessDenied},
               {sim::RegistryOperation::Set, plat::kErrorNotEnoughMemory}};
  const std::vector<uint8_t> record = Record(8, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    // Removes the fault of the case before, so that only the operation under test can fail.
    sim::FaultClear();
    sim::FaultAdd(mvxtest::RegistryFault(c.operation, key, c.status));
    EXPECT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowMemory), "Memory", plat::kRegBinary,
                                 record.data(), 8),
              static_cast<mvx::Status>(c.status));
    EXPECT_FALSE(sim::RegistryGetValue(RowPath(mvx::kRowMemory), "Memory").has_value());
  }
  // With the faults gone, the refusal can come only from the arguments: a null record with a size
  // of 8. A null record is accepted above, where the size is 0 and there is no value name.
  sim::FaultClear();
  EXPECT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowMemory), "Memory", plat::kRegBinary,
                               nullptr, 8),
            plat::kErrorInvalidParameter);
}

// --- Create_keyvals and Create_storekey ----------------------------------------

using CreateKeyvals = StoreTest;

// Looks up how many calls of one kind reached exactly this row's key. The counters are keyed by
// the upper-case path from SYSTEM down, so the path is converted first; a pair that was never
// called has no entry and counts as 0.
uint64_t RegistryCalls(sim::RegistryOperation op, mvx::KeyRow row) {
  const sim::CallCounters c = sim::Counters();
  std::string path = std::string("SYSTEM\\") + mvx::KeyPath(row);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto it = c.registryByKey.find({op, path});
  return it == c.registryByKey.end() ? 0 : it->second;
}

TEST_F(CreateKeyvals, WritesEachRecordAsItsInstanceThroughOneCreate) {
  // Twelve records carry the instance number past 9, where the three-digit suffix turns
  // hexadecimal: instance 10 is named Fan00A, not Fan010.
  constexpr uint32_t kCount = 12;
  std::vector<uint8_t> records;
  for (uint32_t n = 0; n < kCount; ++n) {
    // Record n starts at byte n * 8 and is filled from n * 16. Record 10, for example, occupies
    // bytes 80 to 87 and holds 0xA0 to 0xA7, so no two records share a byte value and a wrong
    // stride cannot pass unnoticed.
    const std::vector<uint8_t> r = Record(8, static_cast<uint8_t>(n * 16));
    records.insert(records.end(), r.begin(), r.end());
  }
  ASSERT_EQ(mvx::Create_keyvals(System(), mvx::KeyPath(mvx::kRowFanTable), "Fan", plat::kRegBinary,
                                records.data(), 8, kCount),
            plat::kErrorSuccess);
  const std::vector<sim::RegistryValue> values = sim::RegistryValues(RowPath(mvx::kRowFanTable));
  ASSERT_EQ(values.size(), kCount);
  // Values are compared by position as well as by name, so the records must also have been written
  // in ascending instance order.
  for (uint32_t n = 0; n < kCount; ++n) {
    char name[32];
    mvx::InstanceValueName("Fan", n, name, sizeof name);
    EXPECT_EQ(values[n].name, name);
    EXPECT_EQ(values[n].data, Record(8, static_cast<uint8_t>(n * 16))) << name;
  }
  // A literal name checks the format independently of InstanceValueName, which supplied the
  // expected names in the loop.
  EXPECT_EQ(values[10].name, "Fan00A");
  EXPECT_TRUE(sim::RegistryKeyIsVolatile(SystemPath("Morvex\\Health\\Component\\Thermal")));
  // The row key is created once and held open for all twelve writes. Creating it again for each
  // record would store the same values but raise this count to 12.
  EXPECT_EQ(RegistryCalls(sim::RegistryOperation::Create, mvx::kRowFanTable), 1u);
  EXPECT_EQ(RegistryCalls(sim::RegistryOperation::Set, mvx::kRowFanTable), kCount);
}

TEST_F(CreateKeyvals, WithoutRecordsOnlyMakesTheKey) {
  // With a count of 0, neither the null record pointer nor the record size of 99 matters. The same
  // null pointer with a count of 1 is refused in the next test.
  ASSERT_EQ(mvx::Create_keyvals(System(), mvx::KeyPath(mvx::kRowCriticalErr), "CriticalErr",
                                plat::kRegBinary, nullptr, 99, 0),
            plat::kErrorSuccess);
  EXPECT_TRUE(sim::RegistryKeyIsVolatile(RowPath(mvx::kRowCriticalErr)));
  EXPECT_TRUE(sim::RegistryValues(RowPath(mvx::kRowCriticalErr)).empty());
}

TEST_F(CreateKeyvals, StopsAtTheFirstFailure) {
  const std::string key = std::string("SYSTEM\\") + mvx::KeyPath(mvx::kRowCorrectedMem);
  // The skip value is the number of matching calls let through before the fault strikes. With Set
  // and a skip of 2, records 0 and 1 are stored and the third write fails, so two values remain:
  // earlier writes are kept, not rolled back.
  const struct {
    sim::RegistryOperation operation;
    uint64_t skip;
    size_t written;  // values in the key afterwards
  } cases[] = {{sim::RegistryOperation::Create, 0, 0}, {sim::RegistryOperation::Set, 0, 0},
               {sim::RegistryOperation::Set, 2, 2}};
  const std::vector<uint8_t> records(4 * 98, 0x11);
  for (const auto& c : cases) {
    // Operation times ten plus skip gives the two Set cases different trace numbers.
    SCOPED_TRACE(static_cast<int>(c.operation) * 10 + static_cast<int>(c.skip));
    // Values left by an earlier case would be counted in this one. The result is not checked,
    // because on the first pass there is no tree to delete.
    plat::RegistryDeleteTree(System(), "Morvex");  // what the case before wrote, if anything
    sim::FaultClear();
    sim::FaultAdd(mvxtest::RegistryFault(c.operation, key, plat::kErrorAccessDenied, c.skip));
    EXPECT_EQ(mvx::Create_keyvals(System(), mvx::KeyPath(mvx::kRowCorrectedMem), "CorrectedMem",
                                  plat::kRegBinary, records.data(), 98, 4),
              plat::kErrorAccessDenied);
    // After the failed Create the row key does not exist, and the listing is then expected to be
    // empty, which gives the 0 of the first case.
    EXPECT_EQ(sim::RegistryValues(RowPath(mvx::kRowCorrectedMem)).size(), c.written);
  }
  sim::FaultClear();
  // One record is announced but no data is given, so the call must refuse it before reading from
  // the null pointer.
  EXPECT_EQ(mvx::Create_keyvals(System(), mvx::KeyPath(mvx::kRowCorrectedMem), "CorrectedMem",
                                plat::kRegBinary, nullptr, 98, 1),
            plat::kErrorInvalidParameter);
}

TEST_F(CreateKeyvals, AStoreKeyIsHandedBackOpenOrNotAtAll) {
  plat::UniqueKey key;
  ASSERT_EQ(mvx::Create_storekey(System(), mvx::KeyPath(mvx::kRowCpu), &key), plat::kErrorSuccess);
  ASSERT_TRUE(key);
  // The write goes straight through the returned handle, which proves that the key was opened with
  // write access and not merely created.
  const std::vector<uint8_t> record = Record(273, 5);
  EXPECT_EQ(plat::RegistrySetValue(key.get(), "Cpu000", plat::kRegBinary, record.data(), 273),
            plat::kErrorSuccess);
  EXPECT_TRUE(sim::RegistryKeyIsVolatile(RowPath(mvx::kRowCpu)));
  EXPECT_EQ(ValueData(RowPath(mvx::kRowCpu), "Cpu000"), record);

  // The holder still owns the key from the first call. The failing call must leave it empty, and
  // TearDown's handle count would expose a key that was dropped without being closed.
  EXPECT_EQ(mvx::Create_storekey(System(), nullptr, &key), plat::kErrorInvalidParameter);
  EXPECT_FALSE(key) << "the key held before is closed";
}

// --- openKey and get_handle --------------------------------------------------

using OpenKey = StoreTest;

TEST_F(OpenKey, HandsBackTheRowKeyForReadingAndWriting) {
  Put(mvx::kRowThermal, "Status", Record(17, 3));
  plat::UniqueKey key;
  ASSERT_EQ(mvx::openKey(mvx::kRowThermal, key.put()), plat::kErrorSuccess);
  // The size is both input and output: it offers 17 bytes of room and comes back as the length
  // stored. The comparison and the write below use the returned length.
  uint8_t data[17] = {};
  uint32_t size = sizeof data;
  ASSERT_EQ(plat::RegistryQueryValue(key.get(), "Status", nullptr, data, &size), plat::kErrorSuccess);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), Record(17, 3));
  // Changes one byte and writes the record back over the same handle, so the key must allow both
  // reading and writing.
  data[0] = 0x77;
  EXPECT_EQ(plat::RegistrySetValue(key.get(), "Status", plat::kRegBinary, data, size),
            plat::kErrorSuccess);
  EXPECT_EQ(ValueData(RowPath(mvx::kRowThermal), "Status")[0], 0x77);
}

TEST_F(OpenKey, AMissingKeyOrRowGivesAStatusAndNoKey) {
  // The handle starts as a non-null dummy, its own address, so finding null afterwards proves that
  // openKey cleared it on failure. The later call with an invalid row starts from null and must
  // leave it so.
  plat::RegKey key = reinterpret_cast<plat::RegKey>(&key);
  EXPECT_EQ(mvx::openKey(mvx::kRowThermal, &key), plat::kErrorFileNotFound);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(mvx::openKey(static_cast<mvx::KeyRow>(mvx::kKeyTableRows), &key),
            plat::kErrorInvalidParameter);
  EXPECT_EQ(key, nullptr);
}

TEST_F(OpenKey, WithoutTheNativeRootPrintsAndReturnsFFFF) {
  // The row is present, so the only thing that can fail is opening the SYSTEM root through the
  // native path.
  Put(mvx::kRowThermal, "Status", Record(17, 3));
  sim::FaultAdd(mvxtest::RegistryFault(sim::RegistryOperation::Open, "SYSTEM",
                                       static_cast<int64_t>(plat::kStatusObjectNameNotFound)));
  plat::RegKey key = nullptr;
  // Capture covers just this one call. The native status set in the fault is not passed on: the
  // caller sees the printed line and 0xFFFF instead.
  testing::internal::CaptureStdout();
  const mvx::Status status = mvx::openKey(mvx::kRowThermal, &key);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error getting Root Handle.\n");
  EXPECT_EQ(status, 0xFFFFu);
  EXPECT_EQ(key, nullptr);
}

using GetHandle = StoreTest;

TEST_F(GetHandle, OpensNativePathsOfAtMost250Characters) {
  // The prefix up to and including the last backslash is 25 characters long, so 226 letters give a
  // path of 251 and 225 letters one of 250.
  const std::string tooLong = "\\REGISTRY\\MACHINE\\SYSTEM\\" + std::string(251 - 25, 'A');
  const std::string longest = "\\REGISTRY\\MACHINE\\SYSTEM\\" + std::string(250 - 25, 'A');
  ASSERT_EQ(tooLong.size(), 251u);
  // The limit shows in the kind of failure, without creating such a long key. The path of 250
  // characters gets as far as the lookup and is not found, while the one of 251 is refused as an
  // invalid name.
  const struct {
    std::string path;
    bool opens;
    plat::NtStatus status;  // when it does not open
  } cases[] = {
      {"\\REGISTRY\\MACHINE\\SYSTEM", true, 0},
      {"\\registry\\machine\\system", true, 0},
      {"\\REGISTRY\\MACHINE\\SYSTEM\\NoSuchKey", false, plat::kStatusObjectNameNotFound},
      {longest, false, plat::kStatusObjectNameNotFound},
      {tooLong, false, plat::kStatusObjectNameInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The starting value matches no expected status, so get_handle has to set the status on
    // success too, where 0 is expected.
    plat::NtStatus status = 12345;
    const plat::RegKey key = mvx::get_handle(c.path.c_str(), &status);
    EXPECT_EQ(key != nullptr, c.opens);
    EXPECT_EQ(status, c.status);
    // Runs for failed opens as well, with a null key. Handles that did open must be closed here,
    // or the check in TearDown fails.
    mvx::cls_handle(key);
  }
}

// --- get_reginfo and readRegistryTableData ---------------------------------

struct TableResult {
  // What Read saw of one call. The bytes are filled only when the status is 0, and allocated tells
  // whether a buffer came back, even from a failed call.
  mvx::Status status = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;
  bool allocated = false;
};

// Helpers for the table reads. They are public because the change functions further down call them
// through a TableRead reference, which protected access from a derived test class would not allow.
class TableRead : public StoreTest {
 public:
  // Reads the row with the two-call protocol and frees the buffer.
  TableResult Read(mvx::KeyRow row, uint32_t size) {
    TableResult result;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(&result);  // must be replaced
    result.count = 0xDEAD;
    result.status = mvx::readRegistryTableData(&buffer, row, &result.count);
    result.allocated = buffer != nullptr;
    if (buffer != nullptr) {
      // The table read returns a record count but no byte length, so the caller supplies the size.
      // It must not exceed what the read allocated; tests that expect failure or no records pass
      // 0.
      if (result.status == 0) result.bytes.assign(buffer, buffer + size);
      plat::HeapRelease(buffer);
    }
    return result;
  }

  // Writing the same instance number again replaces its value, which is how later tests grow or
  // shrink a record between two calls.
  void PutCriticalErr(uint32_t n, const std::vector<uint8_t>& data) {
    char name[32];
    mvx::InstanceValueName("CriticalErr", n, name, sizeof name);
    Put(mvx::kRowCriticalErr, name, data);
  }

  // A null machine name means the local store. The size goes in as the room in the buffer and
  // comes out as the space needed, so a second call can use the result of the first directly.
  mvx::Status Query(uint8_t* buffer, uint32_t* size, uint32_t* longest, uint32_t* count) {
    return mvx::get_reginfo(nullptr, mvx::kRowCriticalErr, nullptr, mvx::kNativeSystemRoot, buffer,
                            size, longest, count);
  }
};

TEST_F(TableRead, GivesTheRecordsBackToBackInEnumerationOrder) {
  // Written out of name order: the read keeps the registry's order.
  PutCriticalErr(2, Record(99, 0x20));
  PutCriticalErr(0, Record(99, 0x00));
  PutCriticalErr(1, Record(99, 0x10));
  const TableResult result = Read(mvx::kRowCriticalErr, 3 * 99);
  ASSERT_EQ(result.status, 0u);
  EXPECT_EQ(result.count, 3u);
  std::vector<uint8_t> expected = Record(99, 0x20);
  // After instance 2, written first, come instances 0 and 1 with seeds 0x00 and 0x10, in the order
  // they were put.
  for (uint8_t seed : {0x00, 0x10}) {
    const std::vector<uint8_t> r = Record(99, seed);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(result.bytes, expected);
  EXPECT_TRUE(LocalEvents().empty());
}

TEST_F(TableRead, AnEmptyKeyGivesNoRecords) {
  ASSERT_EQ(mvx::Create_keyval(System(), mvx::KeyPath(mvx::kRowCriticalErr), nullptr, 0, nullptr, 0),
            0u);
  // The junk value 77 shows that size and count are really written. The size query answers with
  // kErrorMoreData even when 0 bytes are needed, so that status alone does not mean there are
  // records; Read must turn it into success with a count of 0.
  uint32_t size = 77, longest = 77, count = 77;
  EXPECT_EQ(Query(nullptr, &size, &longest, &count), plat::kErrorMoreData);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0u);
  const TableResult result = Read(mvx::kRowCriticalErr, 0);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.count, 0u);
  EXPECT_TRUE(LocalEvents().empty());
}

TEST_F(TableRead, AMissingKeyReportsItsPathWithData1) {
  // The failed size query ends the read before a buffer is allocated. Both the returned status and
  // the event data are a plain 1 here, unlike failures after allocation, which keep their own
  // status.
  const TableResult result = Read(mvx::kRowCorrectedMem, 0);
  EXPECT_EQ(result.status, 1u);
  EXPECT_FALSE(result.allocated);
  const auto events = LocalEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, mvx::evt::kTableReadFailed);
  EXPECT_EQ(events[0].strings, std::vector<std::string>{"Morvex\\Health\\Component\\CorrectedMem"});
  EXPECT_EQ(events[0].data, Le32(1));
}

// A failure of the second call (after the buffer is allocated) reports its
// own status; a failed allocation is the allocator's report alone.
TEST_F(TableRead, FailuresAfterTheSizeQueryReportTheirStatus) {
  const std::string key = std::string("SYSTEM\\") + mvx::KeyPath(mvx::kRowCriticalErr);
  // Each fault strikes at a later stage than the size query. The key query fault lets the first
  // query pass and fails the second, and the allocation fault hits between the two. The allocation
  // case must log only its own event, with no table read event beside it.
  const struct {
    const char* what;
    sim::Fault fault;
    mvx::Status status;
    uint32_t event;
  } cases[] = {
      {"enumeration", {sim::Fault::Kind::Registry, 0, key, sim::RegistryOperation::Enum, 5, 0, 1},
       5, mvx::evt::kTableReadFailed},
      {"second key query",
       {sim::Fault::Kind::Registry, 0, key, sim::RegistryOperation::Query, 21, 1, 1}, 21,
       mvx::evt::kTableReadFailed},
      {"allocation", {sim::Fault::Kind::Alloc, 0, "", {}, 0, 0, 1}, plat::kErrorNotEnoughMemory,
       mvx::evt::kAllocationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::FaultClear();
    // The log is emptied for each case so that exactly one event can be demanded. The same value
    // is then put again, which replaces it and keeps the table at one record.
    sim::EventLogClear();
    PutCriticalErr(0, Record(99, 0));
    sim::FaultAdd(c.fault);
    const TableResult result = Read(mvx::kRowCriticalErr, 0);
    EXPECT_EQ(result.status, c.status);
    const auto events = LocalEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, c.event);
    EXPECT_EQ(events[0].data, Le32(c.status));
  }
  sim::FaultClear();
}

TEST_F(TableRead, ABufferBelowTheSpaceNeededIsLeftAlone) {
  PutCriticalErr(0, Record(99, 0));
  PutCriticalErr(1, Record(99, 1));
  // Two records of 99 bytes need 198, and the call is told it has 197. One byte short is enough
  // for it to copy nothing, not even the first record, while it still reports the size, the
  // longest value and the count.
  std::vector<uint8_t> buffer(198, 0xEE);
  uint32_t size = 197, longest = 0, count = 0;
  EXPECT_EQ(Query(buffer.data(), &size, &longest, &count), plat::kErrorMoreData);
  EXPECT_EQ(size, 198u);
  EXPECT_EQ(longest, 99u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(198, 0xEE));
}

TEST_F(TableRead, ValuesOfUnequalLengthArePackedAtTheirOwnLength) {
  Put(mvx::kRowCriticalErr, "a", {1, 2});
  Put(mvx::kRowCriticalErr, "b", {3, 4, 5, 6, 7});
  Put(mvx::kRowCriticalErr, "c", {8, 9, 10});
  // Space is reckoned as the longest value times the count, 5 * 3 = 15, although the data is only
  // 2 + 5 + 3 = 10 bytes.
  uint32_t size = 0, longest = 0, count = 0;
  ASSERT_EQ(Query(nullptr, &size, &longest, &count), plat::kErrorMoreData);
  EXPECT_EQ(size, 15u);
  // The extra 8 bytes are a guard that the call is not told about, since size still says 15. The
  // records fill bytes 0 to 9, and bytes from 15 on must keep 0xEE.
  std::vector<uint8_t> buffer(size + 8, 0xEE);
  ASSERT_EQ(Query(buffer.data(), &size, &longest, &count), 0u);
  EXPECT_EQ(longest, 5u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 15, buffer.end()), std::vector<uint8_t>(8, 0xEE));
}

// The table changes between the size query and the read: the second call
// never writes past the buffer the first call sized.
TEST_F(TableRead, AKeyThatChangesBetweenTheTwoCallsStaysInsideTheBuffer) {
  // The first call sizes the buffer at 3 * 99 = 297 bytes. One value of 100 bytes raises the need
  // to 3 * 100 = 300, and a fourth value raises it to 4 * 99 = 396. A deleted key has nothing to
  // measure, so the size stays at 297.
  const struct {
    const char* what;
    std::function<void(TableRead&)> change;
    mvx::Status status;
    uint32_t sizeAfter;  // space needed reported by the second call
  } cases[] = {
      {"a value grows", [](TableRead& t) { t.PutCriticalErr(1, Record(100, 0x55)); },
       plat::kErrorMoreData, 300},
      {"a value is added", [](TableRead& t) { t.PutCriticalErr(3, Record(99, 0x55)); },
       plat::kErrorMoreData, 396},
      {"the key is deleted",
       [](TableRead& t) {
         EXPECT_EQ(plat::RegistryDeleteTree(t.System(), mvx::KeyPath(mvx::kRowCriticalErr)), 0u);
       },
       plat::kErrorFileNotFound, 297},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t n = 0; n < 3; ++n) PutCriticalErr(n, Record(99, static_cast<uint8_t>(n)));
    uint32_t size = 0, longest = 0, count = 0;
    ASSERT_EQ(Query(nullptr, &size, &longest, &count), plat::kErrorMoreData);
    ASSERT_EQ(size, 297u);
    c.change(*this);
    // The guard of 16 bytes lies beyond the size passed in. The whole buffer must stay 0xEE,
    // because a refused read may not leave part of a record behind.
    std::vector<uint8_t> buffer(size + 16, 0xEE);
    EXPECT_EQ(Query(buffer.data(), &size, &longest, &count), c.status);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(buffer, std::vector<uint8_t>(297 + 16, 0xEE));
    // Clears the row so that the next case starts from three records again. The key is already
    // gone after the last case, so the result is ignored.
    plat::RegistryDeleteTree(System(), mvx::KeyPath(mvx::kRowCriticalErr));
  }
}

TEST_F(TableRead, AValueThatShrankBetweenTheCallsIsReadAtItsNewLength) {
  for (uint32_t n = 0; n < 3; ++n) PutCriticalErr(n, Record(99, static_cast<uint8_t>(n * 0x40)));
  uint32_t size = 0, longest = 0, count = 0;
  ASSERT_EQ(Query(nullptr, &size, &longest, &count), plat::kErrorMoreData);
  // The other two values still measure 99, so the space needed remains 297 and the read goes
  // ahead. The records lie at 0, 99 and 149 and end at 99 + 50 + 99 = 248, with no gap after the
  // short one.
  PutCriticalErr(1, Record(50, 0xA0));
  std::vector<uint8_t> buffer(size, 0xEE);
  ASSERT_EQ(Query(buffer.data(), &size, &longest, &count), 0u);
  EXPECT_EQ(count, 3u);
  std::vector<uint8_t> expected = Record(99, 0x00);
  for (const auto& r : {Record(50, 0xA0), Record(99, 0x80)}) expected.insert(expected.end(), r.begin(), r.end());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 248), expected);
}

// A writer that grows, shrinks and adds values while reads run: a change
// between a read's size query and its enumeration must not carry a copy past
// the work area or the caller's buffer, and a read that succeeds holds only
// whole records of the lengths written.
TEST_F(TableRead, ReadsRacingAWriterStayInsideTheirBuffers) {
  // Many values, the last ones changing: a read's enumeration of the first
  // values gives the writer time to change the last ones after its query.
  constexpr uint32_t kValues = 64;
  for (uint32_t n = 0; n < kValues; ++n) PutCriticalErr(n, Record(99, 0x11));
  // Stops and joins the thread on every way out, including the early return of a failed ASSERT.
  // Destroying a joinable std::thread would end the process, and joining before stop is set would
  // wait forever.
  struct Writer {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Writer() {
      stop = true;
      thread.join();
    }
  } writer;
  writer.thread = std::thread([this, &writer] {
    // Works in cycles of four: value 63 grows to 160 bytes, then value 62, then 63 shrinks to 99,
    // then 62. Reads can thus meet neither, one or both of them long.
    for (uint32_t round = 0; !writer.stop.load(); ++round)
      PutCriticalErr(kValues - 1 - round % 2, Record(round % 4 < 2 ? 160 : 99, 0x11));
  });
  constexpr uint32_t kGuard = 64;
  int succeeded = 0;
  for (int i = 0; i < 1000; ++i) {
    uint32_t size = 0, longest = 0, count = 0;
    if (Query(nullptr, &size, &longest, &count) != plat::kErrorMoreData) continue;
    std::vector<uint8_t> buffer(size + kGuard, 0xEE);
    // The second call overwrites size with what it measured itself, so the room really offered has
    // to be kept aside.
    const uint32_t room = size;
    const mvx::Status status = Query(buffer.data(), &size, &longest, &count);
    ASSERT_TRUE(status == 0 || status == plat::kErrorMoreData || status == plat::kErrorNoMoreItems)
        << status;
    // What this call's own query sized is all it may write.
    const uint64_t filled = status == 0 ? static_cast<uint64_t>(count) * longest : 0;
    // After success the call may have used count * longest bytes. After failure that figure is 0,
    // so the loop below demands that the whole buffer, guard included, is untouched.
    ASSERT_LE(filled, room);
    for (uint64_t at = filled; at < buffer.size(); ++at) ASSERT_EQ(buffer[at], 0xEE) << "at " << at;
    if (status != 0) continue;
    ++succeeded;
    // The records run 11 12 13 ... each; split them there and check that
    // `count` whole records of a written length lie before the zero tail.
    std::vector<uint32_t> lengths;
    uint32_t at = 0;
    // A new record starts wherever the run of rising bytes falls back to 0x11. A record of 99
    // bytes ends at 0x73 and one of 160 at 0xB0, so neither wraps round to 0x11 inside itself.
    while (at < filled && buffer[at] == 0x11) {
      uint32_t length = 1;
      while (at + length < filled && buffer[at + length] == static_cast<uint8_t>(0x11 + length))
        ++length;
      lengths.push_back(length);
      at += length;
    }
    ASSERT_EQ(lengths.size(), count);
    for (uint32_t length : lengths) ASSERT_TRUE(length == 99 || length == 160) << length;
    // Shorter records leave slack at the end. With one value of 160 and 63 of 99, 64 * 160 = 10240
    // bytes are used but the data takes 6397, so the last 3843 must be zero.
    for (; at < filled; ++at) ASSERT_EQ(buffer[at], 0) << "at " << at;
  }
  // Rounds that lose the race are skipped, so without this check the test could pass without
  // having examined a single record.
  EXPECT_GT(succeeded, 0);
}

TEST_F(TableRead, AnotherMachinesStoreIsNotRead) {
  PutCriticalErr(0, Record(99, 0));
  uint32_t size = 0, longest = 0, count = 0;
  // The local row exists, yet naming another machine must fail instead of quietly returning local
  // data. An empty name counts as local and gives the usual answer to a size query.
  EXPECT_EQ(mvx::get_reginfo("CONSOLE1", mvx::kRowCriticalErr, nullptr, mvx::kNativeSystemRoot,
                             nullptr, &size, &longest, &count),
            plat::kErrorBadNetPath);
  EXPECT_EQ(mvx::get_reginfo("", mvx::kRowCriticalErr, nullptr, mvx::kNativeSystemRoot, nullptr,
                             &size, &longest, &count),
            plat::kErrorMoreData);
}

}  // namespace
