// The decoder of show and show --json against records of known bytes, built
// here field by field from the layout tables; and the decoder's own tables
// held against the key table and the layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "health/records/boardrev.h"
#include "health/records/cpr.h"
#include "health/records/eisa.h"
#include "health/records/health.h"
#include "health/records/logs.h"
#include "health/records/mibstats.h"
#include "health/records/sysboard.h"
#include "host/record_table.h"
#include "host/store_view.h"
#include "mvxmgmt/common/keytable.h"
#include "platform/registry.h"
#include "platform/sim/registry_control.h"
#include "platform/sim/world.h"

namespace mvxhost {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;
using nlohmann::ordered_json;

// A record's bytes, filled through its field table.
class RecordBytes {
 public:
  // Starts from a zeroed buffer of the layout's size, so a field that a test leaves unset reads as
  // zero bytes. The descriptor is held by reference and must outlive this object.
  explicit RecordBytes(const RecordDesc& desc) : desc_(desc), bytes_(desc.size, 0) {}

  // Stores the low f.size bytes of the value, least significant first: 0x01020304 in a four-byte
  // field becomes 04 03 02 01. The cast to unsigned keeps the sign bits, so -3 fills the field
  // with FD FF and so on. The field may be at most eight bytes wide, since a shift by 64 or more
  // is undefined.
  RecordBytes& Number(const char* field, int64_t value) {
    const FieldDesc& f = Field(field);
    for (uint32_t i = 0; i < f.size; ++i)
      bytes_[f.offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return *this;
  }
  // The bytes of `value` from the field's start; the rest stays zero.
  RecordBytes& Bytes(const char* field, const std::vector<uint8_t>& value) {
    const FieldDesc& f = Field(field);
    // An expectation reports an overlong value but does not stop the test, so the copy below is
    // still cut to the field's size and cannot spill into the next field.
    EXPECT_LE(value.size(), f.size) << field;
    std::memcpy(bytes_.data() + f.offset, value.data(), std::min<size_t>(value.size(), f.size));
    return *this;
  }
  // Adds no NUL. A shorter text is ended by the zeros already in the buffer; a text as long as the
  // field leaves no terminator, which the boardName cases rely on.
  RecordBytes& Text(const char* field, const std::string& text) {
    return Bytes(field, std::vector<uint8_t>(text.begin(), text.end()));
  }

  // Shown and Json hand the decoder the start of the whole record, not of the field; the field's
  // own offset picks out its bytes.
  std::string Shown(const char* field) const { return FieldValueText(desc_, Field(field), bytes_.data()); }
  ordered_json Json(const char* field) const { return FieldJson(desc_, Field(field), bytes_.data()); }
  const std::vector<uint8_t>& Data() const { return bytes_; }

 private:
  const FieldDesc& Field(const char* name) const {
    const FieldDesc* f = mvx::records::FindField(desc_, name);
    // A misspelt field name fails the test without stopping it. The function must still return a
    // reference, so it falls back to the first field.
    if (f == nullptr) ADD_FAILURE() << desc_.name << " has no field " << name;
    return f != nullptr ? *f : desc_.fields[0];
  }

  const RecordDesc& desc_;
  std::vector<uint8_t> bytes_;
};

TEST(Decode, FieldsAsShowPrintsThem) {
  struct Case {
    const RecordDesc* desc;
    std::function<void(RecordBytes&)> fill;
    const char* field;
    std::string shown;
  };
  const Case cases[] = {
      // Words of a record's own closed list, and a value it does not know.
      {&mvx::CprRecord_desc, [](RecordBytes& r) { r.Number("asrStatus", 4); }, "asrStatus", "4 (ASR enabled)"},
      {&mvx::CprRecord_desc, [](RecordBytes& r) { r.Number("asrStatus", 7); }, "asrStatus", "0x07 (not a known value)"},
      {&mvx::CprRecord_desc, [](RecordBytes& r) { r.Number("asrCondition", 0x01020304); }, "asrCondition",
       "0x01020304 (not a known value)"},
      {&mvx::CprRecord_desc, [](RecordBytes& r) { r.Number("bosState", 4); }, "bosState", "4 (setting 2)"},
      {&mvx::CprRecord_desc, [](RecordBytes& r) { r.Number("resetCount", -3); }, "resetCount", "-3"},
      {&mvx::CprRecord_desc, [](RecordBytes& r) { r.Text("pnmText", "5551234"); }, "pnmText", "\"5551234\""},
      // An open list names its special value and leaves quantities alone.
      {&mvx::SysUtilRecord_desc, [](RecordBytes& r) { r.Number("utilOneMinute", -1); }, "utilOneMinute",
       "-1 (unknown)"},
      {&mvx::SysUtilRecord_desc, [](RecordBytes& r) { r.Number("utilFiveMinutes", 37); }, "utilFiveMinutes", "37"},
      {&mvx::SlotRecord_desc, [](RecordBytes& r) { r.Number("ReturnCode", 0x80); }, "ReturnCode", "0x80"},
      {&mvx::SlotRecord_desc, [](RecordBytes& r) { r.Number("ReturnCode", 0x83); }, "ReturnCode", "0x83 (empty slot)"},
      // A field's own list takes the place of its kind's.
      {&mvx::CriticalErrRecord_desc, [](RecordBytes& r) { r.Number("condition", 1); }, "condition",
       "1 (not marked OK)"},
      {&mvx::ThermalRecord_desc, [](RecordBytes& r) { r.Number("thermalCondition", 1); }, "thermalCondition",
       "1 (not supported)"},
      {&mvx::FanTableRecord_desc, [](RecordBytes& r) { r.Number("fanStatus", 3); }, "fanStatus",
       "0x03 (not a known value)"},
      // Without a list of its own a field has its kind's words.
      {&mvx::MibStatsRecord_desc, [](RecordBytes& r) { r.Number("condition", 3); }, "condition", "3 (degraded)"},
      {&mvx::MibStatsRecord_desc, [](RecordBytes& r) { r.Number("condition", 9); }, "condition",
       "0x09 (not a known value)"},
      {&mvx::FanTableRecord_desc, [](RecordBytes& r) { r.Number("requiredState", 3); }, "requiredState", "3 (on)"},
      {&mvx::FanTableRecord_desc, [](RecordBytes& r) { r.Number("cpuFanState", 5); }, "cpuFanState",
       "0x05 (not a known value)"},
      {&mvx::SlotRecord_desc, [](RecordBytes& r) { r.Number("nameSource", 0xFF); }, "nameSource", "255 (no name)"},
      // The slot map's kind 0xFF plus 2 wraps to 1.
      {&mvx::SlotRecord_desc, [](RecordBytes& r) { r.Number("slotType", 1); }, "slotType", "1 (slot map kind 0xFF)"},
      {&mvx::SlotRecord_desc, [](RecordBytes& r) { r.Text("boardName", std::string(80, 'A')); }, "boardName",
       "\"" + std::string(80, 'A') + "\" (no terminating NUL)"},
      // Dates: the packed log stamp, the seven-byte date, the revision list texts.
      {&mvx::CriticalErrRecord_desc, [](RecordBytes& r) { r.Bytes("stamp", {0xED, 0xCD, 0x17}); }, "stamp",
       "1995-03-15T13:00:00"},
      // A two-digit year of 92 or less is of the 2000s (the agent's rule).
      {&mvx::CriticalErrRecord_desc, [](RecordBytes& r) { r.Bytes("stamp", {0x21, 0x04, 0x05}); }, "stamp",
       "2020-01-01T01:00:00"},
      {&mvx::CriticalErrRecord_desc, [](RecordBytes& r) { r.Bytes("stamp", {0xED, 0x00, 0x17}); }, "stamp", "(empty)"},
      {&mvx::SystemBoardRecord_desc, [](RecordBytes& r) { r.Bytes("kestrelRomDate", {0x07, 0xCB, 3, 15, 0, 0, 0}); },
       "kestrelRomDate", "1995-03-15T00:00:00"},
      {&mvx::SystemBoardRecord_desc, [](RecordBytes&) {}, "kestrelRomDate", "(no date)"},
      {&mvx::CurRevDateRecord_desc, [](RecordBytes& r) { r.Text("previousRevDate", "N/A"); }, "previousRevDate",
       "\"N/A\""},
      {&mvx::CriticalErrRecord_desc, [](RecordBytes& r) { r.Text("text", "!\t*\t02/20/95 2pm\tASR"); }, "text",
       "\"!\\t*\\t02/20/95 2pm\\tASR\""},
      {&mvx::CriticalErrRecord_desc, [](RecordBytes& r) { r.Number("dataWord", 0x0D000100); }, "dataWord",
       "0x0D000100"},
      {&mvx::CriticalErrRecord_desc, [](RecordBytes& r) { r.Bytes("rawEntry", {0x0c, 0x8e, 0xca, 0x17}); },
       "rawEntry", "0c 8e ca 17 00 00 00 00"},
  };
  for (const Case& c : cases) {
    RecordBytes record(*c.desc);
    c.fill(record);
    EXPECT_EQ(record.Shown(c.field), c.shown) << c.desc->name << "." << c.field;
  }
}

// Checks the heading and the column layout as well as the values: names are padded to the longest,
// here supportState, so the values line up.
TEST(Decode, AWholeRecordIsItsFieldsInLayoutOrder) {
  RecordBytes ftps(mvx::FtpsRecord_desc);
  ftps.Number("condition", 3).Number("supportState", 4);
  std::ostringstream out;
  // The layout is not passed in. The key path and the value name Ftps select it, and the heading's
  // "Ftps record" shows that it was found.
  WriteValue("HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health\\Component\\Ftps", {"Ftps", plat::kRegBinary, ftps.Data()},
             false, out);
  EXPECT_EQ(out.str(),
            "    Ftps  binary, 2 bytes, Ftps record\n"
            "      condition    3 (degraded)\n"
            "      supportState 4 (FTPS supported)\n");
}

// ordered_json compares members in order, so the expected objects fix the order of the output as
// well as its content.
TEST(Decode, FieldsAsJson) {
  RecordBytes r(mvx::CriticalErrRecord_desc);
  // 0xE9 is é in ISO 8859-1 and must come out as the two UTF-8 bytes C3 A9. The two bytes of
  // rawEntry leave the other six of the field zero.
  r.Number("condition", 1).Bytes("stamp", {0xED, 0xCD, 0x17}).Text("text", "caf\xE9").Bytes("rawEntry", {0x01, 0xed});
  EXPECT_EQ(r.Json("condition"),
            ordered_json({{"name", "condition"}, {"offset", 1}, {"size", 1}, {"text", "1 (not marked OK)"},
                          {"value", 1}, {"word", "not marked OK"}}));
  // The year stays 95, as the packed stamp holds it; the seven-byte date at the end of this test
  // gives the full 1995.
  EXPECT_EQ(r.Json("stamp")["value"], ordered_json({{"month", 3}, {"day", 15}, {"year", 95}, {"hour", 13}}));
  // Text bytes are characters of ISO 8859-1, so any bytes give valid JSON.
  EXPECT_EQ(r.Json("text")["value"], "caf\xC3\xA9");
  // JSON joins the hex digits without the spaces that the text form puts between bytes.
  EXPECT_EQ(r.Json("rawEntry")["value"], "01ed000000000000");

  // The stamp is left at zero here, and 5 is outside the condition's list, so both notes can be
  // checked on one record.
  RecordBytes empty(mvx::CriticalErrRecord_desc);
  empty.Number("condition", 5);
  EXPECT_EQ(empty.Json("stamp")["value"], nullptr);
  EXPECT_EQ(empty.Json("stamp")["note"], "empty slot");
  EXPECT_EQ(empty.Json("condition")["note"], "not a known value");
  // Asks contains because [] on a missing member of a non-const object would add it as null and
  // hide the difference.
  EXPECT_FALSE(empty.Json("condition").contains("word"));

  // Eighty characters fill boardName to its last byte. The note reports the missing NUL while the
  // value keeps all 80 characters.
  RecordBytes slot(mvx::SlotRecord_desc);
  slot.Text("boardName", std::string(80, 'B'));
  EXPECT_EQ(slot.Json("boardName")["note"], "no terminating NUL");
  EXPECT_EQ(slot.Json("boardName")["value"], std::string(80, 'B'));

  RecordBytes board(mvx::SystemBoardRecord_desc);
  board.Bytes("kestrelRomDate", {0x07, 0xCB, 3, 15, 0, 0, 0});
  EXPECT_EQ(board.Json("kestrelRomDate")["value"],
            ordered_json({{"year", 1995}, {"month", 3}, {"day", 15}, {"hour", 0}, {"minute", 0}, {"second", 0}}));
}

// Lays out each UTF-16 unit low byte first and adds no terminator. A character outside the basic
// plane is already two units in the string, so it gives four bytes.
std::vector<uint8_t> Utf16(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

TEST(Decode, ValuesAsJson) {
  const std::string cprKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health\\Component\\CPR";
  struct Case {
    mvxhost::reg::StoredValue value;
    ordered_json json;
  };
  const Case cases[] = {
      {{"Count", plat::kRegDword, {0x2a, 0, 0, 0}}, {{"name", "Count"}, {"type", "dword"}, {"size", 4}, {"value", 42}}},
      {{"Where", plat::kRegSz, Utf16(u"caf\u00e9 \U0001F600")},
       {{"name", "Where"}, {"type", "sz"}, {"size", 14}, {"value", "caf\xC3\xA9 \xF0\x9F\x98\x80"}}},
      {{"Destination", plat::kRegMultiSz, Utf16(std::u16string(u"CONSOLE1\0CONSOLE2\0\0", 19))},
       {{"name", "Destination"}, {"type", "multi_sz"}, {"size", 38}, {"value", {"CONSOLE1", "CONSOLE2"}}}},
      // A lone surrogate cannot be text: it shows as U+FFFD.
      {{"Odd", plat::kRegSz, {0x00, 0xD8, 0x41, 0x00}},
       {{"name", "Odd"}, {"type", "sz"}, {"size", 4}, {"value", "\xEF\xBF\xBD" "A"}}},
      {{"Cpr", plat::kRegBinary, {0x04, 0xff}},
       {{"name", "Cpr"}, {"type", "binary"}, {"size", 2}, {"note", "a Cpr record is 189 bytes"}, {"hex", "04ff"}}},
      {{"Other", plat::kRegBinary, {0x00}}, {{"name", "Other"}, {"type", "binary"}, {"size", 1}, {"hex", "00"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueJson(cprKey, c.value), c.json) << c.value.name;

  // A record: each field by its name in layout order, a coded value with its
  // word beside it, or a note where the value is none the field knows.
  RecordBytes cpr(mvx::CprRecord_desc);
  cpr.Number("asrStatus", 3).Number("rstState", 9).Text("pnmText", "5551234");
  const ordered_json record = ValueJson(cprKey, {"Cpr", plat::kRegBinary, cpr.Data()});
  EXPECT_EQ(record["record"], "Cpr");
  const ordered_json& fields = record["fields"];
  ASSERT_TRUE(fields.is_object());
  EXPECT_EQ(fields["asrStatus"], 3);
  EXPECT_EQ(fields["asrStatus_word"], "ASR disabled");
  EXPECT_EQ(fields["rstState"], 9);
  EXPECT_EQ(fields["rstState_note"], "not a known value");
  EXPECT_FALSE(fields.contains("rstState_word"));
  EXPECT_EQ(fields["pnmText"], "5551234");
  uint32_t own = 0;
  for (const auto& [name, value] : fields.items()) {
    if (name.find('_') != std::string::npos) continue;
    ASSERT_LT(own, mvx::CprRecord_desc.fieldCount);
    EXPECT_EQ(name, mvx::CprRecord_desc.fields[own++].name);
  }
  EXPECT_EQ(own, mvx::CprRecord_desc.fieldCount);

  // Dates: the raw bytes as hex, the date in ISO 8601 beside them.
  RecordBytes entry(mvx::CriticalErrRecord_desc);
  entry.Bytes("stamp", {0xED, 0xCD, 0x17}).Number("condition", 1);
  const std::string critKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex\\Health\\Component\\CriticalErr";
  const ordered_json crit = ValueJson(critKey, {"CriticalErr000", plat::kRegBinary, entry.Data()})["fields"];
  EXPECT_EQ(crit["stamp"], "edcd17");
  EXPECT_EQ(crit["stamp_time"], "1995-03-15T13:00:00");
  EXPECT_EQ(crit["condition_word"], "not marked OK");
  RecordBytes empty(mvx::CriticalErrRecord_desc);
  const ordered_json none = ValueJson(critKey, {"CriticalErr001", plat::kRegBinary, empty.Data()})["fields"];
  EXPECT_EQ(none["stamp"], "000000");
  EXPECT_EQ(none["stamp_note"], "empty slot");
  EXPECT_FALSE(none.contains("stamp_time"));
}

// The names beside a field's ("NAME_word") can never be a field's own: no
// layout has a field whose name holds an underscore.
TEST(DecodeTables, NoFieldNameHoldsTheSuffixesSeparator) {
  for (const mvxhost::StoredRecord& r : mvxhost::StoredRecords())
    for (uint32_t i = 0; i < r.desc->fieldCount; ++i)
      EXPECT_EQ(std::string(r.desc->fields[i].name).find('_'), std::string::npos)
          << r.desc->name << "." << r.desc->fields[i].name;
}

// The keys are put in an order unlike the expected one, so the output cannot pass by repeating the
// order of creation.
TEST(Decode, TheStoreAsOneJsonDocumentDepthFirst) {
  sim::ScopedWorld world;
  const std::string root = "HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex";
  sim::RegistryPut(root + "\\b", {"Count", plat::kRegDword, {1, 0, 0, 0}});
  sim::RegistryPut(root + "\\A\\Deep", {"Raw", plat::kRegBinary, {0xAB}});
  sim::RegistryPut(root + "\\A", {"Count", plat::kRegDword, {2, 0, 0, 0}});
  std::ostringstream out;
  const StoreCounts counts = WriteStore(root, StoreForm::Json, out);
  // Four keys from three puts: the root holds no value of its own but is still counted and listed,
  // along with A, A\Deep and b.
  EXPECT_EQ(counts.keys, 4u);
  EXPECT_EQ(counts.values, 3u);
  const ordered_json doc = ordered_json::parse(out.str());
  EXPECT_EQ(doc["key"], root);
  std::vector<std::string> paths;
  for (const auto& key : doc["keys"]) paths.push_back(key["path"]);
  EXPECT_THAT(paths, ::testing::ElementsAre(root, root + "\\A", root + "\\A\\Deep", root + "\\b"));
  EXPECT_EQ(doc["keys"][2]["values"][0]["hex"], "ab");

  // A root that does not exist writes nothing at all, not an empty document, so a caller can tell
  // by the key count of zero.
  std::ostringstream none;
  EXPECT_EQ(WriteStore(root + "\\Missing", StoreForm::Json, none).keys, 0u);
  EXPECT_EQ(none.str(), "");
}

// The decoder's tables against the key table and the layouts.
TEST(DecodeTables, EveryValueTheAgentWritesHasItsLayout) {
  // Collects the decoder's pairs of key path and value name, then looks up the name the agent uses
  // for each key table row. A row with a null name is skipped.
  std::set<std::pair<std::string, std::string>> known;
  for (const StoredRecord& r : StoredRecords()) known.insert({r.keyPath, r.valueName});
  for (uint32_t row = 0; row < mvx::kKeyTableRows; ++row) {
    const char* name = mvx::AgentValueName(static_cast<mvx::KeyRow>(row));
    if (name == nullptr) continue;
    EXPECT_TRUE(known.contains({mvx::KeyPath(static_cast<mvx::KeyRow>(row)), name}))
        << "row " << row << " " << mvx::KeyPath(static_cast<mvx::KeyRow>(row)) << " " << name;
  }
  // The loop tries one name for each row, so this value under the system row is checked by itself.
  EXPECT_TRUE(known.contains({mvx::KeyPath(mvx::kRowSystem), mvx::kValueSoftwareRevisions}));
}

// Compares each layout with the key table rows of the same path and value name, then checks that a
// lookup by full path finds that very descriptor.
TEST(DecodeTables, LayoutsAgreeWithTheKeyTable) {
  for (const StoredRecord& r : StoredRecords()) {
    for (uint32_t row = 0; row < mvx::kKeyTableRows; ++row) {
      const mvx::SubkeyInfo& info = mvx::subkeyInfo[row];
      // Where the family names the same value, the family's size is the record's.
      if (std::string_view(mvx::subKeyStr[row]) == r.keyPath && std::string_view(info.valueName) == r.valueName) {
        EXPECT_EQ(info.recordSize, r.desc->size) << r.keyPath << " " << r.valueName;
        EXPECT_EQ(info.tableFlag != 0, r.instances) << r.keyPath << " " << r.valueName;
      }
    }
    // A record with instances is stored under its name plus a three-character suffix, as in
    // Slot0FF. The suffix here has letters, so a lookup that took decimal digits alone would fail.
    const std::string name = r.instances ? std::string(r.valueName) + "0FF" : r.valueName;
    EXPECT_EQ(FindRecordDesc("HKEY_LOCAL_MACHINE\\SYSTEM\\" + std::string(r.keyPath), name), r.desc) << name;
  }
}

// Every row the agent writes gives the size of the family's value at its
// key: the layout stored under that name there, else
// the layout of that name (PostMsg under Post%03X, SoftwareRevisions beside
// the MibStats the agent writes under Health and Std_Equip).
TEST(DecodeTables, EveryRowTheAgentWritesHasTheSizeOfItsFamilysValue) {
  std::set<uint32_t> checked;
  for (uint32_t row = 0; row < mvx::kKeyTableRows; ++row) {
    const mvx::SubkeyInfo& info = mvx::subkeyInfo[row];
    if (mvx::AgentValueName(static_cast<mvx::KeyRow>(row)) == nullptr || info.recordSize == 0) continue;
    const mvx::records::RecordDesc* desc = nullptr;
    for (const StoredRecord& r : StoredRecords())
      if (std::string_view(mvx::subKeyStr[row]) == r.keyPath && std::string_view(info.valueName) == r.valueName)
        desc = r.desc;
    for (const StoredRecord& r : StoredRecords())
      if (desc == nullptr && std::string_view(info.valueName) == r.desc->name) desc = r.desc;
    ASSERT_NE(desc, nullptr) << "row " << row << ": no layout for " << info.valueName;
    EXPECT_EQ(info.recordSize, desc->size) << "row " << row << " " << info.valueName;
    checked.insert(row);
  }
  // Among them the rows whose family names another value than the agent's.
  for (const uint32_t row : {30u, 39u, 40u, 56u, 58u, 59u}) EXPECT_TRUE(checked.contains(row)) << "row " << row;
}

// The host shows the words declared beside each field, and the words of its
// kind for a condition or switch without its own.
TEST(DecodeTables, EveryFieldShowsTheWordsDeclaredBesideIt) {
  // Counts the fields with their own words, so that the test cannot pass without having tried that
  // branch.
  size_t own = 0;
  for (const StoredRecord& r : StoredRecords()) {
    for (uint32_t i = 0; i < r.desc->fieldCount; ++i) {
      const FieldDesc& f = r.desc->fields[i];
      SCOPED_TRACE(std::string(r.desc->name) + "." + f.name);
      // The checks below compare addresses, not contents: a copy of the right list would fail. A
      // field's own list is tested first because it takes precedence over its kind's.
      const FieldWords* words = WordsFor(*r.desc, f);
      if (!f.words.words.empty()) {
        ++own;
        EXPECT_EQ(words, &f.words);
      } else if (f.kind == FieldKind::COND) {
        EXPECT_EQ(words, &mvx::records::kConditionWords);
      } else if (f.kind == FieldKind::SWITCH) {
        EXPECT_EQ(words, &mvx::records::kSwitchWords);
      } else {
        EXPECT_EQ(words, nullptr);
      }
    }
  }
  EXPECT_GT(own, 0u);
}

// The committed record reference is what the generator writes now.
TEST(DecodeTables, TheRecordsPageIsCurrent) {
  // The quotes join with the macro by literal concatenation, so it must expand to a string
  // literal; they let the path contain spaces.
  FILE* pipe = ::popen("'" MVX_RECORDS_DOC "'", "r");
  ASSERT_NE(pipe, nullptr);
  std::string generated;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) generated.append(buf, n);
  // Checks the exit status before comparing, so a generator that failed is not reported as an
  // outdated page.
  ASSERT_EQ(::pclose(pipe), 0);
  // Binary mode keeps line ends as they are in the file. If the page cannot be opened the string
  // is empty and the comparison fails.
  std::ifstream in(MVX_RECORDS_PAGE, std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares inside EXPECT_TRUE so that a failure prints the command to run rather than both whole
  // texts.
  EXPECT_TRUE(page == generated) << "docs/records.md is out of date: cmake --build BUILD --target records-doc";
  // Equality alone would also hold for two empty texts; this asks for a real section.
  EXPECT_THAT(generated, ::testing::HasSubstr("## Cpr\n"));
}

}  // namespace
}  // namespace mvxhost
