// mvxsnmp-mib: writes the MIB module MVX-HEALTH-MIB from the record
// descriptions and the key table, or checks that a file holds it.
//
//   mvxsnmp-mib [FILE]          writes FILE (standard output without FILE)
//   mvxsnmp-mib --check FILE    status 1, naming the first differing line,
//                               when FILE is not what the tables give
#include "snmp/generated_file.h"
#include "snmp/mib_text.h"

int main(int argc, char** argv) {
  return mvxsnmp::GeneratedFileMain(argc, argv, mvxsnmp::MibText(mvxsnmp::TheMib()), "mvxsnmp-mib", "snmp-mib");
}
