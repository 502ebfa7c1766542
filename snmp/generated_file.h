// Files written from the record tables and committed (the MIB module, the
// exporter's generator.yml): the command line of the programs that write
// them and check that the committed copy is still what the tables give.
#pragma once

#include <string>

namespace mvxsnmp {

//   PROGRAM [FILE]          writes FILE (standard output without FILE)
//   PROGRAM --check FILE    status 1, naming the first differing line and the
//                           build target that writes the file again, when
//                           FILE is not `text`
// Any other arguments: status 2 with the usage.
int GeneratedFileMain(int argc, char** argv, const std::string& text, const std::string& program,
                      const std::string& target);

}  // namespace mvxsnmp
