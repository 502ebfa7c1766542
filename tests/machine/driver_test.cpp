// The health driver's answers to each control code, and the checks of the
// buffers it is given.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "platform/sim/world.h"

namespace {

using machinetest::Bytes;
using machinetest::MachineTest;
using machinetest::Text;

// Sends control codes to the simulated health driver and compares status, byte count and every
// buffer with what a JSON machine description promises. DriverTest loads kMachine before each test
// and wraps the common requests in helpers; the BareDriver tests build smaller machines of their
// own. Buffers are mostly filled with 0xEE first, so a byte written where none should be shows up.
// Many checks come in two levels: the status of the control call itself, and the firmware's own
// status inside the reply. Where a request changes something, the change is read back through the
// driver or through ExportState.
std::string BigValue() {
  std::string hex;
  // Two hex digits a round, so 300 bytes in all: more than the 256 data bytes a variable reply can
  // carry.
  for (int i = 0; i < 300; ++i) hex += "5a";
  return hex;
}

// The tests below repeat these values as literals, so a change here needs the matching change
// there. The raw string is closed and reopened around BigValue() to place its digits inside the
// quotes of ZTHBIG.
const std::string kMachine = R"({
  "rom": {"signature": "MORVEX", "date": "06/26/92", "version_letter": "E", "version_number": 1,
          "family_type": "03", "system_info_offset": "0x8100",
          "system_info": [{"type": 6, "hex": "01 02 03"}, {"type": 8, "hex": "aa"}],
          "fixed_disk_types": [{"type": 2, "cylinders": 615, "heads": 6, "sectors": 17}]},
  "bios_data_area": {"serial": ["0x3F8", 0, "0x2F8"], "parallel": ["0x378"], "byte_487": "0x60",
                     "byte_496": "0x10", "ebda_segment": "0x9FC0", "ebda_bitmap_9c": "0x11223344"},
  "physical_memory": [{"address": "0xFFFED", "text": "XYZ"}, {"address": "0x500", "hex": "01 02"}],
  "cmos": {"hex": "00 01 02", "registers": {"0x3F": "0x3F", "0x40": "0x99"}},
  "ports": {"0xC94": {"latch": "0x20", "writable": "0x0F"},
            "0xC9B": {"indexed_by": "0xC94", "values": {"0": 1, "5": "0x55"}},
            "0xC63": {"stream": ["0x16", "0x05"]},
            "0xC00": {"value": "0x42"}},
  "firmware_variables": {"ZTHSTS": {"text": "1"}, "ZTHCSM": {"hex": "01 03 0f 5f 01 00"},
                         "ZTHRLM": {"text": "3", "status": "0x88"}, "ZTHODD": {"status": "0x99"},
                         "ZTHPMS": {"hex": "00 00 00 21", "write_status": "0x86"},
                         "ZTHEMPTY": {}, "ZTHBIG": {"hex": ")" + BigValue() + R"("}},
  "health_info": {"hex": "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff",
                  "driver_version": [2, 30], "support": "0xBB", "state": "0x81",
                  "fans": {"required": "0x0F", "second": "0x00", "cpu": "0x03"}},
  "error_logs": {"critical": {"slots": 4, "head": 2, "entries": {"0": "01 28 c5 17 01 00 00 0c",
                                                               "2": "1e d6 cd 17 00 00 00 00"}},
                 "corrected": {"slots": 3, "entries": {"0": "03 2a cc 17 10 00 00 0e"}}},
  "asset": {"text": "ASSET-0042"},
  "utilisation": {"samples": [[100, 1, 2500000], [1, 2, 3]], "counter": 4660}
})";

// Googletest makes a new fixture for each test and runs SetUp first, so every test begins with its
// own Load of kMachine.
class DriverTest : public MachineTest {
 protected:
  void SetUp() override { Load(kMachine); }

  // Reads one byte from a port. The same structure is input and output, so the access size and
  // port are also checked to come back unchanged.
  uint8_t In(uint16_t port) {
    mvx::PortRequest r{1, port, 0, {}};
    uint32_t returned = 0;
    EXPECT_EQ(Control(mvx::HLTH_PORT_IN, &r, sizeof r, &r, sizeof r, &returned), plat::kStatusSuccess);
    EXPECT_EQ(returned, sizeof r);
    EXPECT_EQ(r.accessSize, 1);
    EXPECT_EQ(uint32_t{r.port}, port);  // a copy: the packed field is not aligned
    // The value field is wider than a byte; its upper bits must be clear before the cast drops
    // them.
    EXPECT_EQ(r.value & ~0xFFu, 0u);
    return static_cast<uint8_t>(r.value);
  }
  // A write has no reply, so it passes no output buffer.
  void Out(uint16_t port, uint8_t value) {
    mvx::PortRequest r{1, port, value, {}};
    EXPECT_EQ(Control(mvx::HLTH_PORT_OUT, &r, sizeof r, nullptr, 0), plat::kStatusSuccess);
  }

