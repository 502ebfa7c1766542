// The layer table on small source sets: each crossing is reported, each
// allowed include is not, and include cycles among the agent's modules are
// found with a path through them.
#include "tests/layers/include_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Feeds small made-up source sets to CheckLayers, and short texts to ParseIncludes and ParseTiers,
// and compares the messages and parsed values. No file is read: this set stands for the project's
// files, and Check passes a lookup in it as the predicate. A quoted target missing from the set
// draws the message about not being a project file before its layer is judged, so a new case with
// a quoted include needs its target here. The tier test brings its own predicate and calls
// CheckLayers directly.
const std::set<std::string> kProjectFiles = {
    "health/a.h", "health/b.h", "health/c.h", "health/records/layout.h",
    "mvxmgmt/common/regdata.h", "hlthif/hlthreq.h", "platform/registry.h",
    "platform/sim/world.h", "platform/win32/native.h", "machine/machine.h",
    "host/session.h",
};

// With the default empty tiers, CheckLayers skips both the tier comparison and the search for
// modules without one, so these tests see only layer, path, macro and cycle messages.
std::vector<std::string> Check(const std::vector<layers::SourceFile>& files, const layers::Tiers& tiers = {}) {
  return layers::CheckLayers(
      files, [](const std::string& path) { return kProjectFiles.contains(path); }, tiers);
}

// One include in one file. `system` chooses the angle-bracket form, and `crosses` tells whether
// exactly one message is expected or none.
struct Case {
  const char* file;
  const char* target;
  bool system;
  bool crosses;
};

// Runs the rows one at a time, so a message belongs to a single include and no cycle between rows
// can arise.
TEST(IncludeLayers, EachIncludeIsJudgedByTheLayerOfItsFile) {
  const Case cases[] = {
      // the agent: its own headers, the contract, the platform's declarations
      {"health/a.cpp", "health/records/layout.h", false, false},
      {"health/a.cpp", "mvxmgmt/common/regdata.h", false, false},
      {"health/a.cpp", "hlthif/hlthreq.h", false, false},
      {"health/a.cpp", "platform/registry.h", false, false},
      {"health/a.cpp", "cstdint", true, false},
      {"health/a.cpp", "mutex", true, false},
      {"health/a.cpp", "platform/sim/world.h", false, true},
      {"health/a.cpp", "platform/win32/native.h", false, true},
      {"health/a.cpp", "machine/machine.h", false, true},
      {"health/a.cpp", "host/session.h", false, true},
      {"health/records/x.h", "machine/machine.h", false, true},
      {"health/a.cpp", "windows.h", true, true},
      {"health/a.cpp", "unistd.h", true, true},
      {"health/a.cpp", "pthread.h", true, true},
      {"health/a.cpp", "thread", true, true},
      {"health/a.cpp", "chrono", true, true},
      {"health/a.cpp", "nlohmann/json.hpp", true, true},
      {"mvxmgmt/common/x.cpp", "mvxmgmt/common/regdata.h", false, false},
      {"mvxmgmt/common/x.cpp", "platform/registry.h", false, false},
      {"mvxmgmt/common/x.cpp", "health/a.h", false, true},
      {"mvxmgmt/mgmtsrvc/x.cpp", "windows.h", true, true},
      // the contract stands alone
      {"hlthif/x.h", "cstdint", true, false},
      {"hlthif/x.h", "platform/registry.h", false, true},
      {"hlthif/x.h", "health/a.h", false, true},
      // the platform's declarations, and its two implementations
      {"platform/x.h", "platform/registry.h", false, false},
      {"platform/x.h", "health/a.h", false, true},
      {"platform/x.h", "mvxmgmt/common/regdata.h", false, true},
      {"platform/x.h", "platform/sim/world.h", false, true},
      {"platform/x.h", "windows.h", true, true},
      {"platform/sim/x.cpp", "platform/sim/world.h", false, false},
      {"platform/sim/x.cpp", "pthread.h", true, false},
      {"platform/sim/x.cpp", "health/a.h", false, true},
      {"platform/sim/x.cpp", "machine/machine.h", false, true},
      {"platform/sim/x.cpp", "platform/win32/native.h", false, true},
      {"platform/win32/x.cpp", "windows.h", true, false},
      {"platform/win32/x.cpp", "platform/win32/native.h", false, false},
      {"platform/win32/x.cpp", "mvxmgmt/common/regdata.h", false, true},
      // the machine: below the device, beside the agent
      {"machine/x.cpp", "hlthif/hlthreq.h", false, false},
      {"machine/x.cpp", "platform/sim/world.h", false, false},
      {"machine/x.cpp", "nlohmann/json.hpp", true, false},
      {"machine/x.cpp", "health/a.h", false, true},
      {"machine/x.cpp", "mvxmgmt/common/regdata.h", false, true},
      {"machine/x.cpp", "host/session.h", false, true},
      // the health driver: the contract and the kernel's headers
      {"driver/x.cpp", "hlthif/hlthreq.h", false, false},
      {"driver/x.cpp", "ntddk.h", true, false},
      {"driver/x.cpp", "machine/machine.h", false, true},
      {"driver/x.cpp", "platform/registry.h", false, true},
      // above every layer
      {"host/x.cpp", "machine/machine.h", false, false},
      {"host/x.cpp", "health/a.h", false, false},
  };
  for (const Case& c : cases) {
    // The 7 is an arbitrary line number that must come back in the message.
    const std::vector<std::string> messages = Check({{c.file, {{c.target, c.system, 7}}}});
    const std::string include = c.system ? std::string("<") + c.target + ">"
                                         : std::string("\"") + c.target + "\"";
    if (c.crosses) {
      // ASSERT rather than EXPECT, since the next check reads messages[0] and has to stop here
      // when there is none.
      ASSERT_EQ(messages.size(), 1u) << c.file << " " << include;
      // rfind with position 0 can match only at the start, so this compares the prefix and leaves
      // the wording of the rule free to change.
      EXPECT_EQ(messages[0].rfind(std::string(c.file) + ":7: includes " + include + ": ", 0), 0u)
          << messages[0];
    } else {
      // The streamed text is evaluated only on failure, when the list is not empty, so messages[0]
      // is not read from an empty vector.
      EXPECT_TRUE(messages.empty()) << c.file << " " << include << ": " << messages[0];
    }
  }
}

