// Power-on: the machine laid into the world (device, hardware keys, the
// registry text, files, system settings, reachable event logs, faults), what
// a later power-on keeps, the exported state, and the built-in default
// machine.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hlthif/hlthioctl.h"
#include "machine/eisa.h"
#include "tests/support/machine_fixture.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sim/clock_control.h"
#include "platform/sim/eventlog_control.h"
#include "platform/sim/faults.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/system_control.h"

namespace {

using machinetest::Bytes;
using machinetest::MachineTest;
using machinetest::Text;

// The root name is part of the path because the sim registry calls take it that way;
// plat::RegistryOpenKey takes the root as a handle and only the rest as a path.
constexpr char kSnmpKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP";

// The raw string leaves the escapes for the JSON parser, which turns \n into line ends and each
// doubled backslash into one. Later tests depend on the values here: the latch's 0x20, the stream
// of 1 and 2, the log entry's first four bytes, and the command file's 5000 ms run and exit code
// 3.
const char kLaid[] = R"({
  "eisa": {"slots": [{"slot": 0, "id": "MVX1501", "functions": [{"type": "CPU,80486"}]}]},
  "registry": "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP]\n\"SetsEnabled\"=dword:00000002\n",
  "files": {"C:\\MVX\\NAMES.TXT": {"text": "COMPANY ABC Acme\r\n"},
            "C:\\WINNT\\system32": {"directory": true},
            "C:\\WINNT\\system32\\prepare.cmd": {"hex": "40 65", "runs_ms": 5000, "exit_code": 3}},
  "system": {"computer_name": "SERVER7", "system_directory": "C:\\WINNT\\system32",
             "shutdown_privilege": false, "shutdown_error": 1115},
  "event_logs": {"reachable": ["CONSOLE1"]},
  "cmos": {"registers": {"0x0F": 0}},
  "ports": {"0xC94": {"latch": "0x20", "writable": "0x0F"}, "0xC63": {"stream": [1, 2]}},
  "firmware_variables": {"ZTHSTS": {"text": "0"}},
  "error_logs": {"critical": {"slots": 2, "entries": {"1": "01 02 03 04 05 06 07 08"}}}
})";

// Port access through the driver's own requests, so that tests see the ports as a client of the
// device does.
class PowerOnTest : public MachineTest {
 protected:
  // One structure serves as both input and output buffer, and the driver's answer comes back in
  // its value field. A refused request is recorded as a failure, but the test goes on with
  // whatever the field then holds.
  uint8_t In(uint16_t port) {
    mvx::PortRequest r{1, port, 0, {}};
    EXPECT_EQ(Control(mvx::HLTH_PORT_IN, &r, sizeof r, &r, sizeof r), plat::kStatusSuccess);
    return static_cast<uint8_t>(r.value);
  }
  // A write has nothing to return, so no output buffer is given.
  void Out(uint16_t port, uint8_t value) {
    mvx::PortRequest r{1, port, value, {}};
    EXPECT_EQ(Control(mvx::HLTH_PORT_OUT, &r, sizeof r, nullptr, 0), plat::kStatusSuccess);
  }
};