  // A reply as raw bytes: the status in bytes 0 to 3, the length in 4 to 7, the data from 8 on.
  // `returned` is the byte count the driver reports.
  struct EvReply {
    plat::NtStatus nt;
    uint32_t status;
    uint32_t length;
    std::vector<uint8_t> block;
    uint32_t returned;
  };
  // `room` is the output size told to the driver, which may be smaller than a valid reply.
  EvReply GetEv(const std::string& name, uint32_t room = mvx::kEvReplySize) {
    // Eight bytes more than the driver is told of. They reveal a write past `room`, and keep the
    // header copies below in bounds even when `room` is 7.
    EvReply r{0, 0, 0, std::vector<uint8_t>(room + 8, 0xEE), 0};
    // Status and length read as 0 if the driver refuses the request and writes nothing.
    std::memset(r.block.data(), 0, 8);
    // The + 1 counts the terminating NUL, without which the driver refuses the name.
    r.nt = Control(mvx::HLTH_GET_EV, name.c_str(), static_cast<uint32_t>(name.size() + 1), r.block.data(),
                   room, &r.returned);
    std::memcpy(&r.status, r.block.data(), 4);
    std::memcpy(&r.length, r.block.data() + 4, 4);
    return r;
  }
  // Only for values that fit the reply's data area: the length is the variable's full size, which
  // for a longer one exceeds the bytes delivered.
  std::vector<uint8_t> Value(const std::string& name) {
    const EvReply r = GetEv(name);
    EXPECT_EQ(r.status, mvx::kEvStatusOk) << name;
    return {r.block.begin() + 8, r.block.begin() + 8 + r.length};
  }
  // The name travels in the input buffer and the value in the output buffer, where the driver also
  // leaves its status. For "abc" the block has 12 bytes: the status at 0, the length 3 at 4, the
  // text at 8 to 10 and one spare zero.
  uint32_t SetEv(const std::string& name, const std::vector<uint8_t>& data, plat::NtStatus* nt = nullptr) {
    std::vector<uint8_t> block(data.size() + 9, 0);
    const uint32_t length = static_cast<uint32_t>(data.size());
    std::memcpy(block.data() + 4, &length, 4);
    std::copy(data.begin(), data.end(), block.begin() + 8);
    const plat::NtStatus s = Control(mvx::HLTH_SET_EV, name.c_str(), static_cast<uint32_t>(name.size() + 1),
                                     block.data(), static_cast<uint32_t>(block.size()));
    if (nt != nullptr) *nt = s;
    // Holds for refused writes too: the refusal is in the returned status word, not in the control
    // call's result.
    EXPECT_TRUE(plat::NtSuccess(s));
    uint32_t status = 0;
    std::memcpy(&status, block.data(), 4);
    return status;
  }

  // Passes one block both ways and returns it as the driver left it. The control call must succeed
  // even when the service fails, so callers test RomCallStatus on the result.
  mvx::RomCallBlock RomCall(uint32_t function, uint32_t w1, uint32_t w2, void* buffer) {
    mvx::RomCallBlock block{};
    block.words[0] = function;
    block.words[1] = w1;
    block.words[2] = w2;
    mvx::RomCallSetBuffer(&block, buffer);
    uint32_t returned = 0;
    EXPECT_EQ(Control(mvx::HLTH_ROM_CALL, &block, sizeof block, &block, sizeof block, &returned),
              plat::kStatusSuccess);
    EXPECT_EQ(returned, sizeof block);
    return block;
  }
  // Calls twice: without a buffer to learn the log's size from words[2], then with a buffer of
  // exactly that size. The critical log gives 4 slots of 8 bytes, 32 in all.
  std::vector<uint8_t> LogSlots(uint32_t selector) {
    const mvx::RomCallBlock figures = RomCall(mvx::kRomReadErrorLog, selector, 0, nullptr);
    std::vector<uint8_t> buffer(figures.words[2]);
    const mvx::RomCallBlock r =
        RomCall(mvx::kRomReadErrorLog, selector, static_cast<uint32_t>(buffer.size()), buffer.data());
    EXPECT_EQ(mvx::RomCallStatus(r), 0);
    return buffer;
  }
};

TEST_F(DriverTest, PhysicalMemoryHoldsTheRomAndTheBiosDataArea) {
  std::vector<uint8_t> disk(16, 0);
  // 615 is 0x267, so the cylinders are stored as 0x67, 0x02, low byte first. The heads are at byte
  // 2 and the sectors at byte 14.
  disk[0] = 615 & 0xFF, disk[1] = 615 >> 8, disk[2] = 6, disk[14] = 17;
  // Multi-byte values are little-endian: offset 0x8100 appears at 0xF8026 as 00 81, and the block
  // it points to starts at 0xF8100. Each item there is type, length, data, so type 6 reads 6, 3,
  // 1, 2, 3. The EBDA segment 0x9FC0 times 16 gives the address 0x9FC00. "XYZ" at 0xFFFED lies
  // three bytes into the signature, which turns MORVEX into MORXYZ.
  const struct {
    uint32_t address;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {0xFFFEA, Text("MORXYZ")},  // the raw bytes go over the signature
      {0xFFFF5, Text("06/26/92")},
      {0xFFFE4, Text("E")},
      {0xFFFE7, Bytes({1})},
      {0xFFFE8, Text("03")},
      {0xF8026, Bytes({0x00, 0x81})},
      {0xF8100, Bytes({'!', 'S', 'I', 'T', 6, 3, 1, 2, 3, 8, 1, 0xAA, 0, 0})},
      {0xFE401 + 16, disk},
      {0x400, Bytes({0xF8, 0x03, 0, 0, 0xF8, 0x02, 0, 0, 0x78, 0x03, 0, 0, 0, 0, 0xC0, 0x9F})},
      {0x487, Bytes({0x60})},
      {0x496, Bytes({0x10})},
      {0x9FC00 + 0x9C, Bytes({0x44, 0x33, 0x22, 0x11})},
      {0x4FF, Bytes({0, 1, 2, 0})},
      {0x7FFFFFFE, Bytes({0, 0, 0, 0})},  // nothing described there
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(Physical(c.address, static_cast<uint32_t>(c.bytes.size())), c.bytes);
  }
}

