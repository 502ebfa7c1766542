// The SNMP exporter's module for MVX-HEALTH-MIB: which groups a monitoring
// system walks and how their columns become metrics. Written as the
// generator.yml that prometheus-snmp-generator reads (with the module and
// the base stand-ins on its MIB path) to make the exporter's snmp.yml.
#pragma once

#include <string>
#include <vector>

#include "snmp/mib_model.h"

namespace mvxsnmp {

// The module's name in generator.yml and snmp.yml (`module=mvx`).
inline constexpr char kExporterModule[] = "mvx";

// How a walked column becomes a metric.
enum class MetricForm : uint8_t {
  Gauge,     // the number as it stands
  StateSet,  // one series per word, 1 for the current one
  Label,     // a text: one series of value 1 with the text as a label
  Ignored,   // raw bytes, walked with its group, and index columns: no metric
};

// The groups a monitoring system watches: the health records (everything
// the agent keeps under Morvex\Health) and the summary condition records,
// in MIB order. Inventory (slots, processors, ROM texts) changes only with
// the hardware and is read by a walk, not scraped.
std::vector<const Group*> MonitoredGroups(const Mib& mib);

MetricForm FormOf(const Column& column);

// The text of generator.yml. It names no user or passphrase: whoever runs the
// generator adds the module's auth (a site's monitoring user) to a copy.
std::string GeneratorText(const Mib& mib);

}  // namespace mvxsnmp
