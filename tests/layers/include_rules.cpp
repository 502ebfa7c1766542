// The layer table and the checks over it.
#include "tests/layers/include_rules.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace layers {
namespace {

// The C++ standard library, less the headers that reach the operating system
// on their own (threads, clocks, waits, files, streams on the console,
// signals, locales, the environment): the agent and the platform's
// declarations run on whatever the platform layer provides, so that on the
// simulation every thread, wait and clock reading is the simulation's.
const std::set<std::string_view> kPureStandardHeaders = {
    "algorithm", "any", "array", "atomic", "bit", "bitset", "cassert", "cctype",
    "cerrno", "cfloat", "charconv", "cinttypes", "climits", "cmath", "compare",
    "complex", "concepts", "cstdarg", "cstddef", "cstdint", "cstdio", "cstring",
    "cuchar", "cwchar", "cwctype", "deque", "exception", "forward_list",
    "functional", "initializer_list", "iterator", "limits", "list", "map", "memory",
    "memory_resource", "mutex", "new", "numbers", "numeric", "optional", "queue",
    "ranges", "ratio", "set", "shared_mutex", "source_location", "span", "stack",
    "stdexcept", "string", "string_view", "system_error", "tuple", "type_traits",
    "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray",
    "variant", "vector", "version",
};

// Pure limits a layer's angle-bracket includes to kPureStandardHeaders; Any leaves them unchecked.
// Quoted includes are held to mayInclude under both.
enum class System { Pure, Any };

// Where a file may include from: the quoted paths by prefix (a prefix ending
// in "*" stands for the files directly in that folder, not its subfolders),
// and which system headers.
struct Layer {
  std::string_view files;  // the files of the layer, a pattern as above; the longest match wins
  // Patterns in the form Matches reads. A quoted include is allowed when one of them matches its
  // path from the root.
  std::vector<std::string_view> mayInclude;
  System system;
  std::string_view rule;  // the rule, as the message states it
};

const std::vector<Layer> kLayers = {
    {"health/", {"health/", "mvxmgmt/", "hlthif/", "platform/*"}, System::Pure,
     "the agent includes only its own headers, hlthif/, platform/*.h and the standard library"},
    {"mvxmgmt/", {"mvxmgmt/", "hlthif/", "platform/*"}, System::Pure,
     "the store helpers and event reporting include only mvxmgmt/, hlthif/, platform/*.h and "
     "the standard library"},
    {"hlthif/", {"hlthif/"}, System::Pure,
     "the driver interface includes only hlthif/ and the standard library"},
    {"platform/*", {"platform/*"}, System::Pure,
     "the platform's declarations include only platform/*.h and the standard library"},
    {"platform/sim/", {"platform/*", "platform/sim/", "hlthif/"}, System::Any,
     "the simulated platform includes only platform/*.h, platform/sim/ and hlthif/"},
    {"platform/win32/", {"platform/*", "platform/win32/", "hlthif/"}, System::Any,
     "the Win32 platform includes only platform/*.h, platform/win32/ and hlthif/"},
    {"machine/", {"machine/", "hlthif/", "platform/*", "platform/sim/"}, System::Any,
     "the machine includes only machine/, hlthif/, platform/*.h and platform/sim/"},
    {"driver/", {"hlthif/"}, System::Any, "the health driver includes only hlthif/"},
};

// substr clamps the length, so a text shorter than the prefix yields a shorter view that compares
// unequal instead of reading past the end.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool Matches(std::string_view path, std::string_view pattern) {
  if (pattern.ends_with('*')) {
    const std::string_view folder = pattern.substr(0, pattern.size() - 1);
    return StartsWith(path, folder) && path.find('/', folder.size()) == std::string_view::npos;
  }
  // Without a star the pattern is a plain prefix and takes in subfolders. The slash that ends the
  // table's folder patterns keeps "health/" from matching a sibling such as "healthy/x.h".
  return StartsWith(path, pattern);
}

// Returns a pointer into kLayers, or null for a path that no pattern matches, such as one under
// host/. Callers must test for null before they read a rule.
const Layer* LayerOf(std::string_view path) {
  const Layer* found = nullptr;
  for (const Layer& layer : kLayers)
    if (Matches(path, layer.files) && (found == nullptr || layer.files.size() > found->files.size()))
      found = &layer;
  return found;
}

// The agent's modules: a header and its source are one module.
bool IsAgentPath(std::string_view path) {
  return StartsWith(path, "health/") || StartsWith(path, "mvxmgmt/");
}