TEST_F(DriverTest, PhysicalMemoryRequestsAreChecked) {
  std::array<uint8_t, 8> dest;
  dest.fill(0xEE);
  // The fields are the physical address, the length and the destination; the bytes go to the
  // destination, not into the control call's output buffer.
  mvx::PhysMemDescriptor d{0xFFFEA, 6, dest.data()};
  // The descriptor carries a native pointer: a shorter buffer cannot hold it.
  EXPECT_EQ(Control(mvx::HLTH_READ_PHYSMEM, nullptr, 0, &d, sizeof d - 1), plat::kStatusBufferTooSmall);
  // Four bytes from 0xFFFFFFFE would run past the end of the 32-bit address range.
  d = {0xFFFFFFFE, 4, dest.data()};
  EXPECT_EQ(Control(mvx::HLTH_READ_PHYSMEM, nullptr, 0, &d, sizeof d), plat::kStatusInvalidParameter);
  d = {0x400, 4, nullptr};
  EXPECT_EQ(Control(mvx::HLTH_READ_PHYSMEM, nullptr, 0, &d, sizeof d), plat::kStatusInvalidParameter);
  // A null destination is accepted when the length is 0, as nothing is copied.
  d = {0x400, 0, nullptr};
  EXPECT_EQ(Control(mvx::HLTH_READ_PHYSMEM, nullptr, 0, &d, sizeof d), plat::kStatusSuccess);
  // None of the requests so far may have written, including the first, refused one that pointed at
  // this buffer.
  EXPECT_EQ(dest, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Exactly the length asked for.
  d = {0xFFFEA, 6, dest.data()};
  EXPECT_EQ(Control(mvx::HLTH_READ_PHYSMEM, nullptr, 0, &d, sizeof d), plat::kStatusSuccess);
  EXPECT_EQ(dest, (std::array<uint8_t, 8>{'M', 'O', 'R', 'X', 'Y', 'Z', 0xEE, 0xEE}));
  // A descriptor in the input is the one followed; the output's bytes are what
  // a real driver sees of them under the buffered method: nothing.
  dest.fill(0xEE);
  const mvx::PhysMemDescriptor asked{0xFFFEA, 3, dest.data()};
  mvx::PhysMemDescriptor blank{};
  EXPECT_EQ(Control(mvx::HLTH_READ_PHYSMEM, &asked, sizeof asked, &blank, sizeof blank), plat::kStatusSuccess);
  EXPECT_EQ(dest, (std::array<uint8_t, 8>{'M', 'O', 'R', 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(DriverTest, HealthInformationAndCmosImage) {
  std::array<uint8_t, 40> info;
  info.fill(0xEE);
  uint32_t returned = 0;
  // One byte short of what is written below: with 40 bytes offered, byte 33 is the first still
  // holding 0xEE.
  EXPECT_EQ(Control(mvx::HLTH_GET_INFO, nullptr, 0, info.data(), 32), plat::kStatusBufferTooSmall);
  EXPECT_EQ(info[0], 0xEE);
  ASSERT_EQ(Control(mvx::HLTH_GET_INFO, nullptr, 0, info.data(), 40, &returned), plat::kStatusSuccess);
  EXPECT_EQ(returned, mvx::kHealthInfoSize);
  // The described fields are laid over the raw ff bytes: the version 2, 30 as two 16-bit values at
  // 0 and 2, the support value at 6, the state at 10 and the three fan bytes at 17 to 19.
  const std::vector<uint8_t> expected = Bytes({2, 0, 30, 0, 0xFF, 0xFF, 0xBB, 0, 0, 0, 0x81, 0, 0, 0, 0xFF, 0xFF,
                                               0xFF, 0x0F, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE});
  EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 34), expected);

  std::array<uint8_t, 65> cmos;
  cmos.fill(0xEE);
  // Even one byte less than the image is refused outright rather than filled in part.
  EXPECT_EQ(Control(mvx::HLTH_READ_CMOS, nullptr, 0, cmos.data(), 63), plat::kStatusBufferTooSmall);
  EXPECT_EQ(cmos[0], 0xEE);
  ASSERT_EQ(Control(mvx::HLTH_READ_CMOS, nullptr, 0, cmos.data(), 65, &returned), plat::kStatusSuccess);
  EXPECT_EQ(returned, mvx::kCmosImageSize);
  EXPECT_EQ(cmos[1], 1);
  EXPECT_EQ(cmos[2], 2);
  // Register 3 is not described and reads as 0.
  EXPECT_EQ(cmos[3], 0);
  EXPECT_EQ(cmos[0x3F], 0x3F);
  EXPECT_EQ(cmos[64], 0xEE);  // register 0x40 lies outside the image
}

TEST_F(DriverTest, PortsAnswerAsDescribed) {
  // The steps depend on each other and must run in this order. Writing 0xF5 to the latch 0x20 with
  // writable bits 0x0F keeps 0x20 and takes 0x05, giving 0x25; with 5 in the low nibble 0xC9B then
  // reads 0x55. The stream port gives its two bytes and then zeros. A fixed-value port keeps
  // reading 0x42 after a write, and a port not described reads 0xFF.
  const struct {
    bool write;
    uint16_t port;
    uint8_t value;  // written, or expected
  } kSteps[] = {
      {false, 0xC94, 0x20}, {true, 0xC94, 0xF5},  {false, 0xC94, 0x25},  // high nibble kept
      {false, 0xC9B, 0x55}, {true, 0xC94, 0x00},  {false, 0xC9B, 0x01},
      {true, 0xC94, 0x03},  {false, 0xC9B, 0xFF},                        // register not listed
      {false, 0xC63, 0x16}, {false, 0xC63, 0x05}, {false, 0xC63, 0x00}, {false, 0xC63, 0x00},
      {true, 0xC00, 0x10},  {false, 0xC00, 0x42}, {false, 0x1234, 0xFF},
      // The CMOS through its index and data ports, beyond the 64-byte image too.
      {true, 0x70, 0x40},   {false, 0x71, 0x99},  {true, 0x71, 0x77},    {false, 0x71, 0x77},
      {true, 0x70, 0x8F},   {true, 0x71, 0x05},   {true, 0x70, 0x01},    {false, 0x71, 0x01},
  };
  // Each write in order, also those without effect on what the port reads, such as the one to
  // 0xC00.
  std::vector<std::pair<int, int>> written;
  for (const auto& s : kSteps) {
    SCOPED_TRACE(testing::Message() << std::hex << s.port);
    if (s.write) {
      Out(s.port, s.value);
      written.emplace_back(s.port, s.value);
    } else {
      EXPECT_EQ(In(s.port), s.value);
    }
  }
  std::array<uint8_t, 64> cmos{};
  ASSERT_EQ(Control(mvx::HLTH_READ_CMOS, nullptr, 0, cmos.data(), 64), plat::kStatusSuccess);
  EXPECT_EQ(cmos[0x0F], 0x05);  // bit 7 of the index is not part of the register number
  const auto state = machine_->ExportState();
  // The export is a hex string with two digits a register, so register 0x40 starts at character
  // 128.
  EXPECT_EQ(state["cmos"].get<std::string>().substr(0x40 * 2, 2), "77");
  using Writes = std::vector<std::pair<int, int>>;
  EXPECT_EQ(state["port_writes"].get<Writes>(), written);
}

TEST_F(DriverTest, MalformedPortRequestsAreRefused) {
  // A well-formed request: the rows that use it are wrong only in a buffer length.
  mvx::PortRequest r{1, 0xC94, 0x0F, {}};
  // The packed request is 17 bytes. A write is refused for an access size of 2, a port above 16
  // bits, a value above 8 bits or a short input. For a read, a short input is an invalid parameter
  // while a short output is a buffer too small.
  const struct {
    uint32_t code;
    mvx::PortRequest request;
    uint32_t inLength, outLength;
    plat::NtStatus expected;
  } kCases[] = {
      {mvx::HLTH_PORT_OUT, {2, 0xC94, 0x0F, {}}, 17, 0, plat::kStatusInvalidParameter},
      {mvx::HLTH_PORT_OUT, {1, 0x10094, 0x0F, {}}, 17, 0, plat::kStatusInvalidParameter},
      {mvx::HLTH_PORT_OUT, {1, 0xC94, 0x1000F, {}}, 17, 0, plat::kStatusInvalidParameter},
      {mvx::HLTH_PORT_OUT, r, 16, 0, plat::kStatusInvalidParameter},
      {mvx::HLTH_PORT_IN, r, 16, 17, plat::kStatusInvalidParameter},
      {mvx::HLTH_PORT_IN, r, 17, 16, plat::kStatusBufferTooSmall},
      {mvx::HLTH_PORT_IN, {1, 0x10094, 0, {}}, 17, 17, plat::kStatusInvalidParameter},
  };
  for (const auto& c : kCases) {
    mvx::PortRequest in = c.request;
    std::array<uint8_t, 17> out;
    out.fill(0xEE);
    EXPECT_EQ(Control(c.code, &in, c.inLength, out.data(), c.outLength), c.expected);
    // A refused read leaves the output as it was.
    EXPECT_EQ(out[0], 0xEE);
  }
  EXPECT_TRUE(machine_->ExportState()["port_writes"].empty());
  // The latch still holds its first value, so no refused write reached it.
  EXPECT_EQ(In(0xC94), 0x20);
}

TEST_F(DriverTest, FirmwareVariableReplyStatuses) {
  // The control call succeeds in every row; the outcome is in the reply's status. ZTHRLM has a
  // text, but its described status wins and no data comes with it. ZTHODD shows that an unusual
  // status is passed on as it stands, and ZTHEMPTY that an empty value is not the same as a
  // missing one.
  const struct {
    const char* name;
    uint32_t status;
    std::vector<uint8_t> data;
  } kCases[] = {
      {"ZTHSTS", mvx::kEvStatusOk, Text("1")},
      {"ZTHCSM", mvx::kEvStatusOk, Bytes({1, 3, 0x0F, 0x5F, 1, 0})},
      {"ZTHEMPTY", mvx::kEvStatusOk, {}},
      {"ZTHRLM", mvx::kEvStatusFailed, {}},
      {"ZTHODD", 0x99, {}},
      {"ZTHNONE", mvx::kEvStatusNotFound, {}},
      {"zthsts", mvx::kEvStatusNotFound, {}},  // names are exact
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const EvReply r = GetEv(c.name);
    EXPECT_EQ(r.nt, plat::kStatusSuccess);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.length, c.data.size());
    // Counts the 8 header bytes as well as the data.
    EXPECT_EQ(r.returned, 8 + c.data.size());
    EXPECT_EQ(std::vector<uint8_t>(r.block.begin() + 8, r.block.begin() + 8 + c.data.size()), c.data);
    EXPECT_EQ(r.block[8 + c.data.size()], 0xEE);  // nothing after the data
  }
}

TEST_F(DriverTest, FirmwareVariableReadsStayInsideTheBuffer) {
  // A variable longer than the data area: its full length, the first 256 bytes.
  EvReply big = GetEv("ZTHBIG");
  EXPECT_EQ(big.status, mvx::kEvStatusOk);
  // The status is OK although the data is cut, so only a length above the delivered count tells
  // the caller that bytes are missing.
  EXPECT_EQ(big.length, 300u);
  EXPECT_EQ(big.returned, 8 + mvx::kEvDataRoom);
  EXPECT_EQ(big.block[8 + 255], 0x5A);
  // Byte 255 of the data is the last one written; the next still holds the filler.
  EXPECT_EQ(big.block[8 + 256], 0xEE);
  // A reply buffer with room for two data bytes.
  EvReply small = GetEv("ZTHCSM", 10);
  // Again the full length 6, while 10 bytes returned means the header and two data bytes.
  EXPECT_EQ(small.length, 6u);
  EXPECT_EQ(small.returned, 10u);
  EXPECT_EQ(small.block[9], 3);
  EXPECT_EQ(small.block[10], 0xEE);
  // Seven bytes cannot hold even the 8-byte header.
  EXPECT_EQ(GetEv("ZTHCSM", 7).nt, plat::kStatusBufferTooSmall);
  // A name without its terminating NUL.
  std::array<uint8_t, mvx::kEvReplySize> block{};
  // The length 6 leaves out the NUL that the literal does have in memory.
  EXPECT_EQ(Control(mvx::HLTH_GET_EV, "ZTHSTS", 6, block.data(), mvx::kEvReplySize),
            plat::kStatusInvalidParameter);
  EXPECT_EQ(Control(mvx::HLTH_SET_EV, "ZTHSTS", 6, block.data(), 9), plat::kStatusInvalidParameter);
}

TEST_F(DriverTest, FirmwareVariableWrites) {
  EXPECT_EQ(SetEv("ZTHCSM", Bytes({0x01, 0x02})), mvx::kEvStatusOk);
  // The shorter value replaces all six old bytes; no tail of them remains.
  EXPECT_EQ(Value("ZTHCSM"), Bytes({0x01, 0x02}));
  EXPECT_EQ(SetEv("ZTHPMS", Bytes({0, 0, 0, 0})), mvx::kEvStatusNotFound);  // its write_status
  // A write answered with a failure status leaves the old value in place.
  EXPECT_EQ(Value("ZTHPMS"), Bytes({0, 0, 0, 0x21}));
  EXPECT_EQ(SetEv("ZTHNEW", Text("abc")), mvx::kEvStatusOk);
  EXPECT_EQ(Value("ZTHNEW"), Text("abc"));
  // One byte over the 256 that a value may have.
  EXPECT_EQ(SetEv("ZTHNEW", std::vector<uint8_t>(257, 1)), mvx::kEvStatusFailed);
  EXPECT_EQ(Value("ZTHNEW"), Text("abc"));

  // A length that reaches past the block is not read.
  std::array<uint8_t, 12> block{};
  // The header takes 8 bytes and the claimed data 5, which makes 13 in a block of 12.
  const uint32_t length = 5;
  std::memcpy(block.data() + 4, &length, 4);
  EXPECT_EQ(Control(mvx::HLTH_SET_EV, "ZTHNEW", 7, block.data(), 12), plat::kStatusInvalidParameter);
  // A block shorter than the header is reported as too small, unlike the wrong length inside it
  // above.
  EXPECT_EQ(Control(mvx::HLTH_SET_EV, "ZTHNEW", 7, block.data(), 7), plat::kStatusBufferTooSmall);
  EXPECT_EQ(Value("ZTHNEW"), Text("abc"));

  // The script's changes: a value replaces the variable, statuses and all.
  machine_->SetFirmwareVariable("ZTHRLM", Text("7"));
  EXPECT_EQ(Value("ZTHRLM"), Text("7"));
  machine_->SetFirmwareVariable("ZTHRLM", std::nullopt);
  // nullopt removes the variable, so the answer becomes "not found" rather than an empty value.
  EXPECT_EQ(GetEv("ZTHRLM").status, mvx::kEvStatusNotFound);
  EXPECT_EQ(machine_->ExportState()["firmware_variables"]["ZTHCSM"], "0102");
}

TEST_F(DriverTest, AssetTextCall) {
  std::array<uint8_t, 24> area;
  area.fill(0xEE);
  mvx::RomCallBlock r = RomCall(mvx::kRomReadAssetText, 0, 0, area.data());
  EXPECT_EQ(mvx::RomCallStatus(r), 0);
  // The low byte of words[0] still holds that of the function number after the call.
  EXPECT_EQ(r.words[0] & 0xFF, mvx::kRomReadAssetText & 0xFF);
  std::vector<uint8_t> expected = Bytes({10});
  const std::vector<uint8_t> text = Text("ASSET-0042");
  expected.insert(expected.end(), text.begin(), text.end());
  // The order of the steps builds the picture: a length byte of 10, the text, zeros up to the
  // reply size, then filler the driver must not touch.
  expected.resize(mvx::kAssetReplySize, 0);
  expected.resize(24, 0xEE);
  EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.end()), expected);

  // A missing buffer is a failure of the service, while the control call still succeeds, as
  // RomCall checks.
  EXPECT_NE(mvx::RomCallStatus(RomCall(mvx::kRomReadAssetText, 0, 0, nullptr)), 0);
  EXPECT_NE(mvx::RomCallStatus(RomCall(0xD8FF, 0, 0, area.data())), 0);  // no such service
  mvx::RomCallBlock block{};
  // The block is 32 bytes. One byte less is an invalid parameter on input and a buffer too small
  // on output.
  EXPECT_EQ(Control(mvx::HLTH_ROM_CALL, &block, 31, &block, 32), plat::kStatusInvalidParameter);
  EXPECT_EQ(Control(mvx::HLTH_ROM_CALL, &block, 32, &block, 31), plat::kStatusBufferTooSmall);
}

