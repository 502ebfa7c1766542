// The MIB module's text, written from the model (snmp/mib_model.h).
#pragma once

#include <string>

#include "snmp/mib_model.h"

namespace mvxsnmp {

std::string MibText(const Mib& mib);

}  // namespace mvxsnmp
