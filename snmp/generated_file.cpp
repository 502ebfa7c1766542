/*
 * Takes a text that the caller has already built whole and either writes it out or compares it
 * with a file. GeneratedFileMain picks the branch from the arguments. The check only reads, and
 * its result, like a failed write, becomes the exit status.
 */
#include "snmp/generated_file.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace mvxsnmp {
namespace {

// Standard output for an empty path.
int WriteGenerated(const std::string& path, const std::string& text, const std::string& program) {
  if (path.empty()) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so an error that shows only then, such as a full disk, is caught
  // by the test below.
  out.close();
  if (!out) {
    std::cerr << program << ": cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

int CheckGenerated(const std::string& path, const std::string& text, const std::string& program,
                   const std::string& target) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << program << ": cannot read " << path << "\n";
    return 1;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (content.str() == text) return 0;
  std::istringstream want(text), have(content.str());
  std::string a, b;
  for (int line = 1;; ++line) {
    // Both streams advance before either result is tested, which keeps them on the same line
    // number.
    const bool moreWant = static_cast<bool>(std::getline(want, a));
    const bool moreHave = static_cast<bool>(std::getline(have, b));
    if (!moreWant && !moreHave) break;
    if (moreWant != moreHave || a != b) {
      std::cerr << path << ":" << line << ": differs from what the record tables give\n  file:   " << b
                << "\n  tables: " << a << "\nwrite it again with: cmake --build BUILD --target " << target << "\n";
      return 1;
    }
  }
  return 1;
}

}  // namespace

int GeneratedFileMain(int argc, char** argv, const std::string& text, const std::string& program,
                      const std::string& target) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 3 && first == "--check") return CheckGenerated(argv[2], text, program, target);
  if (argc == 1) return WriteGenerated("", text, program);
  // A lone argument starting with a dash never counts as a file name, so a mistyped option gives
  // the usage.
  if (argc == 2 && !first.empty() && first[0] != '-') return WriteGenerated(first, text, program);
  std::cerr << "usage: " << program << " [FILE]\n       " << program << " --check FILE\n";
  return 2;
}

}  // namespace mvxsnmp