TEST(IncludeLayers, AQuotedIncludeNamesAFileByItsPathFromTheRoot) {
  // A path relative to the including file would slip past the table.
  const auto messages = Check({{"health/a.cpp", {{"b.h", false, 3}}}});
  // One message and not two: the agent's rule does not match "b.h" either, but CheckLayers moves
  // on to the next include after the path check.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "health/a.cpp:3: includes \"b.h\": not a file of the project by its path from the root");
}

TEST(IncludeLayers, ACycleAmongTheAgentsModulesIsReportedWithItsPath) {
  // a -> b -> c -> a through headers and sources alike; a's own header and
  // source are one module, not a cycle.
  const std::vector<layers::SourceFile> files = {
      {"health/a.h", {{"health/b.h", false, 1}}},
      {"health/a.cpp", {{"health/a.h", false, 1}}},
      {"health/b.cpp", {{"health/c.h", false, 1}}},
      {"health/c.h", {{"health/records/layout.h", false, 1}}},
      {"health/c.cpp", {{"health/a.h", false, 1}}},
  };
  // Module b appears only through its source and c through both files; ModuleOf joins them, so the
  // edges still close. health/records/layout is a target without a file in the list and lies on no
  // cycle.
  const auto messages = Check(files);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "include cycle among the agent's modules: health/a -> health/b -> health/c -> health/a "
            "(3 modules: health/a health/b health/c)");

  // Without the edge back to a the graph reads top-down.
  std::vector<layers::SourceFile> acyclic = files;
  // Index 4 is health/c.cpp, the only file that includes health/a.h from another module.
  acyclic[4].includes.clear();
  EXPECT_TRUE(Check(acyclic).empty());

  // Two modules including each other, one of them from the store helpers.
  const auto pair = Check({{"health/a.cpp", {{"mvxmgmt/common/regdata.h", false, 1}}},
                           {"mvxmgmt/common/regdata.cpp", {{"health/a.h", false, 2}}}});
  // The store helper's include of health/a.h is also a layer crossing. That message comes first
  // because the cycles are searched after the files have been gone through.
  ASSERT_EQ(pair.size(), 2u);
  // Two modules, so the path stands without the list of members in parentheses.
  EXPECT_EQ(pair[1], "include cycle among the agent's modules: health/a -> mvxmgmt/common/regdata -> health/a");
}

// Covers a commented-out include, blanks around the '#', no blank before '<', and a final line
// without a newline.
TEST(IncludeLayers, IncludeLinesAreReadWithTheirLineNumbers) {
  const auto includes = layers::ParseIncludes(
      "// #include \"machine/machine.h\" in a comment is no include\n"
      "#include \"health/a.h\"\n"
      "\n"
      "  #  include <cstdint>  // spaced out\n"
      "#include<vector>\n"
      "#define X 1\n"
      "#include \"health/b.h\"");
  // The comment, the blank line and the #define yield no include but still count as lines, which
  // is why the entries carry 2, 4, 5 and 7.
  ASSERT_EQ(includes.size(), 4u);
  EXPECT_EQ(includes[0].target, "health/a.h");
  EXPECT_FALSE(includes[0].system);
  EXPECT_EQ(includes[0].line, 2);
  EXPECT_EQ(includes[1].target, "cstdint");
  EXPECT_TRUE(includes[1].system);
  EXPECT_EQ(includes[1].line, 4);
  EXPECT_EQ(includes[2].target, "vector");
  EXPECT_EQ(includes[2].line, 5);
  EXPECT_EQ(includes[3].target, "health/b.h");
  // The text ends right after this include, so the last line has to be read without a closing
  // newline.
  EXPECT_EQ(includes[3].line, 7);
}