TEST_F(DriverTest, ErrorLogFiguresAndBufferProtocol) {
  // Figures only: the whole log's size, the head and the entry size.
  mvx::RomCallBlock r = RomCall(mvx::kRomReadErrorLog, mvx::kLogCritical, 0, nullptr);
  EXPECT_EQ(mvx::RomCallStatus(r), 0);
  EXPECT_EQ(r.words[2], 4 * 8u);
  // The lowest byte of words[3] is the head, the byte above it the entry size.
  EXPECT_EQ(r.words[3] & 0xFF, 2u);
  EXPECT_EQ((r.words[3] >> 8) & 0xFF, 8u);
  r = RomCall(mvx::kRomReadErrorLog, mvx::kLogCorrected, 0, nullptr);
  EXPECT_EQ(r.words[2], 3 * 8u);
  // The corrected log is described without a head, which then is 0.
  EXPECT_EQ(r.words[3] & 0xFF, 0u);

  // A buffer one byte short fails and is left alone; one big enough gets
  // every slot and nothing past them.
  std::vector<uint8_t> buffer(36, 0xEE);
  r = RomCall(mvx::kRomReadErrorLog, mvx::kLogCritical, 31, buffer.data());
  EXPECT_NE(mvx::RomCallStatus(r), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(36, 0xEE));
  r = RomCall(mvx::kRomReadErrorLog, mvx::kLogCritical, 32, buffer.data());
  EXPECT_EQ(mvx::RomCallStatus(r), 0);
  EXPECT_EQ(r.words[2], 32u);
  // Slots 0 and 2 are described, so the resize to 16 leaves slot 1 as zeros and the one to 32 does
  // the same for slot 3. The last four bytes are filler past the log.
  std::vector<uint8_t> expected = Bytes({1, 0x28, 0xC5, 0x17, 1, 0, 0, 0x0C});
  expected.resize(16, 0);
  for (int b : {0x1E, 0xD6, 0xCD, 0x17, 0, 0, 0, 0}) expected.push_back(static_cast<uint8_t>(b));
  expected.resize(32, 0);
  expected.resize(36, 0xEE);
  EXPECT_EQ(buffer, expected);

  // Only selectors for the two logs are known; 2 names neither.
  EXPECT_NE(mvx::RomCallStatus(RomCall(mvx::kRomReadErrorLog, 2, 0, nullptr)), 0);
}

