// The registry's .reg text form: the export format, the import of both
// headers, continued hex data, volatility of imported keys, parse errors that
// import nothing, and the round trip of export and import.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/raii.h"
#include "platform/registry.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"
#include "platform/status.h"

namespace {

// Checks the registry's text form by filling a simulated registry, turning it into text or back,
// and comparing either the text or the stored values. Each test works in a fresh world, so no key
// comes from another test. The `sim::` calls take full paths that start at HKEY_LOCAL_MACHINE,
// while `MakeKey` and `ReadAnsi` go through the `plat::` calls with paths below that root. Stored
// strings are compared as UTF-16LE bytes built by `Wide`, and strings read through `plat::` as
// ANSI bytes.
constexpr char kMorvex[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex";

// UTF-16LE units of `s`, one per byte, as the registry stores strings.
std::vector<uint8_t> Wide(const std::string& s) {
  // No terminator is added. A caller that wants one puts it into `s` and gives the length, because
  // a std::string built from a bare literal stops at the first NUL: `std::string("x\0", 2)` gives
  // 78 00 00 00.
  std::vector<uint8_t> out;
  // The high byte is a constant zero, so this covers units up to 0xFF only; the char E9 becomes E9
  // 00.
  for (char c : s) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  return out;
}

// A failed ASSERT leaves only this helper, not the calling test, which runs on with the failure
// recorded. The handle is closed on return; the key stays in the world.
void MakeKey(const std::string& pathBelowMachine, plat::RegVolatility volatility) {
  plat::UniqueKey key;
  ASSERT_EQ(plat::RegistryCreateKey(plat::RegistryLocalMachine(), pathBelowMachine.c_str(), volatility,
                                    plat::RegAccess::All, key.put()),
            plat::kErrorSuccess);
}

// The value as the agent's ANSI calls read it.
std::vector<uint8_t> ReadAnsi(const std::string& pathBelowMachine, const char* name, uint32_t* type) {
  // An empty result stands for a failed open, a failed query or a value without data alike, so
  // callers compare against data that is not empty before they look at `type`.
  plat::UniqueKey key;
  if (plat::RegistryOpenKey(plat::RegistryLocalMachine(), pathBelowMachine.c_str(), plat::RegAccess::Read,
                            key.put()) != plat::kErrorSuccess)
    return {};
  uint8_t data[64];
  // Goes in as the room in `data` and comes back as the length of the value, which then cuts the
  // result.
  uint32_t size = sizeof data;
  if (plat::RegistryQueryValue(key.get(), name, type, data, &size) != plat::kErrorSuccess) return {};
  return {data, data + size};
}

TEST(RegText, ExportWritesTheStoreFormat) {
  sim::ScopedWorld world;
  // The expected text lists a key's values in the order they are put here, not by name: "Status"
  // stays ahead of "Count".
  sim::RegistryPut(kMorvex, {"Status", plat::kRegBinary, {0x0a, 0xff}});
  sim::RegistryPut(kMorvex, {"Count", plat::kRegDword, {0x0f, 0, 0, 0}});
  // Eleven units, the last a NUL. The quoted form leaves that NUL out and puts a backslash before
  // each quote and backslash, in the name as well as in the data.
  sim::RegistryPut(kMorvex, {"Path \"quoted\" \\ back", plat::kRegSz, Wide(std::string("C:\\MVX\\N\"T\0", 11))});
  // The value with the empty name is the key's default value and is written as `@` without quotes.
  sim::RegistryPut(kMorvex, {"", plat::kRegSz, Wide(std::string("default\0", 8))});
  const std::string alpha = std::string(kMorvex) + "\\Alpha";
  sim::RegistryPut(alpha, {"Expand", plat::kRegExpandSz, Wide(std::string("%X%\0", 4))});
  // The type in the parentheses is hexadecimal, so 11 appears as `hex(b)`.
  sim::RegistryPut(alpha, {"Q", 11, {1, 2, 3, 4, 5, 6, 7, 8}});
  // Three bytes cannot be written as `dword:` without losing the length, so the value falls back
  // to `hex(4)`. The next two strings fall back to `hex(1)` for similar reasons: the quoted form
  // implies a terminator that "NoNul" lacks, and a newline would break the line.
  sim::RegistryPut(alpha, {"Short", plat::kRegDword, {1, 2, 3}});
  sim::RegistryPut(alpha, {"NoNul", plat::kRegSz, Wide("ab")});
  sim::RegistryPut(alpha, {"Control", plat::kRegSz, Wide(std::string("a\nb\0", 4))});
  sim::RegistryPut(alpha, {"Empty", plat::kRegBinary, {}});
  sim::RegistryPut(std::string(kMorvex) + "\\beta", {"List", plat::kRegMultiSz, Wide(std::string("A\0B\0\0", 5))});
  // Creates "gamma" on the way to "Deep". Both export as a bare key line, and nothing in the text
  // tells that they are volatile.
  MakeKey("SYSTEM\\Morvex\\gamma\\Deep", plat::RegVolatility::Volatile);

  // A DWORD is stored low byte first but written as a number, so 0f 00 00 00 becomes
  // `dword:0000000f`. A blank line closes each key, including the last.
  const std::string expected =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex]\n"
      "\"Status\"=hex:0a,ff\n"
      "\"Count\"=dword:0000000f\n"
      "\"Path \\\"quoted\\\" \\\\ back\"=\"C:\\\\MVX\\\\N\\\"T\"\n"
      "@=\"default\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Alpha]\n"
      "\"Expand\"=hex(2):25,00,58,00,25,00,00,00\n"
      "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
      "\"Short\"=hex(4):01,02,03\n"
      "\"NoNul\"=hex(1):61,00,62,00\n"
      "\"Control\"=hex(1):61,00,0a,00,62,00,00,00\n"
      "\"Empty\"=hex:\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\beta]\n"
      "\"List\"=hex(7):41,00,00,00,42,00,00,00,00,00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\gamma]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\gamma\\Deep]\n"
      "\n";
  // The path is matched without regard to case, while the text shows the spelling under which the
  // keys were stored.
  EXPECT_EQ(sim::RegistryExport("hkey_local_machine\\system\\MORVEX"), expected);
  // A key that is not there exports as the header alone.
  EXPECT_EQ(sim::RegistryExport(std::string(kMorvex) + "\\Nothing"),
            "Windows Registry Editor Version 5.00\n\n");
}

TEST(RegText, ImportReadsBackTheExportByteForByte) {
  sim::ScopedWorld world;
  std::vector<uint8_t> everyByte;
  // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<uint8_t>(b));
  // Holds a character outside ASCII and the characters that have a meaning in the text form, so
  // that a parser splitting on them too early would spoil the value.
  std::vector<uint8_t> highText = Wide("Caf\xE9 \\ \"x\" ]=;");
  // The two zero bytes are one UTF-16 terminator.
  highText.insert(highText.end(), {0, 0});
  const std::string component = std::string(kMorvex) + "\\Health\\Component";
  sim::RegistryPut(component, {"LastCriticalErr", plat::kRegBinary, everyByte});
  sim::RegistryPut(component, {"Text", plat::kRegSz, highText});
  // Three bytes are no whole number of UTF-16 units; they have to come back without being padded
  // or cut.
  sim::RegistryPut(component, {"Odd", plat::kRegMultiSz, {0x41, 0x00, 0x00}});
  sim::RegistryPut(component, {"None", plat::kRegNone, {}});
  sim::RegistryPut(component, {"Name [with] = and \"quotes\"", plat::kRegDword, {1, 2, 3, 4}});
  sim::RegistryPut(component, {"", plat::kRegBinary, {7}});
  sim::RegistryPut(std::string(kMorvex) + "\\Health\\zeta", {"Ftps", plat::kRegBinary, {2, 2}});
  // A type number without a name of its own must survive too. This key is also put after "zeta",
  // so the keys are not created in alphabetical order.
  sim::RegistryPut(std::string(kMorvex) + "\\Health\\Alpha", {"Cpr", 0x12345678u, {9}});
  const std::string first = sim::RegistryExport(kMorvex);
  // No line folding, however long the data.
  EXPECT_EQ(first.find("\\\n"), std::string::npos);
  // Taken before the world is replaced, since the values themselves are gone afterwards.
  const std::vector<sim::RegistryValue> before = sim::RegistryValues(component);

  // Replaces the world. The check that follows proves it empty, so whatever is found later came
  // from the import.
  sim::WorldCreate();
  ASSERT_FALSE(sim::RegistryKeyExists(kMorvex));
  std::string error;
  ASSERT_TRUE(sim::RegistryImport(first, false, &error)) << error;
  // Equal texts alone would not show data that the export drops both times, so the stored values
  // are compared as well, in their order.
  EXPECT_EQ(sim::RegistryExport(kMorvex), first);
  const std::vector<sim::RegistryValue> after = sim::RegistryValues(component);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].name);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].data, before[i].data);
  }
}