// Cuts the path at its last dot, so "health/a.h" and "health/a.cpp" both give "health/a". A path
// without a dot comes back whole, since substr accepts npos as its length.
std::string ModuleOf(std::string_view path) {
  const size_t dot = path.rfind('.');
  return std::string(path.substr(0, dot));
}

// Every strongly connected set of more than one module, its modules sorted
// (Tarjan's algorithm).
class CycleFinder {
 public:
  // The whole search runs here, and Components() only hands out the result. The map is held by
  // reference, so it has to be complete before construction.
  explicit CycleFinder(const std::map<std::string, std::set<std::string>>& edges) : edges_(edges) {
    // A module already reached from an earlier one has an index and is skipped, so each module is
    // visited once.
    for (const auto& [module, targets] : edges_)
      if (!index_.contains(module)) Visit(module);
  }
  const std::vector<std::vector<std::string>>& Components() const { return components_; }

 private:
  // Depth-first step of the search. low_ ends as the smallest index found through the subtree and
  // its links back to the stack. For a -> b -> c -> a the indexes are 0, 1, 2; c takes 0 from a,
  // and b and a keep 0 on the way back, so only a closes a component. The parameter refers to a
  // key or target in edges_, not to an element of stack_, so it survives the pops below.
  void Visit(const std::string& module) {
    index_[module] = low_[module] = next_++;
    stack_.push_back(module);
    onStack_.insert(module);
    // A target without an entry of its own is treated as a module with no includes.
    if (const auto it = edges_.find(module); it != edges_.end()) {
      for (const std::string& target : it->second) {
        if (!index_.contains(target)) {
          Visit(target);
          // Only after the recursive call is the target's low_ final, so the two steps cannot be
          // swapped.
          low_[module] = std::min(low_[module], low_[target]);
        } else if (onStack_.contains(target)) {
          // A target still on the stack can reach this module, so its index counts. One that has
          // left the stack belongs to a finished component and must be ignored, or separate
          // components would run together.
          low_[module] = std::min(low_[module], index_[target]);
        }
      }
    }
    // A module that reaches a lower index is not the root of its component. It stays on the stack
    // until the root pops it.
    if (low_[module] != index_[module]) return;
    std::vector<std::string> component;
    std::string member;
    do {
      // Copied before the pop, because back() refers to the element that pop_back destroys.
      member = stack_.back();
      stack_.pop_back();
      onStack_.erase(member);
      component.push_back(member);
    } while (member != module);
    // A lone module is no cycle. CheckLayers records no edge from a module to itself, so nothing
    // is lost by dropping it.
    if (component.size() > 1) {
      // The stack order depends on the path of the search; sorting makes the message, and the
      // module its path starts from, stable.
      std::sort(component.begin(), component.end());
      components_.push_back(component);
    }
  }

  const std::map<std::string, std::set<std::string>>& edges_;
  // Presence in index_ doubles as the mark for a visited module.
  std::map<std::string, int> index_, low_;
  int next_ = 0;
  // Visited modules whose component is still open, in order of visit.
  std::vector<std::string> stack_;
  // The same modules as stack_, kept for quick lookup; both must change together.
  std::set<std::string> onStack_;
  std::vector<std::vector<std::string>> components_;
};

// A shortest cycle from `start` back to itself inside `component`.
std::vector<std::string> CycleThrough(const std::string& start,
                                      const std::set<std::string>& component,
                                      const std::map<std::string, std::set<std::string>>& edges) {
  // Maps a reached module to the one it was first reached from. The start never becomes a key,
  // because meeting it ends the search, so the walk back stops there.
  std::map<std::string, std::string> cameFrom;
  std::vector<std::string> frontier = {start};
  // Breadth-first, one level at a time, which is why the first edge back to the start closes a
  // shortest cycle.
  while (!frontier.empty()) {
    std::vector<std::string> next;
    for (const std::string& module : frontier) {
      // at() throws for a module without an entry, so the start and the component's members must
      // be keys of the map.
      for (const std::string& target : edges.at(module)) {
        // Modules outside the component cannot lead back to the start.
        if (!component.contains(target)) continue;
        if (target == start) {
          std::vector<std::string> cycle = {start};
          // Walks backwards: for a -> b -> c -> a this gives a, c, b, and after the closing a the
          // reversal of the inner part makes it a, b, c, a.
          for (std::string at = module; at != start; at = cameFrom[at]) cycle.push_back(at);
          cycle.push_back(start);
          std::reverse(cycle.begin() + 1, cycle.end() - 1);
          return cycle;
        }
        // emplace refuses a module already reached, which keeps its shorter path and stops it from
        // being queued twice.
        if (cameFrom.emplace(target, module).second) next.push_back(target);
      }
    }
    frontier = std::move(next);
  }
  // Not reached when the start belongs to a strongly connected set of two or more modules, as it
  // does for CheckLayers.
  return {};
}