TEST_F(PowerOnTest, LaysTheMachineIntoTheWorld) {
  Load(kLaid);
  // The EISA configuration as a full resource descriptor value.
  const auto eisa = sim::RegistryGetValue(machine::detail::kEisaKeyPath, "Configuration Data");
  ASSERT_TRUE(eisa.has_value());
  EXPECT_EQ(eisa->type, 9u);
  EXPECT_EQ(eisa->data, *machine_->EisaConfiguration());
  // The registry text, non-volatile.
  const auto sets = sim::RegistryGetValue(kSnmpKey, "SetsEnabled");
  ASSERT_TRUE(sets.has_value());
  // The dword 00000002 is stored low byte first, hence 02 00 00 00.
  EXPECT_EQ(sets->data, Bytes({2, 0, 0, 0}));
  EXPECT_FALSE(sim::RegistryKeyIsVolatile(kSnmpKey));
  // Files and directories.
  EXPECT_EQ(plat::FileAttributes("c:\\winnt\\SYSTEM32") & plat::kFileAttributeDirectory,
            plat::kFileAttributeDirectory);
  // The file was laid as NAMES.TXT, so this open also shows that paths match without regard to
  // case.
  plat::UniqueFile names(plat::FileOpenRead("C:\\MVX\\names.txt"));
  ASSERT_TRUE(names);
  std::array<char, 64> text{};
  uint32_t got = 0;
  ASSERT_TRUE(plat::FileRead(names.get(), text.data(), text.size(), &got));
  // The string is cut to the count read, 18 bytes here. The buffer holds 64, so a longer file
  // would show up as a mismatch.
  EXPECT_EQ(std::string(text.data(), got), "COMPANY ABC Acme\r\n");
  // System settings and the reachable event logs.
  const sim::SystemSettings system = sim::SystemCurrent();
  EXPECT_EQ(system.computerName, "SERVER7");
  EXPECT_EQ(system.systemDirectory, "C:\\WINNT\\system32");
  EXPECT_FALSE(system.shutdownPrivilege);
  EXPECT_EQ(system.shutdownError, 1115u);
  plat::UniqueEventSource reachable(plat::EventLogRegisterSource("CONSOLE1", "Lumenar Agents"));
  EXPECT_TRUE(reachable);
  // Only CONSOLE1 is in the machine's reachable list, so a source on another host must come back
  // as an empty handle.
  plat::UniqueEventSource unreachable(plat::EventLogRegisterSource("CONSOLE2", "Lumenar Agents"));
  EXPECT_FALSE(unreachable);
}

TEST_F(PowerOnTest, AMachineWithoutEisaLaysNoConfiguration) {
  Load(R"({"health_info": {"support": "0x02"}})");
  // The key itself must be absent, not merely its value.
  EXPECT_FALSE(sim::RegistryKeyExists(machine::detail::kEisaKeyPath));
  plat::UniqueKey key;
  EXPECT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "hardware\\description\\system\\eisaadapter\\0",
                                  plat::RegAccess::Read, key.put()),
            plat::kErrorFileNotFound);
}

// A later power-on (the host's reboot) lays the hardware again: registers
// return to their power-on values, non-volatile state keeps what was written.
TEST_F(PowerOnTest, ALaterPowerOnKeepsNonVolatileState) {
  Load(kLaid);
  // Port 0x70 selects the CMOS register and 0x71 carries its data, so the index must be written
  // first. Register 0x0F starts at 0 in the machine text.
  Out(0x70, 0x0F);
  Out(0x71, 0x05);               // CMOS shutdown code
  // Any value but 0x20 will do here, so that reading 0x20 after the power cycle shows the latch
  // was laid again.
  Out(0xC94, 0x07);
  // Takes the first item of the stream 1, 2. If the stream did not restart, the read after the
  // cycle would give 2.
  EXPECT_EQ(In(0xC63), 1);
  EXPECT_EQ(Control(mvx::HLTH_ASR_ENABLE, nullptr, 0, nullptr, 0), plat::kStatusSuccess);
  // The four bytes match the start of critical entry 1, which the machine text lays as 01 02 03 04
  // and so on. Marking it sets the top bit of its first byte: 0x01 becomes 0x81 in the export
  // below.
  const mvx::LogConditionRequest mark{0, {1, 2, 3, 4}, 1};
  EXPECT_EQ(Control(mvx::HLTH_SET_LOG_CONDITION, &mark, sizeof mark, nullptr, 0), plat::kStatusSuccess);
  // Overwrites the EISA value with a single byte of another type, so that the last check can tell
  // a value laid again from one left alone.
  sim::RegistryPut(machine::detail::kEisaKeyPath, {"Configuration Data", 3, {1}});

  // The world goes down first, then the same machine object lays itself into it again. Using that
  // object matters: it carries the non-volatile state, which a newly built machine would take from
  // its text.
  sim::WorldPowerCycle();
  machine_->PowerOn();
  EXPECT_EQ(In(0xC94), 0x20);  // latch back at its power-on value
  EXPECT_EQ(In(0xC63), 1);     // stream from its start
  // The index is selected again before the data port is read. Getting 0x05 and not the text's 0
  // shows that the registers are not reloaded.
  Out(0x70, 0x0F);
  EXPECT_EQ(In(0x71), 0x05);   // CMOS kept
  const auto state = machine_->ExportState();
  // Variables are exported as the hex of their bytes: 31 is the character 1, where the machine
  // text laid the character 0, or 30.
  EXPECT_EQ(state["firmware_variables"]["ZTHSTS"], "31");
  EXPECT_EQ(state["asr_enabled"], true);
  EXPECT_EQ(state["error_logs"]["critical"]["entries"]["1"], "8102030405060708");
  EXPECT_EQ(sim::RegistryGetValue(machine::detail::kEisaKeyPath, "Configuration Data")->data,
            *machine_->EisaConfiguration());
}

