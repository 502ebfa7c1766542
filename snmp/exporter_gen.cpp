// mvxsnmp-exporter: writes the SNMP exporter's generator.yml for
// MVX-HEALTH-MIB from the record tables, or checks that a file holds it.
//
//   mvxsnmp-exporter [FILE]          writes FILE (standard output without FILE)
//   mvxsnmp-exporter --check FILE    status 1, naming the first differing line,
//                                    when FILE is not what the tables give
//   mvxsnmp-exporter --metrics       the metrics the module must give, one JSON
//                                    object a line, for checking the snmp.yml
//                                    prometheus-snmp-generator makes of it
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "snmp/exporter_module.h"
#include "snmp/generated_file.h"

namespace {

std::string Dotted(const mvxsnmp::Oid& oid) {
  std::string out;
  for (uint32_t arc : oid) out += (out.empty() ? "" : ".") + std::to_string(arc);
  return out;
}

const char* TypeName(mvxsnmp::MetricForm form) {
  switch (form) {
    case mvxsnmp::MetricForm::Gauge: return "gauge";
    case mvxsnmp::MetricForm::StateSet: return "EnumAsStateSet";
    case mvxsnmp::MetricForm::Label: return "DisplayString";
    case mvxsnmp::MetricForm::Ignored: return "";
  }
  return "";
}

int Metrics(const mvxsnmp::Mib& mib) {
  for (const mvxsnmp::Group* g : mvxsnmp::MonitoredGroups(mib)) {
    mvxsnmp::Oid base = mib.root;
    base.insert(base.end(), {1, g->number});
    if (g->table) base.push_back(1);
    for (const mvxsnmp::Column& c : g->columns) {
      const mvxsnmp::MetricForm form = mvxsnmp::FormOf(c);
      if (form == mvxsnmp::MetricForm::Ignored) continue;
      mvxsnmp::Oid oid = base;
      oid.push_back(c.number);
      nlohmann::json m = {{"name", c.name}, {"oid", Dotted(oid)}, {"type", TypeName(form)}};
      m["indexes"] = nlohmann::json::array();
      if (g->table) m["indexes"].push_back(g->columns[g->indexColumn - 1].name);
      if (form == mvxsnmp::MetricForm::StateSet) {
        m["enum_values"] = nlohmann::json::object();
        for (const mvxsnmp::EnumLabel& l : c.labels) m["enum_values"][std::to_string(l.value)] = l.label;
      }
      std::cout << m.dump() << "\n";
    }
  }
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const mvxsnmp::Mib& mib = mvxsnmp::TheMib();
  if (argc == 2 && std::string(argv[1]) == "--metrics") return Metrics(mib);
  return mvxsnmp::GeneratedFileMain(argc, argv, mvxsnmp::GeneratorText(mib), "mvxsnmp-exporter", "snmp-exporter");
}
