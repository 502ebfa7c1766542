// The gallery of machines: every machine of machines/ (but the built-in
// default) starts under the real agent and runs its tour in examples/, and
// the output shows the case the machine stands for: the location texts of
// its memory-layout family, the modules of its memory reader, the refusal
// of a machine the agent does not run on. Each case of the table below is a
// ctest entry of its own (gallery_NAME).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mvxmgmt/mgmtsrvc/event_codes.h"

namespace {

namespace fs = std::filesystem;

const fs::path kMachines = fs::path(MVX_SOURCE_DIR) / "machines";
const fs::path kExamples = fs::path(MVX_SOURCE_DIR) / "examples";

// The event viewer's text of an event code, as the events command prints it.
std::string Message(uint32_t code) {
  const char* text = mvx::evt::EventMessageText(code);
  return text != nullptr ? text : "(no message for this code)";
}

// One MemModule record: slot, index, size in KB, type, speed.
using Module = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

struct GalleryCase {
  const char* machine;                 // machines/NAME.json, examples/NAME.mvx
  const char* startResult;             // the result line of "start"
  std::vector<std::string> texts;      // appear in this order in the output
  std::vector<Module> modules;         // the first MemModule listing, whole
};

// Texts are the decoded form: a record text's tab shows as \t.
const GalleryCase kGallery[] = {
    {"topsail", "result 0",
     {R"t("!\t04/10/94 12am\tSystem board, 4th SIMM (Count = 1)")t",
      R"t("!\t04/02/94 4pm\tSystem Board (Count = 1)")t",
      R"t("!\t03/20/94 10am\tSystem board, 2nd SIMM (Count = 2)")t",
      R"t(NMI - Uncorrectable memory error (System, 1st SIMM)")t",
      R"t(NMI - Uncorrectable memory error (System Memory)")t",
      R"t("!\t04/12/94 9am\tSystem board, 1st SIMM (Count = 1)")t"},
     {{0, 1, 8192, 5, 0}, {0, 2, 8192, 5, 0}, {0, 3, 16384, 5, 0}, {0, 4, 0, 5, 0}}},
    {"corvina", "result 0",
     {R"t(Expansion board, Bank 3 (Count = 2)")t", R"t(System board, 6th SIMM (Count = 1)")t",
      R"t(System board, 3rd SIMM (Count = 4)")t", R"t(Uncorrectable memory error (System, Bank 1)")t",
      R"t(Uncorrectable memory error (Expansion, 2nd SIMM)")t", R"t(boardId             "MVXFA1D")t",
      R"t(Expansion board, 7th SIMM (Count = 1)")t"},
     {{0, 1, 2048, 5, 0},   {0, 2, 2048, 5, 0},   {0, 3, 2048, 5, 0},   {0, 4, 2048, 5, 0},
      {0, 5, 2048, 5, 0},   {0, 6, 2048, 5, 0},   {0, 7, 2048, 5, 0},   {0, 8, 2048, 5, 0},
      {11, 1, 4096, 5, 0},  {11, 2, 4096, 5, 0},  {11, 3, 4096, 5, 0},  {11, 4, 4096, 5, 0},
      {11, 5, 8192, 5, 0},  {11, 6, 8192, 5, 0},  {11, 7, 8192, 5, 0},  {11, 8, 8192, 5, 0}}},
    {"marlin", "result 0",
     {R"t("!\t05/30/95 1pm\tMemory bank 3 (Count = 1)")t", R"t("!\t05/08/95 9am\tMemory bank 0 (Count = 3)")t",
      R"t("!\t*\t05/20/95 1am\tException - Page fault (CPU 1)")t",
      R"t(NMI - Uncorrectable memory error (Bank 2)")t", R"t("!\t06/01/95 10am\tMemory bank 1 (Count = 1)")t",
      R"t(" \t05/08/95 9am\tMemory bank 0 (Count = 0)")t"},
     {{0, 1, 8192, 5, 60}, {0, 2, 8192, 5, 80}, {0, 3, 8192, 5, 60}, {0, 4, 8192, 5, 80}}},
    {"unknown-family", "result 0",
     {R"t(DDR = 0e00h, Syndrome = 0001h (Count = 2)")t",
      R"t(NMI - Uncorrectable memory error (DDR c00, Syndrome 10)")t",
      R"t(DDR = 0a00h, Syndrome = 0004h (Count = 1)")t"},
     {{0, 1, 8192, 5, 0}, {0, 2, 4096, 5, 0}, {0, 3, 2048, 5, 0}, {0, 4, 0, 5, 0}}},
    {"sit-modules", "result 0",
     {"### SIT table information supported ####", "cacheSizeKB       16", "cacheSizeKB       256"},
     {{1, 0, 16384, 1, 60}, {1, 1, 16384, 1, 60}, {0, 1, 4096, 5, 70}, {0, 2, 4096, 5, 70},
      {1, 2, 32768, 2, 0}}},
    {"brontis", "result 0",
     {"cacheSizeKB       512"},
     {{8, 0, 8192, 3, 80}, {8, 1, 8192, 3, 80}, {8, 2, 32768, 4, 80},
      {11, 0, 2048, 3, 100}, {11, 1, 2048, 3, 100}, {11, 2, 8192, 3, 100}, {11, 3, 8192, 3, 100},
      {11, 4, 0, 3, 0}, {11, 5, 0, 3, 0}}},
    {"alvara-l", "result 0",
     {},
     {{9, 0, 8192, 3, 100}, {9, 1, 8192, 3, 100}, {9, 2, 32768, 4, 80}, {9, 4, 0, 3, 0}, {9, 5, 0, 3, 0}}},
    {"alvara-486", "result 0",
     {"feature6  3 (on)", "feature7  3 (on)", "feature8  2 (off)"},
     {{9, 0, 8192, 3, 80}, {9, 1, 8192, 3, 80}, {9, 2, 2048, 3, 100}, {9, 3, 2048, 3, 100},
      {9, 4, 131072, 4, 80}}},
    {"alvara-m", "result 0",
     {},
     {{9, 1, 8192, 5, 0}, {9, 2, 8192, 5, 0}, {9, 3, 4096, 5, 0}, {9, 4, 4096, 5, 0},
      {9, 5, 2048, 5, 0}, {9, 6, 2048, 5, 0}, {9, 7, 0, 5, 0}, {9, 8, 0, 5, 0}}},
    {"brontis-xl", "result 0",
     {R"t("!\t02/27/95 6am\tSystem board, 2nd SIMM (Count = 1)")t",
      R"t(NMI - Uncorrectable memory error (System, 2nd SIMM)")t"},
     {{0, 1, 4096, 5, 0},   {0, 2, 4096, 5, 0},   {0, 3, 4096, 5, 0},   {0, 4, 4096, 5, 0},
      {0, 5, 6144, 5, 0},   {0, 6, 6144, 5, 0},   {0, 7, 6144, 5, 0},   {0, 8, 6144, 5, 0},
      {13, 1, 8192, 5, 0},  {13, 2, 8192, 5, 0},  {13, 3, 8192, 5, 0},  {13, 4, 8192, 5, 0},
      {13, 5, 16384, 5, 0}, {13, 6, 16384, 5, 0}, {13, 7, 16384, 5, 0}, {13, 8, 16384, 5, 0}}},
    {"isa-only", "result -1",
     {"0x04350619", Message(mvx::evt::kNoEisaConfiguration), "0xC4350601",
      Message(mvx::evt::kHealthInitFailed), "> expect absent HKEY_LOCAL_MACHINE\\SYSTEM\\Morvex", "ok",
      "> set 638 int:3", "result 2"},
     {}},
    {"not-vendor", "result -1",
     {"0x0435061A", Message(mvx::evt::kNotVendorMachine), "0xC4350600",
      Message(mvx::evt::kInventoryFailed), "CriticalErr000", R"t(NMI - Expansion board error (Slot 3)")t",
      "> expect absent Std_Equip", "ok", R"t(NMI - Expansion board error (Slot 3)")t"},
     {}},
    {"no-thermal", "result 0",
     {"thermalMode          1", "supportState 2", "utilOneMinute     -1", "> set 638 int:3", "result 2",
      "thermalCondition     1", "0x04350612"},
     {}},
    {"full-logs", "result 0",
     {"CriticalErr037", "index     255", "CriticalErr038", "index     0", "CriticalErr0FE",
      "index     198", "CorrectedMem000", "index    201", "CorrectedMem0FE", "index    199",
      R"t("!\t \t01/01/95 6am\tASR Detected by ROM")t", R"t(" \t \t09/14/94 11am\tUnknown error type 33 (50163c5)")t",
      R"t(" \t01/04/94 10am\tSystem Board (Count = 0)")t"},
     {}},
};