TEST_F(PowerOnTest, ABadRegistryTextIsReportedAtPowerOn) {
  // The key line lacks its closing bracket. The JSON around it is well formed, so the build
  // succeeds and the fault in the text surfaces only at power-on.
  machine_ = machinetest::Build(R"({"registry": "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\n\"x\"=dword:1\n"})");
  ASSERT_NE(machine_, nullptr);
  machine::LoadError error;
  EXPECT_FALSE(machine_->PowerOnChecked(&error));
  EXPECT_EQ(error.file, "test.json");
  EXPECT_EQ(error.field, "registry");
  EXPECT_FALSE(error.message.empty());
  // The same failure reaches callers in two ways: PowerOnChecked returns false and fills in the
  // error, while PowerOn throws.
  EXPECT_THROW(machine_->PowerOn(), std::runtime_error);
}

TEST_F(PowerOnTest, FaultsFromTheFile) {
  // Requests can be named by code or by name; 0x000720C8 is HLTH_GET_INFO. A skip lets that many
  // calls through first, and a count limits how many then fail.
  Load(R"({
    "faults": [{"ioctl": "0x000720C8", "status": "0xC0000001", "skip": 1, "count": 1},
               {"ioctl": "HLTH_READ_CMOS", "status": "0xC000009A"},
               {"registry": "query", "path": "SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP", "status": 5},
               {"alloc": 2}],
    "registry": "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP]\n\"SetsEnabled\"=dword:00000002\n"
  })");
  std::array<uint8_t, 64> buffer{};
  // The fault has skip 1 and count 1, so of three calls the first passes, the second fails and the
  // third passes again.
  const auto info = [&] { return Control(mvx::HLTH_GET_INFO, nullptr, 0, buffer.data(), 33); };
  EXPECT_EQ(info(), plat::kStatusSuccess);
  EXPECT_EQ(info(), plat::kStatusUnsuccessful);
  EXPECT_EQ(info(), plat::kStatusSuccess);
  // This fault has no count, so it does not wear out: the second call fails like the first.
  EXPECT_EQ(Control(mvx::HLTH_READ_CMOS, nullptr, 0, buffer.data(), 64), plat::kStatusInsufficientResources);
  EXPECT_EQ(Control(mvx::HLTH_READ_CMOS, nullptr, 0, buffer.data(), 64), plat::kStatusInsufficientResources);

  plat::UniqueKey key;
  // The fault is on queries alone, so opening the very same key must still work.
  ASSERT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP",
                                  plat::RegAccess::Read, key.put()),
            plat::kErrorSuccess);
  uint32_t size = 4, value = 0;
  EXPECT_EQ(plat::RegistryQueryValue(key.get(), "SetsEnabled", nullptr, reinterpret_cast<uint8_t*>(&value), &size),
            plat::kErrorAccessDenied);

  // The fault names allocation 2, so the middle one of these three fails and its neighbours
  // succeed. An extra heap allocation ahead of these would shift which one is hit.
  void* first = plat::HeapAllocate(8);
  void* second = plat::HeapAllocate(8);
  void* third = plat::HeapAllocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  plat::HeapRelease(first);
  plat::HeapRelease(third);

  // A later power-on does not add them again.
  machine_->PowerOn();
  // Two calls are needed: had the fault been added again, its skip would let the first through and
  // only the second would fail.
  EXPECT_EQ(info(), plat::kStatusSuccess);
  EXPECT_EQ(info(), plat::kStatusSuccess);
  // Two rounds for the same reason: a renewed fault would strike the second allocation.
  for (int i = 0; i < 2; ++i) {
    void* again = plat::HeapAllocate(8);
    EXPECT_NE(again, nullptr);
    plat::HeapRelease(again);
  }
}