// The same values written under each header: string data in hex(2) and
// hex(7) is UTF-16LE in a version 5.00 text and ANSI in a REGEDIT4 text;
// the registry keeps UTF-16LE either way.
TEST(RegText, BothHeadersGiveTheSameValues) {
  // Both texts use the same key and differ only in the bytes of the `hex(7)` and `hex(2)` values:
  // the six ANSI bytes 43 4f 4e 31 00 00 must end up as the same twelve stored bytes that the
  // other text spells out.
  const char kKey[] = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\Parameters]\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"REGEDIT4", std::string("REGEDIT4\n\n") + kKey +
                       "\"Destination\"=hex(7):43,4f,4e,31,00,00\n"
                       "\"Cmd\"=hex(2):41,00\n"
                       "\"Name\"=\"x\"\n"
                       "\"Raw\"=hex:41,00\n"},
      {"version 5.00", std::string("Windows Registry Editor Version 5.00\n\n") + kKey +
                           "\"Destination\"=hex(7):43,00,4f,00,4e,00,31,00,00,00,00,00\n"
                           "\"Cmd\"=hex(2):41,00,00,00\n"
                           "\"Name\"=\"x\"\n"
                           "\"Raw\"=hex:41,00\n"},
  };
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\Parameters";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A world for each case, so that the second cannot pass on values the first one imported.
    sim::ScopedWorld world;
    std::string error;
    ASSERT_TRUE(sim::RegistryImport(c.text, false, &error)) << error;
    const std::string full = "HKEY_LOCAL_MACHINE\\" + path;
    EXPECT_EQ(sim::RegistryGetValue(full, "Destination")->data, Wide(std::string("CON1\0\0", 6)));
    EXPECT_EQ(sim::RegistryGetValue(full, "Cmd")->data, Wide(std::string("A\0", 2)));
    EXPECT_EQ(sim::RegistryGetValue(full, "Name")->data, Wide(std::string("x\0", 2)));
    // Plain `hex:` is binary data and is not widened under either header: 41 00 stays two bytes.
    EXPECT_EQ(sim::RegistryGetValue(full, "Raw")->data, (std::vector<uint8_t>{0x41, 0}));
    uint32_t type = 0;
    // Reading converts the other way, so the twelve stored bytes arrive as six.
    EXPECT_EQ(ReadAnsi(path, "Destination", &type), (std::vector<uint8_t>{'C', 'O', 'N', '1', 0, 0}));
    EXPECT_EQ(type, plat::kRegMultiSz);
  }
}