struct TourRun {
  int status = -1;
  std::vector<std::string> lines;
};

TourRun RunTour(const std::string& machine) {
  const std::string command = "'" MVXHOST_EXE "' --library '" MVX_AGENT_LIBRARY "' --machine '" +
                              (kMachines / (machine + ".json")).string() + "' --script '" +
                              (kExamples / (machine + ".mvx")).string() + "' 2>&1";
  TourRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int wait = ::pclose(pipe);
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

// Each command's section runs from its echo to the next; its last line is
// its result.
std::vector<std::pair<std::string, std::string>> Results(const TourRun& run) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : run.lines) {
    if (line.starts_with("> ")) out.emplace_back(line.substr(2), "");
    else if (!out.empty()) out.back().second = line;
  }
  return out;
}

// The records of the first listing of the MemModule key.
std::vector<Module> FirstModuleListing(const TourRun& run) {
  std::vector<Module> out;
  bool in = false;
  uint32_t f[5] = {};
  const char* names[5] = {"moduleSlot", "moduleIndex", "moduleSizeKB", "moduleType", "moduleSpeed"};
  for (const std::string& line : run.lines) {
    if (line.starts_with("> ")) {
      if (in) break;
      in = line.ends_with("\\MemModule");
      continue;
    }
    if (!in) continue;
    std::istringstream words(line);
    std::string name;
    uint32_t value = 0;
    if (!(words >> name >> value)) continue;
    for (int i = 0; i < 5; ++i)
      if (name == names[i]) {
        f[i] = value;
        if (i == 4) out.emplace_back(f[0], f[1], f[2], f[3], f[4]);
      }
  }
  return out;
}

