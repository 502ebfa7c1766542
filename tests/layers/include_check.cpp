// Checks the includes of the layered folders against the layer table:
//
//   include_check ROOT
//
// prints one line for each include that crosses a layer the wrong way and for
// each include cycle among the agent's modules, and exits 1 when there is
// any, 0 when there is none, 2 when the sources cannot be read.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/layers/include_rules.h"

namespace fs = std::filesystem;

namespace {

// The folders that have a layer; the rest of the tree (host, tests, tools)
// sits above every layer.
constexpr const char* kLayeredFolders[] = {"health", "mvxmgmt", "hlthif", "platform", "machine",
                                            "driver"};

bool IsSource(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".h" || extension == ".cpp";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: include_check ROOT\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<layers::SourceFile> files;
  for (const char* folder : kLayeredFolders) {
    std::error_code error;
    size_t found = 0;
    for (fs::recursive_directory_iterator it(root / folder, error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file() || !IsSource(it->path())) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!in) {
        std::fprintf(stderr, "include_check: cannot read %s\n", it->path().c_str());
        return 2;
      }
      files.push_back({fs::relative(it->path(), root).generic_string(),
                       layers::ParseIncludes(text.str())});
      ++found;
    }
    // A folder that is missing or empty would make the check pass on nothing.
    if (error || found == 0) {
      std::fprintf(stderr, "include_check: no sources in %s\n", (root / folder).c_str());
      return 2;
    }
  }

  // The tiers of the agent's modules, as the architecture page lists them.
  std::ifstream page(root / "docs" / "architecture.md", std::ios::binary);
  std::ostringstream architecture;
  architecture << page.rdbuf();
  const layers::Tiers tiers = layers::ParseTiers(architecture.str(), [&](const std::string& module) {
    return fs::is_regular_file(root / (module + ".h")) || fs::is_regular_file(root / (module + ".cpp")) ||
           fs::is_directory(root / module);
  });
  if (!page || tiers.empty()) {
    std::fprintf(stderr, "include_check: no tiers of the agent's modules in docs/architecture.md\n");
    return 2;
  }

  const std::vector<std::string> messages = layers::CheckLayers(
      files, [&](const std::string& path) { return fs::is_regular_file(root / path); }, tiers);
  for (const std::string& message : messages) std::printf("%s\n", message.c_str());
  std::printf("%zu files checked, %zu crossings\n", files.size(), messages.size());
  return messages.empty() ? 0 : 1;
}