// The tier of an agent module, by the longest entry that names it.
std::optional<size_t> TierOf(const std::string& module, const Tiers& tiers) {
  // Stays empty for a module that no entry names; callers treat that as having no tier to compare.
  std::optional<size_t> found;
  size_t longest = 0;
  for (size_t tier = 0; tier < tiers.size(); ++tier) {
    for (const std::string& entry : tiers[tier]) {
      // An entry ending in '/' is a folder, so "health/records/" names "health/records/layout".
      // Other entries must equal the module exactly.
      const bool names = entry.ends_with('/') ? StartsWith(module, entry) : module == entry;
      if (names && entry.size() >= longest) {
        found = tier;
        longest = entry.size();
      }
    }
  }
  return found;
}

}  // namespace

Tiers ParseTiers(std::string_view text, const std::function<bool(const std::string&)>& isModule) {
  Tiers tiers;
  const size_t section = text.find("Inside `health/`");
  // An empty result also turns off the tier checks in CheckLayers, so a caller that needs them
  // must test for it.
  if (section == std::string_view::npos) return tiers;
  text.remove_prefix(section);
  // The numbered items, each up to the next item or the first line that is
  // neither an item nor indented under one.
  size_t at = text.find('\n');
  // Here `at` is the newline before the next line to read, so the heading's own line is skipped.
  while (at != std::string_view::npos && at + 1 < text.size()) {
    const size_t start = at + 1;
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    at = end == text.size() ? std::string_view::npos : end;
    // The limit of 4 allows up to three characters before the dot, as in "12. text"; a later ". "
    // is ordinary prose.
    const bool item = !line.empty() && std::isdigit(static_cast<unsigned char>(line.front())) &&
                      line.find(". ") != std::string_view::npos &&
                      line.find(". ") < 4;
    if (item) {
      tiers.emplace_back();
    } else if (line.empty() && tiers.empty()) {
      continue;
    } else if (!line.starts_with("   ") || tiers.empty()) {
      // Prose before the first item is passed over. After an item, a blank line or a line indented
      // by fewer than three spaces ends the list.
      if (!tiers.empty()) break;
      continue;
    }
    for (size_t open = line.find('`'); open != std::string_view::npos; open = line.find('`', open)) {
      const size_t close = line.find('`', open + 1);
      if (close == std::string_view::npos) break;
      std::string name(line.substr(open + 1, close - open - 1));
      open = close + 1;
      // `state.h` and `state` both become "health/state", the form ModuleOf gives.
      if (name.ends_with(".h")) name.resize(name.size() - 2);
      // A module belongs to the first tier that names it; a later mention
      // (the module that sets a piece of shared state) is the text's.
      const std::string module = "health/" + name;
      const bool placed = std::any_of(tiers.begin(), tiers.end(), [&](const std::vector<std::string>& tier) {
        return std::find(tier.begin(), tier.end(), module) != tier.end();
      });
      if (isModule(module) && !placed) tiers.back().push_back(module);
    }
  }
  return tiers;
}

std::vector<Include> ParseIncludes(std::string_view text) {
  std::vector<Include> includes;
  int line = 0;
  size_t at = 0;
  // The bound includes text.size(), so a last line without a newline is read like the others.
  // After it `at` is past the size and the loop ends.
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    // Counted before any `continue`, so skipped lines still advance the number.
    ++line;
    std::string_view rest = text.substr(at, end - at);
    at = end + 1;
    // Captures `rest` by reference and shortens it in place, because blanks may stand before the
    // '#', after it and after the word include.
    const auto skipBlanks = [&rest] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skipBlanks();
    if (!rest.starts_with('#')) continue;
    rest.remove_prefix(1);
    skipBlanks();
    if (!rest.starts_with("include")) continue;
    rest.remove_prefix(std::string_view("include").size());
    skipBlanks();
    if (rest.empty()) continue;
    if (rest.front() != '<' && rest.front() != '"') {
      // #include NAME: a macro stands for the header.
      size_t name = 0;
      while (name < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[name])) || rest[name] == '_')) ++name;
      if (name != 0) includes.push_back({std::string(rest.substr(0, name)), false, line, true});
      continue;
    }
    const bool system = rest.front() == '<';
    const size_t close = rest.find(system ? '>' : '"', 1);
    // A missing closing mark or an empty name gives no include.
    if (close == std::string_view::npos || close == 1) continue;
    includes.push_back({std::string(rest.substr(1, close - 1)), system, line});
  }
  return includes;
}