TEST(RegText, ImportTakesContinuedHexCrlfCommentsAndTheMachineFileForm) {
  sim::ScopedWorld world;
  // Mixes the permitted variations in one text: a byte order mark, CRLF and bare LF line ends, a
  // comment line, continuation lines indented by spaces or a tab, and spaces around the equals
  // sign.
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; the EISA configuration\r\n"
      "[HKEY_LOCAL_MACHINE\\HARDWARE\\Description\\System\\EisaAdapter\\0]\r\n"
      "\"Configuration Data\"=hex:01,02,\\\r\n"
      "  03,04,\\\r\n"
      "\t05\r\n"
      "  \"Other\" = dword:1f\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP]\n"
      "\"SetsEnabled\"=dword:00000002\n";
  std::string error;
  ASSERT_TRUE(sim::RegistryImport(text, false, &error)) << error;
  uint32_t type = 0;
  // The five bytes from three lines form one value. The lower-case path finds the key all the
  // same.
  EXPECT_EQ(ReadAnsi("hardware\\description\\system\\eisaadapter\\0", "Configuration Data", &type),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(type, plat::kRegBinary);
  // Fewer than eight digits are enough for a dword: `1f` is extended with zeros to four bytes.
  EXPECT_EQ(ReadAnsi("HARDWARE\\Description\\System\\EisaAdapter\\0", "Other", &type),
            (std::vector<uint8_t>{0x1f, 0, 0, 0}));
  EXPECT_EQ(ReadAnsi("SYSTEM\\CurrentControlSet\\Services\\MVXMgmt\\MVXSNMP", "SetsEnabled", &type),
            (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(type, plat::kRegDword);
}

TEST(RegText, ImportedKeysTakeTheAskedVolatilityBelowNonVolatileKeys) {
  sim::ScopedWorld world;
  MakeKey("SYSTEM\\Morvex", plat::RegVolatility::Volatile);
  MakeKey("SYSTEM\\Kept", plat::RegVolatility::NonVolatile);
  // Three situations in one text: a new key below a volatile one, a key that exists already, and a
  // new key whose parent is new as well.
  const std::string text =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health]\n\"A\"=dword:1\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Kept]\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Fresh\\Inner]\n";
  const struct {
    bool volatileKeys;
    bool fresh;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volatileKeys);
    plat::UniqueKey system;
    ASSERT_EQ(plat::RegistryOpenKey(plat::RegistryLocalMachine(), "SYSTEM", plat::RegAccess::All,
                                    system.put()),
              plat::kErrorSuccess);
    // The first round finds no "Fresh", so the result is ignored. The second round must remove the
    // key the first one made: an existing key keeps its volatility, and the non-volatile leftover
    // would fail the check.
    plat::RegistryDeleteTree(system.get(), "Fresh");
    std::string error;
    ASSERT_TRUE(sim::RegistryImport(text, c.volatileKeys, &error)) << error;
    // "Fresh" has no line of its own in the text; it is made on the way to "Inner" and takes the
    // same volatility.
    EXPECT_EQ(sim::RegistryKeyIsVolatile("HKEY_LOCAL_MACHINE\\SYSTEM\\Fresh"), c.fresh);
    EXPECT_EQ(sim::RegistryKeyIsVolatile("HKEY_LOCAL_MACHINE\\SYSTEM\\Fresh\\Inner"), c.fresh);
    // Below a volatile key an imported key is volatile; an existing key is
    // left as it is.
    EXPECT_TRUE(sim::RegistryKeyIsVolatile("HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health"));
    EXPECT_TRUE(sim::RegistryGetValue("HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health", "A").has_value());
    EXPECT_FALSE(sim::RegistryKeyIsVolatile("HKEY_LOCAL_MACHINE\\SYSTEM\\Kept"));
  }
}

// Every text below holds a good key and value first; the fault makes the
// whole import fail, name its line and leave the registry as it was.
TEST(RegText, AParseErrorNamesTheLineAndImportsNothing) {
  const std::string good =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Imported]\n\"A\"=dword:1\n";
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"", 1},
      {"REGEDIT5\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Imported]\n", 1},
      {"Windows Registry Editor Version 5.00\n\n\"A\"=dword:1\n", 3},
      {good + "\"B\"=dword:123456789\n", 5},
      {good + "\"B\"=dword:\n", 5},
      {good + "\"B\"=dword:1x\n", 5},
      {good + "\"B\"=hex:01,0g\n", 5},
      {good + "\"B\"=hex:01,,02\n", 5},
      {good + "\"B\"=hex:001\n", 5},
      {good + "\"B\"=hex(7:01\n", 5},
      {good + "\"B\"=hex(7)01\n", 5},
      {good + "\"B\"=\"unterminated\n", 5},
      {good + "\"B\"=\"bad \\n escape\"\n", 5},
      {good + "\"B\"=\"text\" trailing\n", 5},
      {good + "\"B\" dword:1\n", 5},
      {good + "\"B\"=word:1\n", 5},
      {good + "\"B\n", 5},
      {good + "[HKEY_CURRENT_USER\\Software]\n", 5},
      {good + "[HKEY_LOCAL_MACHINE\\SYSTEM\\A\\\\B]\n", 5},
      {good + "[HKEY_LOCAL_MACHINE\\SYSTEM\\" + std::string(256, 'k') + "]\n", 5},
      {good + "[HKEY_LOCAL_MACHINE\\SYSTEM\n", 5},
      {good + "garbage\n", 5},
      {good + "\"B\"=hex:01,\\\n", 5},
      {good + "\"B\"=hex:01,\\\n  02,\\\n  zz\n", 7},
      {good + "\n\n\"C\"=hex:01\n\"B\"=hex(1):\n\"D\"=dword:-1\n", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sim::ScopedWorld world;
    std::string error;
    EXPECT_FALSE(sim::RegistryImport(c.text, false, &error));
    const std::string prefix = "line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    // Some explanation must follow the line number; its wording is left open.
    EXPECT_GT(error.size(), prefix.size());
    // In most cases this key was parsed without fault before the error, so its absence shows that
    // nothing is applied until the whole text has been read.
    EXPECT_FALSE(sim::RegistryKeyExists("HKEY_LOCAL_MACHINE\\SYSTEM\\Imported"));
  }
}

}  // namespace
