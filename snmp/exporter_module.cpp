#include "snmp/exporter_module.h"

#include <cstring>
#include <sstream>

namespace mvxsnmp {
namespace {

constexpr char kHealthKeys[] = "Morvex\\Health";
constexpr char kSummaryRecord[] = "MibStats";

// The module's SNMP settings. The exporter gives a request this long before
// it counts as lost, once more before the walk fails: a server that does not
// answer fails its scrape in about four seconds, within the scrape timeout of
// an interval of five seconds or more.
constexpr char kTimeout[] = "2s";
constexpr int kRetries = 1;
// Rows per GETBULK: the largest health table (a full log) has 256 rows.
constexpr int kMaxRepetitions = 50;

bool Monitored(const Group& g) {
  const char* key = g.record->keyPath;
  const size_t n = std::strlen(kHealthKeys);
  const bool health = std::strncmp(key, kHealthKeys, n) == 0 && (key[n] == '\0' || key[n] == '\\');
  return health || std::strcmp(g.record->desc->name, kSummaryRecord) == 0;
}

}  // namespace

std::vector<const Group*> MonitoredGroups(const Mib& mib) {
  std::vector<const Group*> out;
  for (const Group& g : mib.groups)
    if (Monitored(g)) out.push_back(&g);
  return out;
}

MetricForm FormOf(const Column& column) {
  // An index column is never served: its values are the rows' labels.
  if (column.access == Access::NotAccessible) return MetricForm::Ignored;
  switch (column.syntax) {
    case Syntax::Enum: return MetricForm::StateSet;
    case Syntax::Text: return MetricForm::Label;
    case Syntax::Octets: return MetricForm::Ignored;
    case Syntax::Signed:
    case Syntax::Unsigned: return MetricForm::Gauge;
  }
  return MetricForm::Gauge;
}

std::string GeneratorText(const Mib& mib) {
  const std::vector<const Group*> groups = MonitoredGroups(mib);
  std::ostringstream out;
  out << "# The SNMP exporter's module for " << kModuleName << ", for prometheus-snmp-generator\n"
      << "# (MIBDIRS=snmp/mibs:snmp/mibs/base). Written by mvxsnmp-exporter from the record\n"
      << "# tables that make the module; do not edit: the build target snmp-exporter writes it\n"
      << "# again. It names no user: add the module's auth (SNMPv3, authPriv) to a copy.\n"
      << "modules:\n"
      << "  " << kExporterModule << ":\n"
      << "    version: 3\n"
      << "    timeout: " << kTimeout << "\n"
      << "    retries: " << kRetries << "\n"
      << "    max_repetitions: " << kMaxRepetitions << "\n"
      << "    walk:\n";
  for (const Group* g : groups) out << "      - " << (g->table ? g->name + "Table" : g->name) << "\n";
  out << "    overrides:\n";
  for (const Group* g : groups)
    for (const Column& c : g->columns) {
      const MetricForm form = FormOf(c);
      if (form == MetricForm::StateSet) out << "      " << c.name << ":\n        type: EnumAsStateSet\n";
      if (form == MetricForm::Ignored) out << "      " << c.name << ":\n        ignore: true\n";
    }
  return out.str();
}

}  // namespace mvxsnmp