TEST_F(PowerOnTest, OpenFaultAndFaultsAddedLater) {
  // Built and powered on step by step, because the fault hits just one open and the test wants to
  // see the status of that one.
  machine_ = machinetest::Build(R"({"faults": [{"open": "\\Device\\MvxHlth", "status": "0xC0000034", "count": 1}]})");
  ASSERT_NE(machine_, nullptr);
  machine_->PowerOn();
  const std::u16string_view name = mvx::kHealthDeviceNameW;
  EXPECT_EQ(plat::DeviceOpen(name.data(), name.size(), driver_.put()), plat::kStatusObjectNameNotFound);
  // The single counted failure is used up, so this open succeeds.
  driver_ = machinetest::OpenDriver();
  ASSERT_TRUE(driver_);

  machine::LoadError error;
  // Adds a fault to the running machine, with no further power-on. The code 0x000720CC is
  // HLTH_READ_CMOS, and the count of 1 makes only the first read below fail.
  EXPECT_TRUE(machine::AddFaultFromJson(
      nlohmann::json::parse(R"({"ioctl": "0x000720CC", "status": "0xC0000001", "count": 1})"), "script", &error));
  std::array<uint8_t, 64> cmos{};
  EXPECT_EQ(Control(mvx::HLTH_READ_CMOS, nullptr, 0, cmos.data(), 64), plat::kStatusUnsuccessful);
  EXPECT_EQ(Control(mvx::HLTH_READ_CMOS, nullptr, 0, cmos.data(), 64), plat::kStatusSuccess);

  // A fault without a status is refused. The error names the source the caller passed in, here
  // "script", in place of a file.
  EXPECT_FALSE(machine::AddFaultFromJson(nlohmann::json::parse(R"({"ioctl": "0x000720CC"})"), "script", &error));
  EXPECT_EQ(error.file, "script");
  // rfind with position 0 tests for a prefix: it gives 0 only if the field begins with "faults".
  EXPECT_EQ(error.field.rfind("faults", 0), 0u);
  EXPECT_FALSE(machine::AddFaultFromJson(nlohmann::json::parse("[1]"), "script", &error));
}

TEST_F(PowerOnTest, ExportedState) {
  Load(kLaid);
  Out(0xC94, 0x0A);
  std::array<uint8_t, 33> info{};
  // The answers do not matter here; the two calls are made to be counted under "requests" below.
  Control(mvx::HLTH_GET_INFO, nullptr, 0, info.data(), 33);
  Control(mvx::HLTH_GET_INFO, nullptr, 0, info.data(), 33);
  plat::ProcessInfo process;
  ASSERT_TRUE(plat::ProcessCreate("C:\\WINNT\\system32\\prepare.cmd", {}, &process));
  // Closing both handles does not end the process or drop it from the export, which still lists it
  // with its exit code.
  plat::HandleClose(process.thread);
  plat::HandleClose(process.process);
  // Moves the clock by exactly the file's runs_ms, enough for the process to have exited.
  ASSERT_TRUE(sim::Advance(5000).settled);

  const auto state = machine_->ExportState();
  EXPECT_EQ(state["firmware_variables"], nlohmann::ordered_json({{"ZTHSTS", "30"}}));
  // Two hex digits per byte, so 256 characters stand for 128 registers.
  EXPECT_EQ(state["cmos"].get<std::string>().size(), 256u);
  // Port and value are exported as decimal numbers: 0xC94 is 3220 and 0x0A is 10.
  EXPECT_EQ(state["port_writes"], nlohmann::ordered_json::parse("[[3220, 10]]"));
  EXPECT_EQ(state["error_logs"], nlohmann::ordered_json::parse(R"({
      "critical": {"slots": 2, "head": 0, "entries": {"1": "0102030405060708"}},
      "corrected": {"slots": 0, "head": 0, "entries": {}}})"));
  EXPECT_EQ(state["asr_enabled"], false);
  ASSERT_EQ(state["processes"].size(), 1u);
  EXPECT_EQ(state["processes"][0]["command_line"], "C:\\WINNT\\system32\\prepare.cmd");
  EXPECT_EQ(state["processes"][0]["ended"], "exited");
  EXPECT_EQ(state["processes"][0]["exit_code"], 3);
  EXPECT_TRUE(state["shutdown"].is_null());
  EXPECT_EQ(state["requests"]["0x000720C8"], 2);
  // The one port write made through Out.
  EXPECT_EQ(state["requests"]["0x000720D4"], 1);

  ASSERT_FALSE(plat::SystemShutdown("bye", 30, true, true));  // this machine refuses
  // Default settings replace the machine's refusal. The privilege must still be enabled before the
  // shutdown is asked for.
  sim::SystemConfigure({});
  ASSERT_TRUE(plat::PrivilegeEnableShutdown());
  ASSERT_TRUE(plat::SystemShutdown("bye", 30, true, true));
  EXPECT_EQ(machine_->ExportState()["shutdown"],
            nlohmann::ordered_json::parse(R"({"message": "bye", "timeout_s": 30, "force": true, "reboot": true})"));
}