std::string Name(const ::testing::TestParamInfo<GalleryCase>& info) {
  std::string name = info.param.machine;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

class Gallery : public ::testing::TestWithParam<GalleryCase> {};

TEST_P(Gallery, TourRunsAndShowsItsCase) {
  const GalleryCase& c = GetParam();
  const TourRun run = RunTour(c.machine);
  ASSERT_EQ(run.status, 0) << "mvxhost on " << c.machine;

  const auto results = Results(run);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front().first, "start");
  EXPECT_EQ(results.front().second, c.startResult);
  for (const auto& [command, result] : results)
    EXPECT_FALSE(result.starts_with("error:")) << command << ": " << result;

  size_t at = 0;
  for (const std::string& text : c.texts) {
    while (at < run.lines.size() && run.lines[at].find(text) == std::string::npos) ++at;
    ASSERT_LT(at, run.lines.size()) << "not found, in this order: " << text;
    ++at;
  }
  EXPECT_EQ(FirstModuleListing(run), c.modules);
}

INSTANTIATE_TEST_SUITE_P(Machines, Gallery, ::testing::ValuesIn(kGallery), Name);

// Machine files that are not part of the gallery, as the build lists them
// (MVX_NOT_GALLERY, comma-separated).
std::set<std::string> NotGallery() {
  std::set<std::string> out;
  std::istringstream names(MVX_NOT_GALLERY);
  for (std::string name; std::getline(names, name, ',');) out.insert(name);
  return out;
}

// Every other machine file has a case above and a tour, and says what it
// shows; every tour says how to run it.
TEST(GalleryFiles, EveryMachineHasItsCaseItsTourAndItsComment) {
  std::set<std::string> cases;
  for (const GalleryCase& c : kGallery) cases.insert(c.machine);
  const std::set<std::string> notGallery = NotGallery();
  std::set<std::string> machines;
  for (const auto& entry : fs::directory_iterator(kMachines)) {
    if (entry.path().extension() != ".json" || notGallery.contains(entry.path().stem().string())) continue;
    const std::string name = entry.path().stem().string();
    machines.insert(name);
    std::ifstream in(entry.path());
    const nlohmann::json machine = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(machine.is_discarded()) << name;
    EXPECT_TRUE(machine.contains("comment") && machine["comment"].is_string() &&
                !machine["comment"].get<std::string>().empty())
        << name << " says what it shows";
    std::ifstream tour(kExamples / (name + ".mvx"));
    ASSERT_TRUE(tour.good()) << name << " has a tour";
    const std::string text((std::istreambuf_iterator<char>(tour)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("--machine machines/" + name + ".json --script examples/" + name + ".mvx"),
              std::string::npos)
        << "the tour of " << name << " says how to run it";
  }
  EXPECT_EQ(machines, cases);
}

}  // namespace
