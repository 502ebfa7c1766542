// The hardware access helpers against a small fake health driver: request
// layouts, reply handling, the EISA configuration buffer and allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "health/hutils.h"
#include "health/loadstate.h"
#include "hlthif/hlthioctl.h"
#include "hlthif/hlthreq.h"
#include "mvxmgmt/common/heapmem.h"
#include "mvxmgmt/common/keytable.h"
#include "mvxmgmt/mgmtsrvc/event_codes.h"
#include "platform/device.h"
#include "platform/heap.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/device_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "tests/support/bytes.h"
#include "tests/support/faults.h"
#include "tests/support/leak_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

using mvxtest::Le32;

// One call as FakeDriver received it. Both buffers are copied, because some helpers pass data in
// through the output buffer as well (the ReadPhysicalMemory descriptor, the setEvVariable block),
// and a reply would overwrite it.
struct Request {
  uint32_t code = 0;
  Bytes input;
  uint32_t outputLength = 0;
  Bytes outputOnEntry;
};

// Records every request; `reply` fills the output of a successful one.
class FakeDriver : public sim::DeviceHandler {
 public:
  plat::NtStatus status = plat::kStatusSuccess;
  // Runs only when `status` is a success and the call has an output buffer. It writes over the
  // bytes the caller sent, so whatever it does not touch stays as sent.
  std::function<void(void* output, uint32_t length)> reply;
  // Changes only the count that is reported: `reply` can still fill the whole buffer, which lets a
  // test put plausible bytes beyond the count.
  std::optional<uint32_t> written;  // the bytes it says it wrote; absent: the whole output
  std::vector<Request> requests;

  // The request is recorded before the status is looked at, so tests can also inspect and count
  // calls that fail. The output buffer has to be copied before `reply` runs, or the bytes on entry
  // would be lost.
  plat::NtStatus Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                         uint32_t outputLength, uint32_t* returned) override {
    Request r;
    r.code = code;
    const auto* in = static_cast<const uint8_t*>(input);
    if (in != nullptr) r.input.assign(in, in + inputLength);
    r.outputLength = outputLength;
    const auto* out = static_cast<const uint8_t*>(output);
    if (out != nullptr) r.outputOnEntry.assign(out, out + outputLength);
    requests.push_back(r);
    if (returned != nullptr) *returned = 0;
    if (!plat::NtSuccess(status)) return status;
    if (reply && output != nullptr) reply(output, outputLength);
    if (returned != nullptr) *returned = written.value_or(outputLength);
    return status;
  }
};

// Opens the fake driver as the global handle mvx::hdev_hlth, which the port and physical memory
// helpers use without being passed it. Each test therefore starts with reset globals and an empty
// request list.
class Hardware : public ::testing::Test {
 protected:
  void SetUp() override {
    mvx::LoadState::ResetAll();
    // Started before the device is opened, to match TearDown, which checks only after closing it.
    leaks_.Start();
    driver_ = std::make_shared<FakeDriver>();
    sim::DeviceRegister(mvx::kHealthDeviceName, driver_);
    ASSERT_EQ(mvx::OpenDevice(mvx::kHealthDeviceName, &mvx::hdev_hlth), plat::kStatusSuccess);
  }
  void TearDown() override {
    // The handle and the EISA buffer are held in globals beyond the calls that made them, so they
    // are given back before the leak checks. ResetAll comes last, since the pointers are needed
    // for the release.
    if (mvx::hdev_hlth != nullptr) plat::DeviceClose(mvx::hdev_hlth);
    if (mvx::eisaBufPtr != nullptr) plat::HeapRelease(mvx::eisaBufPtr);
    leaks_.ExpectHandlesClosed();
    leaks_.ExpectHeapReleased();
    mvx::LoadState::ResetAll();
  }

  // Meant for use after exactly one request; loops clear the list in each round for that reason.
  // The count check does not stop the test, so an empty request is added when there is none, to
  // keep front() valid. The reference lasts only until the list changes.
  const Request& OnlyRequest() {
    EXPECT_EQ(driver_->requests.size(), 1u);
    if (driver_->requests.empty()) driver_->requests.emplace_back();
    return driver_->requests.front();
  }

