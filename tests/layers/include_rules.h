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
  std::string target;  // as written: "platform/registry.h", or "cstdint" for <cstdint>; a macro's name
  bool system = false;  // written <...>
  int line = 0;
  bool macro = false;   // written through a macro (#include NAME): the check cannot see what it names
};

struct SourceFile {
  std::string path;  // from the repository root, '/'-separated
  std::vector<Include> includes;
};

// The #include lines of a source text, in order.
std::vector<Include> ParseIncludes(std::string_view text);

// The tiers of the agent's modules, from the top: each a list of modules
// ("health/mvxhlth") or folders of modules ("health/records/"). A module
// includes only modules of its own tier or of tiers below it.
using Tiers = std::vector<std::vector<std::string>>;

// The tiers as docs/architecture.md lists them: the numbered items after
// "Inside `health/`", each naming its modules in backticks (`mvxhlth`,
// `records/`, `agent_state.h`). A module belongs to the first item that
// names it; a name in backticks that is no module of health/ (`isModule`
// answers for "health/NAME") is the text's, not a tier's.
Tiers ParseTiers(std::string_view architecture, const std::function<bool(const std::string&)>& isModule);

// One message ("path:line: ...") for every include that crosses a layer the
// wrong way, names no file of the project (`isProjectFile` answers for a
// path from the repository root) or is written through a macro; one for
// every include cycle among the agent's modules; one for every include of a
// module of a tier above the includer's, and (with tiers given) for every
// module of health/ in no tier. Empty when every file keeps to its layer.
std::vector<std::string> CheckLayers(const std::vector<SourceFile>& files,
                                     const std::function<bool(const std::string&)>& isProjectFile,
                                     const Tiers& tiers);

}  // namespace layers