TEST_F(DriverTest, LogConditionRequests) {
  // A request names the log, the first four bytes of the entry and its slot, and matches only if
  // the slot holds those bytes. The order matters: the second row repeats the first and fails
  // because marking changed the first byte. A slot outside the log counts as no match, but an
  // unknown log or a short request is an invalid parameter.
  const struct {
    mvx::LogConditionRequest request;
    uint32_t length;
    plat::NtStatus expected;
  } kCases[] = {
      {{0, {0x01, 0x28, 0xC5, 0x17}, 0}, 6, plat::kStatusSuccess},
      {{0, {0x01, 0x28, 0xC5, 0x17}, 0}, 6, plat::kStatusUnsuccessful},  // now marked: no match
      {{0, {0x1E, 0xD6, 0xCD, 0x18}, 2}, 6, plat::kStatusUnsuccessful},  // another time stamp
      {{0, {0x1E, 0xD6, 0xCD, 0x17}, 9}, 6, plat::kStatusUnsuccessful},  // outside the log
      {{1, {0x03, 0x2A, 0xCC, 0x17}, 0}, 6, plat::kStatusSuccess},
      {{2, {0x03, 0x2A, 0xCC, 0x17}, 0}, 6, plat::kStatusInvalidParameter},
      {{0, {0x1E, 0xD6, 0xCD, 0x17}, 2}, 5, plat::kStatusInvalidParameter},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Control(mvx::HLTH_SET_LOG_CONDITION, &c.request, c.length, nullptr, 0), c.expected);
  const std::vector<uint8_t> critical = LogSlots(mvx::kLogCritical);
  EXPECT_EQ(critical[0], 0x81);   // marked OK
  // Byte 16 is the start of slot 2, which the rows with a wrong time stamp, slot or length named
  // in vain.
  EXPECT_EQ(critical[16], 0x1E);  // untouched
  const std::vector<uint8_t> corrected = LogSlots(mvx::kLogCorrected);
  EXPECT_EQ(std::vector<uint8_t>(corrected.begin(), corrected.begin() + 8),
            Bytes({0, 0x2A, 0xCC, 0x17, 0x10, 0, 0, 0x0E}));  // count reset
  EXPECT_EQ(machine_->ExportState()["error_logs"]["corrected"]["entries"]["0"], "002acc171000000e");
}

