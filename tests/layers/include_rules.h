// The project's layers and the includes each may make, checked over the
// sources: the agent reaches the system only through the platform's
// declarations, nothing below the agent reaches up into it, and the agent's
// modules include each other without a cycle.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace layers {

struct Include {
  std::string target;  // as written: "platform/registry.h", or "cstdint" for <cstdint>
  bool system = false;  // written <...>
  int line = 0;
};

struct SourceFile {
  std::string path;  // from the repository root, '/'-separated
  std::vector<Include> includes;
};

// The #include lines of a source text, in order.
std::vector<Include> ParseIncludes(std::string_view text);

// One message ("path:line: ...") for every include that crosses a layer the
// wrong way or names no file of the project (`isProjectFile` answers for a
// path from the repository root), and one for every include cycle among the
// agent's modules. Empty when every file keeps to its layer.
std::vector<std::string> CheckLayers(const std::vector<SourceFile>& files,
                                     const std::function<bool(const std::string&)>& isProjectFile);

}  // namespace layers
