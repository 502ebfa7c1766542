/*
 * Builds the model of the MIB module in memory from the stored records, their field descriptions,
 * the words for values and the lists of writable and index fields. TheMib triggers the work once,
 * through MakeMib; from there MakeGroups names and numbers the groups, MakeGroup fills each one,
 * and FieldColumn turns a field into a column. Numbers start at 1 and follow the order of the
 * tables, so the column numbered N sits at position N - 1. A table's row index is chosen last,
 * because it marks or extends columns that must already exist.
 */
#include "snmp/mib_model.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "health/set_table.h"
#include "host/registry_reader.h"
#include "platform/eventlog.h"
#include "snmp/set_columns.h"

#ifndef MVX_SNMP_ENTERPRISE
// Used only when the build gives no value of its own; the arc is part of the module's root, so
// changing it moves every object.
#define MVX_SNMP_ENTERPRISE 32473
#endif

namespace mvxsnmp {
namespace {

using mvx::records::FieldDesc;
using mvx::records::FieldKind;
using mvx::records::RecordDesc;

// The cast matters: toupper is undefined for a negative char. A leading digit stays as it is.
std::string UpperFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Letters and digits of a key path component ("Std_Equip" -> "StdEquip").
std::string Identifier(const std::string& s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

// A path without a backslash is returned whole.
std::string LastComponent(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

// Quotes end a DESCRIPTION clause; the texts use apostrophes instead.
std::string Clause(std::string s) {
  for (char& c : s)
    if (c == '"') c = '\'';
  return s;
}

using mvx::records::IsInteger;
using mvx::records::IsSigned;

// What a write of a column does, from the agent's SET table.
std::string WriteText(uint32_t setType, const char* below) {
  const mvx::SetType* type = mvx::FindSetType(setType);
  std::string text = "A write is SET type " + std::to_string(setType) + " to the agent, the suffix below the " +
                     below + " (column, row) as the instance";
  if (type != nullptr) text += "; it takes " + Clause(mvx::SetRuleText(*type));
  return text + ".";
}

// Matches by the names of record and field, not by address. Null makes the column read-only.
const WritableField* FindWritable(const RecordDesc& desc, const FieldDesc& field) {
  for (const WritableField& w : WritableFields())
    if (std::strcmp(w.record, desc.name) == 0 && std::strcmp(w.field, field.name) == 0) return &w;
  return nullptr;
}

// The result points into desc.fields, which lets MakeGroup turn it into a position by subtraction.
// Null means that no field serves as the index and the instance number has to.
const FieldDesc* FindIndexField(const RecordDesc& desc) {
  for (const IndexField& x : IndexFields()) {
    if (std::strcmp(x.record, desc.name) != 0) continue;
    for (uint32_t i = 0; i < desc.fieldCount; ++i)
      if (std::strcmp(desc.fields[i].name, x.field) == 0) return &desc.fields[i];
  }
  return nullptr;
}

std::string SpecialValues(const mvxhost::FieldWords& words) {
  std::string out;
  for (const mvxhost::ValueWord& w : words.words)
    out += (out.empty() ? "" : ", ") + std::to_string(w.value) + " " + w.word;
  return out;
}

// Needs group.name and group.table set beforehand: the first prefixes the column's name, the
// second words the description of a write. The number counts from 1, the field array from 0.
Column FieldColumn(const Group& group, const RecordDesc& desc, uint32_t number) {
  const FieldDesc& f = desc.fields[number - 1];
  Column c;
  c.number = number;
  c.name = group.name + UpperFirst(f.name);
  c.field = &f;
  const WritableField* writable = FindWritable(desc, f);
  c.access = writable != nullptr ? Access::ReadWrite : Access::ReadOnly;
  c.setType = writable != nullptr ? writable->setType : 0;
  std::string text = UpperFirst(Clause(f.meaning));
  if (IsInteger(f.kind)) {
    const uint32_t bits = 8 * f.size;
    const mvxhost::FieldWords* words = mvxhost::WordsFor(desc, f);
    // Only a closed list of words becomes an enumeration; with an open one the column stays a
    // number and the words go into its description.
    if (words != nullptr && words->closed) {
      c.syntax = Syntax::Enum;
      std::set<std::string> seen;
      for (const mvxhost::ValueWord& w : words->words) {
        std::string label = Label(w.word);
        // Different words can shrink to one label, and the names within an enumeration must
        // differ. After "not ok", a word "not-ok" with value 5 becomes "notOk5".
        if (!seen.insert(label).second) label += std::to_string(w.value);
        c.labels.push_back({w.value, label});
      }
    } else if (IsSigned(f.kind) || writable != nullptr) {
      // A write carries an INTEGER: the agent's SET values know no other
      // integer type, so writable integers are Integer32 whatever their width.
      c.syntax = Syntax::Signed;
      // A signed field of 2 bytes gives -32768 to 32767. An unsigned one that can be written gives
      // 0 to 255 for 1 byte, but for 4 bytes stops at 2147483647, the top of Integer32.
      c.low = IsSigned(f.kind) ? -(int64_t{1} << (bits - 1)) : 0;
      c.high = IsSigned(f.kind) || bits == 32 ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
      if (words != nullptr) text += "; special values: " + SpecialValues(*words);
    } else {
      c.syntax = Syntax::Unsigned;
      c.low = 0;
      // The shift is done in 64 bits, so a 4-byte field gives 4294967295 without overflow.
      c.high = (int64_t{1} << bits) - 1;
      if (words != nullptr) text += "; special values: " + SpecialValues(*words);
    }
  } else if (f.kind == FieldKind::TEXT) {
    c.syntax = Syntax::Text;
    c.low = 0;
    // One byte is kept back for the NUL, and DisplayString allows no more than 255: a 64-byte
    // field gives 63, a 300-byte field 255.
    c.high = std::min<int64_t>(f.size - 1, 255);
    text += " (the bytes before the first NUL)";
  } else {
    c.syntax = Syntax::Octets;
    // A read always gives the whole field, so its size is fixed; a writable column also admits
    // shorter strings.
    c.low = writable != nullptr ? 0 : f.size;
    c.high = f.size;
    if (f.kind == FieldKind::STAMP) text += " (the log's 3-byte time stamp)";
    if (f.kind == FieldKind::YMD7) text += " (year high byte first, month, day, hour, minute, second)";
  }
  text += ". Field '" + std::string(f.name) + "' at offset " + std::to_string(f.offset) + ", " +
          std::to_string(f.size) + (f.size == 1 ? " byte" : " bytes") + ".";
  if (writable != nullptr) text += " " + WriteText(writable->setType, group.table ? "entry" : "group");
  c.description = text;
  return c;
}

Group MakeGroup(const mvxhost::StoredRecord& r, uint32_t number, const std::string& name) {
  Group g;
  g.number = number;
  g.name = name;
  g.record = &r;
  g.table = r.instances;
  const RecordDesc& desc = *r.desc;
  const std::string place = mvxhost::reg::SystemPath(r.keyPath);
  g.description = std::string("The ") + desc.name + " record" + (r.instances ? "s" : "") + " (" +
                  std::to_string(desc.size) + " bytes), value" + (r.instances ? "s " : " ") + r.valueName +
                  (r.instances ? "NNN" : "") + " under " + Clause(place) + ".";
  // Runs after name and table are set, since FieldColumn reads both from the unfinished group.
  for (uint32_t i = 1; i <= desc.fieldCount; ++i) g.columns.push_back(FieldColumn(g, desc, i));
  if (g.table) {
    const FieldDesc* indexField = FindIndexField(desc);
    if (indexField == nullptr) {
      Column c;
      // The extra column comes after the fields and so leaves their numbers alone: with 12 fields
      // it is number 13. Its field pointer stays null, which marks it as the instance number.
      c.number = desc.fieldCount + 1;
      c.name = name + "Instance";
      c.syntax = Syntax::Unsigned;
      c.low = 0;
      c.high = 0xFFFFFFFF;
      c.access = Access::NotAccessible;
      c.description = std::string("The instance number of the value: the hex digits after ") + r.valueName + ".";
      g.columns.push_back(c);
      g.indexColumn = c.number;
    } else {
      // The pointer difference is the field's position, the same as its column's: the fourth field
      // gives 3, and columns[3] has number 4.
      Column& c = g.columns[static_cast<size_t>(indexField - desc.fields)];
      c.access = Access::NotAccessible;
      c.description += " The row index: it stays with the entry while newer entries arrive.";
      g.indexColumn = c.number;
    }
  }
  return g;
}

// Each group takes the record's name; a record stored at several keys takes
// the key's last component before it ("HealthMibStats").
std::vector<Group> MakeGroups() {
  const auto records = mvxhost::StoredRecords();
  std::map<std::string, int> uses;
  // Counted in a pass of its own, because the first of several records with one name needs the
  // key's component as well.
  for (const mvxhost::StoredRecord& r : records) ++uses[r.desc->name];
  std::vector<Group> groups;
  uint32_t number = 1;
  for (const mvxhost::StoredRecord& r : records) {
    std::string name = "mvx";
    if (uses[r.desc->name] > 1) name += Identifier(LastComponent(r.keyPath));
    name += UpperFirst(Identifier(r.desc->name));
    // The group number is the record's place in the table, so a record inserted before others
    // shifts their OIDs.
    groups.push_back(MakeGroup(r, number++, name));
  }
  return groups;
}

Mib MakeMib() {
  Mib mib;
  mib.root.assign(std::begin(kEnterprisesOid), std::end(kEnterprisesOid));
  mib.root.push_back(EnterpriseArc());
  mib.groups = MakeGroups();

  // No record field stands behind this object, so its field pointer stays null and its range is
  // all of Integer32.
  Column& r = mib.restartRequest;
  r.number = 1;
  r.name = "mvxRestartRequest";
  r.syntax = Syntax::Signed;
  r.low = -2147483648LL;
  r.high = 2147483647;
  r.access = Access::ReadWrite;
  r.setType = RestartSetType();
  r.description = "Reads give 0. " + WriteText(RestartSetType(), "group");

  auto notify = [](uint32_t number, const char* name, Syntax syntax, int64_t low, int64_t high, const char* text) {
    Column c;
    c.number = number;
    c.name = name;
    c.syntax = syntax;
    c.low = low;
    c.high = high;
    c.access = Access::ForNotify;
    c.description = text;
    return c;
  };
  mib.eventObjects.push_back(notify(1, "mvxEventCode", Syntax::Unsigned, 0, 0xFFFFFFFF,
                                    "The event's code, as the agent's event code table numbers it."));
  // An enumeration's values are in its labels, so the range is left at 0.
  Column type = notify(2, "mvxEventType", Syntax::Enum, 0, 0, "The event's type.");
  // The types the agent reports.
  for (const uint16_t t : {plat::kEventSuccess, plat::kEventError, plat::kEventWarning, plat::kEventInformation})
    type.labels.push_back({t, plat::EventTypeWordOf(t)});
  mib.eventObjects.push_back(type);
  mib.eventObjects.push_back(notify(3, "mvxEventCategory", Syntax::Unsigned, 0, 65535, "The event's category."));
  mib.eventObjects.push_back(notify(4, "mvxEventText", Syntax::Text, 0, 255,
                                    "The event's insertion strings, one a line; empty when it has none."));
  return mib;
}

}  // namespace

uint32_t EnterpriseArc() { return MVX_SNMP_ENTERPRISE; }

// The model is built on the first call, which C++ makes safe between threads, and is const from
// then on. It lives until the program ends, so pointers to its groups and columns stay valid.
const Mib& TheMib() {
  static const Mib mib = MakeMib();
  return mib;
}

// Splits the word at everything that is not a letter or digit, then joins the parts in camel case:
// "Power OK" gives "powerOK".
std::string Label(const std::string& word) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  // The last part has no separator after it to store it.
  if (!part.empty()) parts.push_back(part);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string p = parts[i];
    bool upper = true;
    // A part without lower-case letters counts as upper case, digits included. As the first part
    // it is lowered whole, "CMOS" to "cmos", while "Power" loses only its capital.
    for (char c : p) upper = upper && !std::islower(static_cast<unsigned char>(c));
    if (i == 0) {
      for (size_t k = 0; k < p.size() && (upper || k == 0); ++k)
        p[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[k])));
    } else {
      p = UpperFirst(p);
    }
    out += p;
  }
  // An SMI label must start with a lower-case letter. "3.3 volts" joins to "33Volts" and becomes
  // "v33Volts"; a word with no letters or digits gives "v".
  if (out.empty() || !std::islower(static_cast<unsigned char>(out[0]))) out = "v" + UpperFirst(out);
  return out;
}

}  // namespace mvxsnmp