  sim::ScopedWorld world_;
  std::shared_ptr<FakeDriver> driver_;
  mvxtest::LeakCheck leaks_;
};

sim::Fault AllocFault() { return mvxtest::AllocationFault(); }

// --- OpenDevice ----------------------------------------------------------

TEST_F(Hardware, OpenDeviceOpensByNameWithoutRegardToCase) {
  // The last row names a device that does exist, so its failure can come only from the injected
  // open fault.
  const struct {
    const char* name;
    bool openFault;
    plat::NtStatus status;
  } cases[] = {
      {"\\Device\\MvxHlth", false, plat::kStatusSuccess},
      {"\\DEVICE\\mvxhlth", false, plat::kStatusSuccess},
      {"\\Device\\NoSuchDevice", false, plat::kStatusObjectNameNotFound},
      {"\\Device\\MvxHlth", true, plat::kStatusDeviceNotReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::FaultClear();
    if (c.openFault) {
      sim::Fault fault;
      fault.kind = sim::Fault::Kind::Open;
      fault.name = mvx::kHealthDeviceName;
      fault.status = c.status;
      sim::FaultAdd(fault);
    }
    plat::Handle device = nullptr;
    EXPECT_EQ(mvx::OpenDevice(c.name, &device), c.status);
    // The handle starts as null, so this also checks that a failed open stores nothing in it.
    EXPECT_EQ(device != nullptr, plat::NtSuccess(c.status));
    if (device != nullptr) plat::DeviceClose(device);
  }
  sim::FaultClear();
}

// --- ports -----------------------------------------------------------------

Bytes PortRequestBytes(uint32_t port, uint32_t value) {
  // The block is 17 bytes: a 1, the port in bytes 1 to 4, the value in bytes 5 to 8, both low byte
  // first, then eight zeros. Port 0x70 with value 0x0F gives 01 70 00 00 00 0F 00 00 00 and the
  // zeros.
  Bytes b{1};
  for (uint8_t x : Le32(port)) b.push_back(x);
  for (uint8_t x : Le32(value)) b.push_back(x);
  b.resize(17, 0);
  return b;
}

// The fields are four bytes wide but carry 16 bits: port 0x12C94 goes out as 0x2C94 and value
// 0xABC20 as 0xBC20, with the upper two bytes zero.
TEST_F(Hardware, PortWritesSendTheLow16BitsOfPortAndValue) {
  const struct {
    uint32_t port, value;
    uint32_t portField, valueField;
  } cases[] = {
      {0x70, 0x0F, 0x00000070, 0x0000000F},
      {0x71, 0x05, 0x00000071, 0x00000005},
      {0x12C94, 0xABC20, 0x00002C94, 0x0000BC20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    driver_->requests.clear();
    EXPECT_EQ(mvx::_ntoutp(c.port, c.value), 0u);
    const Request& r = OnlyRequest();
    EXPECT_EQ(r.code, mvx::HLTH_PORT_OUT);
    EXPECT_EQ(r.input, PortRequestBytes(c.portField, c.valueField));
    EXPECT_EQ(r.outputLength, 0u);
  }
  // The caller gets a plain 1 on failure, not the driver's status code.
  driver_->status = plat::kStatusUnsuccessful;
  EXPECT_EQ(mvx::_ntoutp(0x70, 0x0F), 1u);
}

TEST_F(Hardware, PortReadsReturnTheFirstByteOfTheValueField) {
  driver_->reply = [](void* out, uint32_t length) {
    ASSERT_EQ(length, 17u);
    // The bytes after 0x5A are not zero, so a read wider than one byte would give a different
    // result.
    const uint8_t value[4] = {0x5A, 0x7F, 0x33, 0x44};
    std::memcpy(static_cast<uint8_t*>(out) + 5, value, 4);
  };
  EXPECT_EQ(mvx::_ntinp(0x10C63), 0x5A);
  const Request& r = OnlyRequest();
  EXPECT_EQ(r.code, mvx::HLTH_PORT_IN);
  EXPECT_EQ(r.input, PortRequestBytes(0x0C63, 0));
  EXPECT_EQ(r.outputLength, 17u);

  driver_->status = plat::kStatusUnsuccessful;
  // A failed read gives 0, which a caller cannot tell from a port that holds 0.
  EXPECT_EQ(mvx::_ntinp(0x71), 0);
}

// --- physical memory ---------------------------------------------------------

TEST_F(Hardware, PhysicalMemoryIsCopiedToTheDescriptorsDestination) {
  // Stands for physical addresses 0xFFF00 to 0xFFFFF. Each byte has a value of its own, so a read
  // at a wrong offset shows: address 0xFFFEA is index 0xEA, and six bytes reach index 0xEF.
  Bytes memory(0x100);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i ^ 0xA5);
  driver_->reply = [&memory](void* out, uint32_t length) {
    ASSERT_EQ(length, sizeof(mvx::PhysMemDescriptor));
    mvx::PhysMemDescriptor d;
    std::memcpy(&d, out, sizeof d);
    // A failed ASSERT leaves only this lambda, which is enough to skip the copy below.
    ASSERT_LE(static_cast<size_t>(d.address - 0xFFF00) + d.length, memory.size());
    std::memcpy(d.destination, memory.data() + (d.address - 0xFFF00), d.length);
  };
  // Two bytes longer than the read, so that writing past the six requested would show.
  uint8_t destination[8] = {};
  ASSERT_EQ(mvx::ReadPhysicalMemory(0xFFFEA, destination, 6), 0u);
  EXPECT_EQ(Bytes(destination, destination + 8),
            (Bytes{memory[0xEA], memory[0xEB], memory[0xEC], memory[0xED], memory[0xEE], memory[0xEF],
                   0, 0}));
  // The data does not come back in the output buffer. That buffer carries the descriptor, and the
  // driver writes through the destination pointer in it.
  const Request& r = OnlyRequest();
  EXPECT_EQ(r.code, mvx::HLTH_READ_PHYSMEM);
  mvx::PhysMemDescriptor sent;
  ASSERT_EQ(r.outputOnEntry.size(), sizeof sent);
  // The same descriptor as input: a driver sees only that under the buffered method.
  EXPECT_EQ(r.input, r.outputOnEntry);
  std::memcpy(&sent, r.outputOnEntry.data(), sizeof sent);
  EXPECT_EQ(sent.address, 0xFFFEAu);
  EXPECT_EQ(sent.length, 6u);
  EXPECT_EQ(sent.destination, static_cast<void*>(destination));

  driver_->status = plat::kStatusUnsuccessful;
  uint8_t untouched[4] = {9, 9, 9, 9};
  EXPECT_EQ(mvx::ReadPhysicalMemory(0xFFFEA, untouched, 4), 1u);
  EXPECT_EQ(Bytes(untouched, untouched + 4), (Bytes{9, 9, 9, 9}));
}

// --- firmware variables ------------------------------------------------------

// A GET_EV reply of `status` and `length` whose data bytes are 1, 2, 3, ...
std::function<void(void*, uint32_t)> EvReply(uint32_t status, uint32_t length) {
  // The figures are captured by value because the returned function is called after EvReply has
  // ended.
  return [status, length](void* out, uint32_t size) {
    ASSERT_EQ(size, mvx::kEvReplySize);
    auto* b = static_cast<uint8_t*>(out);
    const mvx::EvBlockHeader header{status, length};
    std::memcpy(b, &header, sizeof header);
    // Fills the whole data area whatever `length` says, so a read that copies too much picks up
    // visible bytes instead of zeros.
    for (uint32_t i = 0; i < mvx::kEvDataRoom; ++i) b[8 + i] = static_cast<uint8_t>(i + 1);
  };
}

// A read succeeds with data only if the length in the reply fits both the caller's room and the
// 256-byte data area. Eleven bytes for a room of ten fail outright; nothing is cut short. Of the
// reply statuses tried, 0x86 and 0x88 give 1, while 0x42 gives 0 yet stores nothing and leaves the
// length alone, so a result of 0 does not by itself mean that data arrived.
TEST_F(Hardware, EvReadsCopyAtMostTheCallersRoom) {
  const struct {
    const char* what;
    plat::NtStatus nt;
    uint32_t replyStatus, replyLength, room;
    mvx::Status result;
    uint32_t copied;  // bytes stored and the length handed back; 0: length unchanged
  } cases[] = {
      {"shorter than the room", plat::kStatusSuccess, 0, 6, 10, 0, 6},
      {"exactly the room", plat::kStatusSuccess, 0, 10, 10, 0, 10},
      {"one byte more than the room", plat::kStatusSuccess, 0, 11, 10, 1, 0},
      {"the whole data area", plat::kStatusSuccess, 0, 256, 300, 0, 256},
      {"a length above the data area", plat::kStatusSuccess, 0, 257, 300, 1, 0},
      {"a huge length", plat::kStatusSuccess, 0, 0xFFFFFFF0u, 300, 1, 0},
      {"variable not found", plat::kStatusSuccess, 0x86, 4, 10, 1, 0},
      {"variable failed", plat::kStatusSuccess, 0x88, 4, 10, 1, 0},
      {"another reply status", plat::kStatusSuccess, 0x42, 4, 10, 0, 0},
      {"request failed", plat::kStatusUnsuccessful, 0, 4, 10, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    driver_->requests.clear();
    driver_->status = c.nt;
    driver_->reply = EvReply(c.replyStatus, c.replyLength);
    // Four bytes beyond the room act as a guard: they must still be 0xEE afterwards.
    Bytes destination(c.room + 4, 0xEE);
    // Goes in as the room and comes back as the number of bytes stored.
    uint32_t length = c.room;
    EXPECT_EQ(mvx::getEvVariable(mvx::hdev_hlth, "ZTHCSM", destination.data(), &length), c.result);
    Bytes expected(c.room + 4, 0xEE);
    for (uint32_t i = 0; i < c.copied; ++i) expected[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(destination, expected);
    EXPECT_EQ(length, c.copied != 0 ? c.copied : c.room);

    const Request& r = OnlyRequest();
    EXPECT_EQ(r.code, mvx::HLTH_GET_EV);
    EXPECT_EQ(r.input, (Bytes{'Z', 'T', 'H', 'C', 'S', 'M', 0}));
    EXPECT_EQ(r.outputLength, mvx::kEvReplySize);
    EXPECT_EQ(r.outputOnEntry, Bytes(mvx::kEvReplySize, 0)) << "the reply block is cleared first";
  }
}

// A reply that says the variable is longer than the driver wrote holds
// bytes that are not the variable's: a read to be written back must not
// take them.
TEST_F(Hardware, EvReadsTakeNothingOfAReplyShorterThanItsLength) {
  // The count must cover the eight-byte header and the six data bytes the reply names, 14 in all.
  // With 13 the read fails, although the fake has filled in the last byte too.
  const struct {
    const char* what;
    uint32_t written;
    mvx::Status result;
  } cases[] = {
      {"all the bytes it names", 8 + 6, 0},
      {"one byte less", 8 + 5, 1},
      {"the header alone", 8, 1},
      {"less than the header", 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    driver_->requests.clear();
    driver_->reply = EvReply(0, 6);
    driver_->written = c.written;
    Bytes destination(10, 0xEE);
    uint32_t length = 10;
    EXPECT_EQ(mvx::getEvVariable(mvx::hdev_hlth, "ZTHCSM", destination.data(), &length), c.result);
    if (c.result == 0) {
      EXPECT_EQ(length, 6u);
      EXPECT_EQ(destination, (Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE}));
    } else {
      EXPECT_EQ(length, 10u);
      EXPECT_EQ(destination, Bytes(10, 0xEE));
    }
  }
}

// The output buffer works both ways here: it takes the block to the driver and brings the status
// back in its first four bytes.
TEST_F(Hardware, EvWritesSendTheDataBlockAndReadTheStatusTheDriverLeft) {
  const struct {
    const char* what;
    plat::NtStatus nt;
    uint32_t leftStatus;
    mvx::Status result;
  } cases[] = {
      {"written", plat::kStatusSuccess, 0, 0},
      {"variable not found", plat::kStatusSuccess, 0x86, 1},
      {"variable failed", plat::kStatusSuccess, 0x88, 1},
      {"another reply status", plat::kStatusSuccess, 0x42, 0},
      {"request failed", plat::kStatusUnsuccessful, 0, 1},
  };
  const uint8_t data[3] = {0xA1, 0xB2, 0xC3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    driver_->requests.clear();
    driver_->status = c.nt;
    // Overwrites the status alone, leaving the length and data as they were sent.
    driver_->reply = [&c](void* out, uint32_t) { std::memcpy(out, &c.leftStatus, 4); };
    const uint32_t length = sizeof data;
    EXPECT_EQ(mvx::setEvVariable(mvx::hdev_hlth, "ZTTBT1", data, &length), c.result);
    EXPECT_EQ(length, 3u);
    const Request& r = OnlyRequest();
    EXPECT_EQ(r.code, mvx::HLTH_SET_EV);
    EXPECT_EQ(r.input, (Bytes{'Z', 'T', 'T', 'B', 'T', '1', 0}));
    // Nine bytes on top of the data: four of status, four of length, and a zero after the data.
    EXPECT_EQ(r.outputLength, 3u + 9u);
    EXPECT_EQ(r.outputOnEntry, (Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0}));
  }
}

TEST_F(Hardware, EvRequestsUseTheHandleTheyAreGiven) {
  auto other = std::make_shared<FakeDriver>();
  other->reply = EvReply(0, 2);
  sim::DeviceRegister("\\Device\\Other", other);
  plat::Handle device = nullptr;
  ASSERT_EQ(mvx::OpenDevice("\\Device\\Other", &device), plat::kStatusSuccess);
  uint8_t byte[2];
  uint32_t length = 2;
  EXPECT_EQ(mvx::getEvVariable(device, "ZTHSTS", byte, &length), 0u);
  // EvReply insists on a full-size reply block, but a one-byte write sends only 10 bytes. With no
  // reply set, the zero status in the sent block stays and counts as success.
  other->reply = nullptr;
  const uint32_t one = 1;
  EXPECT_EQ(mvx::setEvVariable(device, "ZTHSTS", byte, &one), 0u);
  plat::DeviceClose(device);
  EXPECT_EQ(other->requests.size(), 2u);
  EXPECT_TRUE(driver_->requests.empty());
}

// A write builds its block on the heap and stops when it cannot have it; a
// read's reply block has a fixed size and needs no allocation.
TEST_F(Hardware, EvWritesStopAtAFailedAllocationReadsNeedNone) {
  uint8_t destination[4] = {};
  uint32_t length = 4;
  sim::FaultAdd(AllocFault());
  EXPECT_EQ(mvx::setEvVariable(mvx::hdev_hlth, "ZTHCSM", destination, &length),
            plat::kErrorNotEnoughMemory);
  // The allocation comes before the driver call, so a failure leaves the variable untouched.
  EXPECT_TRUE(driver_->requests.empty());
  EXPECT_EQ(sim::EventLogEntries().size(), 1u);

  sim::FaultAdd(mvxtest::AllocationFault(0, std::nullopt));
  EXPECT_EQ(mvx::getEvVariable(mvx::hdev_hlth, "ZTHCSM", destination, &length), 0u);
  EXPECT_EQ(driver_->requests.size(), 1u);
  // The count has not grown since the failed write, so the read met no failed allocation.
  EXPECT_EQ(sim::EventLogEntries().size(), 1u);
}

// --- EISA configuration buffer ----------------------------------------------

const std::string kEisaKey = std::string("HKEY_LOCAL_MACHINE\\") + mvx::kKeyEisaAdapter;

// A missing key hands back the registry's own error, while a key without the value gives 1.
// Whichever step fails, pointer and size must both stay empty, so that no half-filled buffer is
// taken for a loaded one.
TEST_F(Hardware, EisaBufferFailuresLeaveItEmpty) {
  const struct {
    const char* what;
    bool key, value;
    std::vector<sim::Fault> faults;
    mvx::Status status;
  } cases[] = {
      {"no eisaadapter key", false, false, {}, plat::kErrorFileNotFound},
      {"no Configuration Data value", true, false, {}, 1},
      {"the allocation fails", true, true, {AllocFault()}, plat::kErrorNotEnoughMemory},
      {"the read fails",
       true,
       true,
       {{sim::Fault::Kind::Registry, 0, std::string("hardware\\description\\system\\eisaadapter\\0"),
         sim::RegistryOperation::Query, plat::kErrorAccessDenied, 1, 1}},
       plat::kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::FaultClear();
    // Removes the keys of the previous row, or the row without a key would find them.
    plat::RegistryDeleteTree(plat::RegistryLocalMachine(), "hardware");
    // An unrelated value makes the key exist while "Configuration Data" is still absent.
    if (c.key) sim::RegistryPut(kEisaKey, {"Other", plat::kRegDword, Le32(1)});
    if (c.value) sim::RegistryPut(kEisaKey, {"Configuration Data", plat::kRegBinary, Bytes(40, 7)});
    for (const sim::Fault& f : c.faults) sim::FaultAdd(f);
    EXPECT_EQ(mvx::init_eisabuff(), c.status);
    EXPECT_EQ(mvx::eisaBufPtr, nullptr);
    EXPECT_EQ(mvx::eisaBufSize, 0u);
  }
  sim::FaultClear();
}

TEST_F(Hardware, EisaBufferIsReadOnceAndKept) {
  Bytes data(333);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  sim::RegistryPut(kEisaKey, {"Configuration Data", plat::kRegBinary, data});
  ASSERT_EQ(mvx::init_eisabuff(), 0u);
  ASSERT_NE(mvx::eisaBufPtr, nullptr);
  ASSERT_EQ(mvx::eisaBufSize, 333u);
  EXPECT_EQ(Bytes(mvx::eisaBufPtr, mvx::eisaBufPtr + mvx::eisaBufSize), data);

  uint8_t* const first = mvx::eisaBufPtr;
  // The registry now holds 10 different bytes. The second call must ignore them and keep the same
  // address and 333 bytes, so pointers into the buffer stay valid.
  sim::RegistryPut(kEisaKey, {"Configuration Data", plat::kRegBinary, Bytes(10, 1)});
  EXPECT_EQ(mvx::init_eisabuff(), 0u);
  EXPECT_EQ(mvx::eisaBufPtr, first);
  EXPECT_EQ(mvx::eisaBufSize, 333u);
}

// --- allocation ----------------------------------------------------------------

TEST_F(Hardware, AFailedAllocationReportsTheLastError) {
  sim::FaultAdd(AllocFault());
  // Starts out as a non-null pointer, so the null seen below must have been stored by the failed
  // call.
  void* block = &block;
  const mvx::Status status = mvx::AllocateHeapMemory(64, &block);
  EXPECT_EQ(status, plat::kErrorNotEnoughMemory);
  EXPECT_EQ(block, nullptr);
  // The event is logged as part of the same call, and the last error must still hold the
  // allocation's code afterwards.
  EXPECT_EQ(plat::LastErrorGet(), status);
  const auto events = sim::EventLogEntries();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, mvx::evt::kAllocationFailed);
  EXPECT_EQ(events[0].id, 0x0435061Fu);
  EXPECT_EQ(events[0].data, Le32(status));
  EXPECT_TRUE(events[0].strings.empty());

  // Later allocations succeed, a zero-byte one included.
  for (uint32_t size : {0u, 1u, 4096u}) {
    // A zero-byte request must give a real block too, so null can be read as failure for any size.
    ASSERT_EQ(mvx::AllocateHeapMemory(size, &block), 0u);
    EXPECT_NE(block, nullptr);
    plat::HeapRelease(block);
  }
}

}  // namespace
