// Writes the record reference (docs/records.md) from the layout descriptions
// and the decoder's tables, so that the page says what the agent writes and
// the host decodes, and nothing else.
//
//   records_doc [FILE]    (standard output without FILE)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "host/record_table.h"

namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;

const char* KindText(FieldKind kind) {
  switch (kind) {
    case FieldKind::U8: return "unsigned";
    case FieldKind::U16: return "unsigned";
    case FieldKind::U32: return "unsigned";
    case FieldKind::I8: return "signed";
    case FieldKind::I16: return "signed";
    case FieldKind::I32: return "signed";
    case FieldKind::HEX8: return "unsigned, shown in hex";
    case FieldKind::HEX16: return "unsigned, shown in hex";
    case FieldKind::HEX32: return "unsigned, shown in hex";
    case FieldKind::COND: return "condition";
    case FieldKind::SWITCH: return "switch";
    case FieldKind::TEXT: return "text";
    case FieldKind::BYTES: return "bytes";
    case FieldKind::STAMP: return "log time stamp";
    case FieldKind::YMD7: return "date";
  }
  return "";
}

std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string Values(const RecordDesc& desc, const FieldDesc& field) {
  const mvxhost::FieldWords* words = mvxhost::WordsFor(desc, field);
  if (words == nullptr) return "";
  std::string out;
  for (const mvxhost::ValueWord& w : words->words) {
    if (!out.empty()) out += "; ";
    char value[32];
    if (field.kind == FieldKind::HEX8 || field.kind == FieldKind::HEX16 || field.kind == FieldKind::HEX32)
      std::snprintf(value, sizeof value, "0x%02llX", static_cast<unsigned long long>(w.value));
    else
      std::snprintf(value, sizeof value, "%lld", static_cast<long long>(w.value));
    out += std::string(value) + " " + w.word;
  }
  if (words->closed) out += " (no other value)";
  return out;
}

// "1 other, 2 ok, ...": a kind's words as the page lists them.
std::string KindWords(const mvx::records::FieldWords& words) {
  std::string out;
  for (const mvxhost::ValueWord& w : words.words)
    out += (out.empty() ? "" : ", ") + std::to_string(w.value) + " " + w.word;
  return out;
}

std::string Place(const mvxhost::StoredRecord& r) {
  return "`" + std::string(r.keyPath) + "`, value \"" + r.valueName +
         (r.instances ? "%03X\" (one per instance)" : "\"");
}

void Write(std::ostream& out) {
  out << "# The stored records\n\n"
         "Every record the agent writes into the store (`HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex`), field by field, as "
         "`mvxhost show` decodes it. This page is generated from the layout descriptions in `health/records/` (the "
         "same field lists that make the structs the agent fills and their compile-time layout checks) and from "
         "the host's decoder tables in `host/record_table.cpp`; do not edit it by hand. To write it again:\n\n"
         "    cmake --build BUILD --target records-doc\n\n"
         "(the test DecodeTables.TheRecordsPageIsCurrent of `host_decode_tests` fails while the page and the "
         "descriptions disagree).\n\n"
         "Records are REG_BINARY values holding one packed, byte-aligned, little-endian structure each. Texts "
         "are fixed-width, NUL-terminated and zero-padded. Kinds:\n\n"
      << "- condition: " << KindWords(mvx::records::kConditionWords)
      << " (where a record's field has a list of its own, that list);\n"
         "- switch: " << KindWords(mvx::records::kSwitchWords) << ";\n"
         "- log time stamp: 3 bytes read as one 24-bit number, bits 0-4 hour, 5-9 day, 10-13 month, 14-20 year "
         "as stored (no century); a zero byte marks an empty slot; shown in ISO 8601 as `YYYY-MM-DDTHH:00:00` "
         "(a two-digit year after 92 of the 1900s, else of the 2000s);\n"
         "- date: 7 bytes, the year (most significant byte first), month, day, hour, minute, second; all zero "
         "when no date is known; shown as `YYYY-MM-DDTHH:MM:SS`.\n\n"
         "In the values column, a list that ends \"(no other value)\" names every value the field may hold: "
         "`show` prints any other in hex with the note \"not a known value\". Other lists name special values "
         "of a field that holds a quantity.\n\n"
         "## Where each record is stored\n\n"
         "| key | value | record | bytes |\n|---|---|---|---|\n";
  for (const mvxhost::StoredRecord& r : mvxhost::StoredRecords())
    out << "| `" << r.keyPath << "` | " << r.valueName << (r.instances ? "%03X" : "") << " | [" << r.desc->name
        << "](#" << r.desc->name << ") | " << r.desc->size << " |\n";

  std::set<const RecordDesc*> done;
  for (const mvxhost::StoredRecord& first : mvxhost::StoredRecords()) {
    const RecordDesc& desc = *first.desc;
    if (!done.insert(&desc).second) continue;
    out << "\n<a id=\"" << desc.name << "\"></a>\n## " << desc.name << "\n\n" << desc.size << " bytes. Stored as ";
    bool any = false;
    for (const mvxhost::StoredRecord& r : mvxhost::StoredRecords()) {
      if (r.desc != &desc) continue;
      out << (any ? "; " : "") << Place(r);
      any = true;
    }
    out << ".\n\n| offset | size | field | kind | meaning | values |\n|---|---|---|---|---|---|\n";
    for (uint32_t i = 0; i < desc.fieldCount; ++i) {
      const FieldDesc& f = desc.fields[i];
      out << "| " << f.offset << " | " << f.size << " | `" << f.name << "` | " << KindText(f.kind) << " | "
          << Cell(f.meaning) << " | " << Cell(Values(desc, f)) << " |\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: records_doc [FILE]\n";
    return 2;
  }
  std::ostringstream text;
  Write(text);
  if (argc == 1) {
    std::cout << text.str();
    return 0;
  }
  std::ofstream file(argv[1], std::ios::binary);
  file << text.str();
  if (!file.flush()) {
    std::cerr << "records_doc: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