std::vector<std::string> CheckLayers(const std::vector<SourceFile>& files,
                                     const std::function<bool(const std::string&)>& isProjectFile,
                                     const Tiers& tiers) {
  std::vector<std::string> messages;
  std::map<std::string, std::set<std::string>> moduleEdges;
  for (const SourceFile& file : files) {
    // Null for a file above the layers; its includes are then checked only for macros and for
    // being project files.
    const Layer* layer = LayerOf(file.path);
    const bool agent = IsAgentPath(file.path);
    // The bare lookup creates the node, so an agent module without includes is in the graph too.
    if (agent) moduleEdges[ModuleOf(file.path)];
    for (const Include& include : file.includes) {
      const std::string where = file.path + ":" + std::to_string(include.line) + ": includes " +
                                (include.macro    ? include.target
                                 : include.system ? "<" + include.target + ">"
                                                  : "\"" + include.target + "\"");
      if (include.macro) {
        messages.push_back(where + ": an include through a macro; name the header by its path from the root");
        continue;
      }
      if (include.system) {
        if (layer != nullptr && layer->system == System::Pure &&
            !kPureStandardHeaders.contains(include.target))
          messages.push_back(where + ": " + std::string(layer->rule));
        continue;
      }
      // Tested before the layer, so a path relative to the including file gives one message and
      // not a second from the table.
      if (!isProjectFile(include.target)) {
        messages.push_back(where + ": not a file of the project by its path from the root");
        continue;
      }
      if (layer != nullptr &&
          std::none_of(layer->mayInclude.begin(), layer->mayInclude.end(),
                       [&](std::string_view allowed) { return Matches(include.target, allowed); }))
        messages.push_back(where + ": " + std::string(layer->rule));
      if (agent && IsAgentPath(include.target) &&
          ModuleOf(include.target) != ModuleOf(file.path)) {
        moduleEdges[ModuleOf(file.path)].insert(ModuleOf(include.target));
        const std::optional<size_t> from = TierOf(ModuleOf(file.path), tiers);
        const std::optional<size_t> to = TierOf(ModuleOf(include.target), tiers);
        // Index 0 is the top tier, so a smaller index lies higher. ParseTiers puts "health/"
        // before its names, so its tiers hold no mvxmgmt/ module and this comparison passes those
        // by.
        if (from && to && *to < *from)
          messages.push_back(where + ": a module of tier " + std::to_string(*from + 1) + " includes one of tier " +
                             std::to_string(*to + 1) + " above it (docs/architecture.md)");
      }
    }
  }
  // Every module of health/ has its tier.
  std::set<std::string> modules;
  for (const SourceFile& file : files)
    if (StartsWith(file.path, "health/") && (file.path.ends_with(".h") || file.path.ends_with(".cpp")))
      modules.insert(ModuleOf(file.path));
  // With no tiers given the loop runs over an empty set, so callers that check only layers and
  // cycles get no tier messages. The set holds a module once even when it has both a header and a
  // source.
  for (const std::string& module : tiers.empty() ? std::set<std::string>() : modules) {
    if (!TierOf(module, tiers)) messages.push_back(module + ": in no tier of the agent's modules (docs/architecture.md)");
  }
  // Every module included is a node of the graph, also one no file of the
  // list defines.
  std::set<std::string> included;
  // Gathered into a separate set first, so the map is not extended while it is being walked.
  for (const auto& [module, targets] : moduleEdges) included.insert(targets.begin(), targets.end());
  for (const std::string& module : included) moduleEdges[module];

  const CycleFinder cycles(moduleEdges);
  for (const std::vector<std::string>& component : cycles.Components()) {
    const std::set<std::string> members(component.begin(), component.end());
    std::string text = "include cycle among the agent's modules:";
    // The component is sorted, so the path starts at the module whose name comes first.
    for (const std::string& module : CycleThrough(component.front(), members, moduleEdges))
      text += (text.ends_with(':') ? " " : " -> ") + module;
    // For two modules the path already names both, so the list is added only from three on.
    if (component.size() > 2) {
      text += " (" + std::to_string(component.size()) + " modules:";
      for (const std::string& module : component) text += " " + module;
      text += ")";
    }
    messages.push_back(text);
  }
  return messages;
}

}  // namespace layers