TEST_F(DriverTest, ScriptLogEntries) {
  const uint8_t entry[8] = {0x0C, 0x8E, 0xCA, 0x17, 0, 1, 0, 0x0D};
  // The critical log has 4 slots, so 3 is the last valid one.
  EXPECT_FALSE(machine_->SetLogEntry(mvx::kLogCritical, 4, entry, false));
  EXPECT_FALSE(machine_->SetLogEntry(2, 0, entry, false));
  // The final true also moves the head to this slot, from 2 to 3 as read back below.
  EXPECT_TRUE(machine_->SetLogEntry(mvx::kLogCritical, 3, entry, true));
  const mvx::RomCallBlock r = RomCall(mvx::kRomReadErrorLog, mvx::kLogCritical, 0, nullptr);
  EXPECT_EQ(r.words[3] & 0xFF, 3u);
  // Slot 3 starts at byte 3 * 8 = 24.
  EXPECT_EQ(LogSlots(mvx::kLogCritical)[24], 0x0C);
  const auto log = machine_->ExportState()["error_logs"]["critical"];
  EXPECT_EQ(log["head"], 3);
  EXPECT_EQ(log["slots"], 4);
  EXPECT_EQ(log["entries"]["3"], "0c8eca170001000d");
  // An empty slot is left out of the export instead of appearing as zeros.
  EXPECT_FALSE(log["entries"].contains("1"));
}