// An include written through a macro names a header the check cannot see:
// it is refused in every layered folder, whatever the macro stands for.
TEST(IncludeLayers, AnIncludeThroughAMacroIsRefused) {
  const std::vector<layers::Include> includes =
      layers::ParseIncludes("#define H \"../machine/machine.h\"\n#include H\n  #  include   MVX_HEADER // why\n");
  // The #define on the first line is not an include, and its quoted path is not taken for one.
  ASSERT_EQ(includes.size(), 2u);
  EXPECT_TRUE(includes[0].macro);
  EXPECT_EQ(includes[0].target, "H");
  EXPECT_EQ(includes[0].line, 2);
  // The name ends at the first character that is not a letter, digit or underscore, so the comment
  // after it is left out.
  EXPECT_EQ(includes[1].target, "MVX_HEADER");
  const std::vector<std::string> messages = Check({{"health/a.cpp", includes}});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "health/a.cpp:2: includes H: an include through a macro; name the header by its path from the root");
  // The machine layer accepts any system header, yet the macro form is still refused, because that
  // check comes before the layer's rule is looked at.
  EXPECT_EQ(Check({{"machine/x.cpp", {includes[0]}}}).size(), 1u);
}

// The tiers as the architecture page lists them, and an include of a module
// above its includer's tier; every module of health/ has one tier.
TEST(IncludeLayers, ModulesIncludeOnlyTheirTierAndTheTiersBelow) {
  // Folder modules carry their trailing slash, as they do in the tiers. Names on the page that are
  // absent here, such as `not_a_module` and `hkey_base`, must be left out.
  const std::set<std::string> modules = {"health/top", "health/mid", "health/low", "health/records/", "health/state"};
  const layers::Tiers tiers = layers::ParseTiers(
      "# Architecture\n\nInside `health/` the modules read top-down:\n\n"
      "1. the entry: `top`;\n"
      "2. the objects: `mid`, with a `not_a_module`\n"
      "   and more text;\n"
      "3. the helpers: `low`, `records/`,\n"
      "   the shared state `state.h` (`hkey_base`, set by `top`).\n\n"
      "The driver's contract...: `other`\n",
      [&](const std::string& m) { return modules.contains(m); });
  // `top` is mentioned again under the third item but stays in the first tier, `state.h` loses its
  // ending, and the blank line after the items ends the list before `other`.
  EXPECT_EQ(tiers, (layers::Tiers{{"health/top"}, {"health/mid"}, {"health/low", "health/records/", "health/state"}}));

  const auto file = [](const char* path, std::vector<layers::Include> includes) {
    return layers::SourceFile{path, std::move(includes)};
  };
  // Includes go down or stay level: top reaches low past the middle tier, and low includes state
  // within its own tier. The two files without includes are there to have their tier looked up,
  // layout through the folder entry.
  const std::vector<layers::SourceFile> sound = {
      file("health/top.cpp", {{"health/mid.h", false, 1}, {"health/low.h", false, 2}}),
      file("health/mid.cpp", {{"health/low.h", false, 1}, {"health/records/layout.h", false, 2}}),
      file("health/low.cpp", {{"health/state.h", false, 1}}),
      file("health/state.h", {}),
      file("health/records/layout.h", {}),
  };
  // These paths are not in kProjectFiles, so the predicate accepts everything and leaves only
  // layers, tiers and cycles to be judged.
  const auto isFile = [](const std::string&) { return true; };
  EXPECT_TRUE(layers::CheckLayers(sound, isFile, tiers).empty());

  std::vector<layers::SourceFile> upward = sound;
  // Index 2 is health/low.cpp.
  upward[2].includes.push_back({"health/mid.h", false, 7});
  // Contains and not equality, because mid already includes low: the added edge also closes a
  // cycle, which brings a message of its own.
  EXPECT_THAT(layers::CheckLayers(upward, isFile, tiers),
              testing::Contains("health/low.cpp:7: includes \"health/mid.h\": a module of tier 3 includes one of "
                                "tier 2 above it (docs/architecture.md)"));

  std::vector<layers::SourceFile> stray = sound;
  // The file has no includes, so the missing tier is the only thing to report and the whole list
  // can be compared.
  stray.push_back(file("health/stray.cpp", {}));
  EXPECT_EQ(layers::CheckLayers(stray, isFile, tiers),
            (std::vector<std::string>{"health/stray: in no tier of the agent's modules (docs/architecture.md)"}));
}

}  // namespace
