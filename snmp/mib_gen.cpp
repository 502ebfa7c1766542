// mvxsnmp-mib: writes the MIB module MVX-HEALTH-MIB from the record
// descriptions and the key table, or checks that a file holds it.
//
//   mvxsnmp-mib [FILE]          writes FILE (standard output without FILE)
//   mvxsnmp-mib --check FILE    status 1, naming the first differing line,
//                               when FILE is not what the tables give
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "snmp/mib_text.h"

namespace {

int Check(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "mvxsnmp-mib: cannot read " << path << "\n";
    return 1;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (content.str() == text) return 0;
  std::istringstream want(text), have(content.str());
  std::string a, b;
  for (int line = 1;; ++line) {
    const bool moreWant = static_cast<bool>(std::getline(want, a));
    const bool moreHave = static_cast<bool>(std::getline(have, b));
    if (!moreWant && !moreHave) break;
    if (moreWant != moreHave || a != b) {
      std::cerr << path << ":" << line << ": differs from what the record tables give\n  file:   " << b
                << "\n  tables: " << a << "\nwrite it again with: cmake --build BUILD --target snmp-mib\n";
      return 1;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = mvxsnmp::MibText(mvxsnmp::TheMib());
  if (argc == 3 && std::string(argv[1]) == "--check") return Check(argv[2], text);
  if (argc < 2) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "mvxsnmp-mib: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