TEST_F(DriverTest, AsrSwitchAndUtilisation) {
  EXPECT_EQ(machine_->ExportState()["asr_enabled"], true);  // ZTHSTS "1"
  EXPECT_EQ(Control(mvx::HLTH_ASR_DISABLE, nullptr, 0, nullptr, 0), plat::kStatusSuccess);
  EXPECT_EQ(machine_->ExportState()["asr_enabled"], false);
  EXPECT_EQ(Value("ZTHSTS"), Text("0"));  // kept for the next start
  EXPECT_EQ(Control(mvx::HLTH_ASR_ENABLE, nullptr, 0, nullptr, 0), plat::kStatusSuccess);
  EXPECT_EQ(machine_->ExportState()["asr_enabled"], true);
  EXPECT_EQ(Value("ZTHSTS"), Text("1"));

  // Each call takes the next described sample, so the three calls below must stay in order.
  const auto sample = [&] {
    mvx::UtilSample s{};
    EXPECT_EQ(Control(mvx::HLTH_GET_EISA_UTIL, nullptr, 0, &s, sizeof s), plat::kStatusSuccess);
    return std::array<uint32_t, 3>{s.a, s.b, s.c};
  };
  EXPECT_EQ(sample(), (std::array<uint32_t, 3>{100, 1, 2500000}));
  EXPECT_EQ(sample(), (std::array<uint32_t, 3>{1, 2, 3}));
  EXPECT_EQ(sample(), (std::array<uint32_t, 3>{1, 2, 3}));  // the last repeats
  mvx::UtilSample s{};
  // A sample is three 32-bit values, 12 bytes; 11 is one short.
  EXPECT_EQ(Control(mvx::HLTH_GET_EISA_UTIL, nullptr, 0, &s, 11), plat::kStatusBufferTooSmall);

  uint32_t in = 0xDEADBEEF, counter = 0;
  EXPECT_EQ(Control(mvx::HLTH_UTIL_COUNTER, &in, 4, &counter, 4), plat::kStatusSuccess);
  // The described counter comes back whatever the input holds.
  EXPECT_EQ(counter, 4660u);
  EXPECT_EQ(Control(mvx::HLTH_UTIL_COUNTER, &in, 4, &counter, 3), plat::kStatusBufferTooSmall);
}