// The built-in default machine powers on and shows what the agent reads.
TEST_F(PowerOnTest, TheDefaultMachine) {
  Load(machine::DefaultMachineText());
  EXPECT_EQ(Physical(0xFFFEA, 6), Text("MORVEX"));
  std::array<uint8_t, 33> info{};
  ASSERT_EQ(Control(mvx::HLTH_GET_INFO, nullptr, 0, info.data(), 33), plat::kStatusSuccess);
  EXPECT_EQ(info[mvx::kInfoSupportFlags], 0xBB);
  // The system information table with entries 5, 6, 7 and 8.
  const std::vector<uint8_t> pointer = Physical(0xF8026, 2);
  // The pointer is a 16-bit offset, low byte first, from 0xF0000: bytes 00 80 would put the table
  // at 0xF8000.
  const uint32_t table = 0xF0000 + (pointer[0] | pointer[1] << 8);
  EXPECT_EQ(Physical(table, 4), Text("!SIT"));
  std::vector<int> types;
  // Entries follow the four-byte signature. Each has a type byte, a length byte and that many
  // bytes of data, and type 0 ends the list; a length of 3 moves on by 5.
  for (uint32_t at = table + 4;;) {
    const std::vector<uint8_t> entry = Physical(at, 2);
    if (entry[0] == 0) break;
    types.push_back(entry[0]);
    at += 2 + entry[1];
  }
  EXPECT_EQ(types, (std::vector<int>{5, 6, 7, 8}));
  // The EISA slots from 0 to the virtual naming slot at 16.
  const auto eisa = sim::RegistryGetValue(machine::detail::kEisaKeyPath, "Configuration Data");
  ASSERT_TRUE(eisa.has_value());
  // The slot records start at byte 32 of the value, after its header.
  size_t at = 32, slots = 0;
  std::vector<uint8_t> last;
  while (at + 12 <= eisa->data.size()) {
    last.assign(eisa->data.begin() + at, eisa->data.begin() + at + 12);
    // A record is 12 bytes. If its first byte is 0, byte 6 counts the 320-byte function blocks
    // behind it, so two functions make 12 + 640 = 652 bytes; otherwise the next record follows
    // directly.
    at += 12 + (last[0] == 0 ? 320u * last[6] : 0u);
    ++slots;
  }
  // The walk must land exactly on the end. A wrong function count would overshoot it or leave a
  // tail too short for a record.
  EXPECT_EQ(at, eisa->data.size());
  EXPECT_EQ(slots, 17u);
  EXPECT_EQ(std::vector<uint8_t>(last.begin() + 8, last.end()), Bytes({0, 0, 0xFE, 0}));
  // Bytes 40 to 43 are offset 8 of the first record (32 + 8), the same field just checked in the
  // last one.
  EXPECT_EQ(std::vector<uint8_t>(eisa->data.begin() + 40, eisa->data.begin() + 44), Bytes({0x36, 0xD8, 0x15, 0x01}));
  // The agent's settings and the files they name.
  EXPECT_EQ(sim::RegistryGetValue(kSnmpKey, "SetsEnabled")->data, Bytes({2, 0, 0, 0}));
  EXPECT_TRUE(sim::RegistryGetValue(kSnmpKey, "ShutDwnCmdFile").has_value());
  EXPECT_NE(plat::FileAttributes("C:\\MVX\\NAMES.TXT"), plat::kInvalidFileAttributes);
  EXPECT_NE(plat::FileAttributes("C:\\WINNT\\system32\\prepare.cmd"), plat::kInvalidFileAttributes);
  const auto state = machine_->ExportState();
  EXPECT_EQ(state["error_logs"]["critical"]["entries"].size(), 4u);
  EXPECT_EQ(state["error_logs"]["corrected"]["entries"].size(), 2u);
  EXPECT_EQ(state["asr_enabled"], true);
}

}  // namespace