TEST_F(DriverTest, UnknownCodesAreRefused) {
  // Both buffers are present and of equal size, so that the code is the only thing left to refuse.
  uint8_t buffer[64] = {};
  for (uint32_t code : {0u, 0x000720C4u, 0x00072108u, 0x000720C9u, 0x000820C8u})
    EXPECT_EQ(Control(code, buffer, sizeof buffer, buffer, sizeof buffer), plat::kStatusInvalidDeviceRequest)
        << std::hex << code;
}

// A machine without the optional parts: the firmware services say so.
TEST(BareDriver, ServicesWithoutHardwareBehindThem) {
  // Declared first and so destroyed last, after the driver handle and the machine.
  sim::ScopedWorld world;
  const auto m = machinetest::Build(R"({"error_logs": {"critical": {"slots": 2, "status": "0x86"}}})");
  ASSERT_NE(m, nullptr);
  m->PowerOn();
  const plat::UniqueDevice driver = machinetest::OpenDriver();
  // The same exchange as DriverTest::RomCall, needed here because this test does not use that
  // fixture.
  const auto call = [&](uint32_t function, uint32_t selector, void* buffer) {
    mvx::RomCallBlock b{};
    b.words[0] = function;
    b.words[1] = selector;
    mvx::RomCallSetBuffer(&b, buffer);
    EXPECT_EQ(plat::DeviceControl(driver.get(), mvx::HLTH_ROM_CALL, &b, 32, &b, 32), plat::kStatusSuccess);
    return b;
  };
  std::array<uint8_t, 20> area;
  area.fill(0xEE);
  EXPECT_NE(mvx::RomCallStatus(call(mvx::kRomReadAssetText, 0, area.data())), 0);
  EXPECT_EQ(area[0], 0xEE);
  // The described status is returned as the service's own, while the control call succeeds.
  EXPECT_EQ(mvx::RomCallStatus(call(mvx::kRomReadErrorLog, mvx::kLogCritical, nullptr)), 0x86);
  const mvx::RomCallBlock corrected = call(mvx::kRomReadErrorLog, mvx::kLogCorrected, nullptr);
  EXPECT_EQ(mvx::RomCallStatus(corrected), 0);
  EXPECT_EQ(corrected.words[2], 0u);  // no slots

  // Starts from nonzero values, so the zero sum below proves that the driver wrote the sample.
  mvx::UtilSample s{9, 9, 9};
  EXPECT_EQ(plat::DeviceControl(driver.get(), mvx::HLTH_GET_EISA_UTIL, nullptr, 0, &s, sizeof s),
            plat::kStatusSuccess);
  EXPECT_EQ(s.a + s.b + s.c, 0u);
  // The packed request spelled out in bytes: access size 1, then port 0x0C94 with its low byte
  // first in bytes 1 to 4, then the value from byte 5.
  uint8_t port[17] = {1, 0x94, 0x0C};
  EXPECT_EQ(plat::DeviceControl(driver.get(), mvx::HLTH_PORT_IN, port, 17, port, 17), plat::kStatusSuccess);
  EXPECT_EQ(port[5], 0xFF);  // nothing answers
}

// The asset reply area is 20 bytes whatever length the firmware claims.
TEST(BareDriver, AssetLengthByteOfItsOwn) {
  sim::ScopedWorld world;
  const auto m = machinetest::Build(R"({"asset": {"text": "0123456789ABCDEFGHI", "length": 20}})");
  ASSERT_NE(m, nullptr);
  m->PowerOn();
  const plat::UniqueDevice driver = machinetest::OpenDriver();
  // One byte more than the reply area, to catch a write past it.
  std::array<uint8_t, 21> area;
  area.fill(0xEE);
  mvx::RomCallBlock b{};
  b.words[0] = mvx::kRomReadAssetText;
  mvx::RomCallSetBuffer(&b, area.data());
  ASSERT_EQ(plat::DeviceControl(driver.get(), mvx::HLTH_ROM_CALL, &b, 32, &b, 32), plat::kStatusSuccess);
  EXPECT_EQ(mvx::RomCallStatus(b), 0);
  // The claimed 20 is reported although the text has 19 characters. These fill bytes 1 to 19, so
  // "I" is the last byte of the area and byte 20 stays untouched.
  EXPECT_EQ(area[0], 20);
  EXPECT_EQ(area[19], 'I');
  EXPECT_EQ(area[20], 0xEE);
}

}  // namespace
