// The gallery of machines: every machine of machines/ (but the built-in
// default) starts under the real agent and runs its tour in examples/, and
// the output shows the case the machine stands for, as examples/NAME.expect
// beside the tour states it: the location texts of its memory-layout family,
// the modules of its memory reader, the refusal of a machine the agent does
// not run on. Each machine is a ctest entry of its own (gallery_NAME).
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
#include <vector>

#include "tests/support/tour_expectations.h"

namespace {

namespace fs = std::filesystem;

const fs::path kMachines = fs::path(MVX_SOURCE_DIR) / "machines";
const fs::path kExamples = fs::path(MVX_SOURCE_DIR) / "examples";

// Machine files that are not part of the gallery, as the build lists them
// (MVX_NOT_GALLERY, comma-separated).
std::set<std::string> NotGallery() {
  std::set<std::string> out;
  std::istringstream names(MVX_NOT_GALLERY);
  for (std::string name; std::getline(names, name, ',');) out.insert(name);
  return out;
}

// The gallery: every machine file of machines/ but those.
std::vector<std::string> GalleryMachines() {
  const std::set<std::string> notGallery = NotGallery();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(kMachines))
    if (entry.path().extension() == ".json" && !notGallery.contains(entry.path().stem().string()))
      names.insert(entry.path().stem().string());
  return {names.begin(), names.end()};
}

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

std::string Name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

class Gallery : public ::testing::TestWithParam<std::string> {};

TEST_P(Gallery, TourRunsAndShowsItsCase) {
  const std::string& machine = GetParam();
  mvxtest::TourExpectations expected;
  ASSERT_TRUE(mvxtest::ReadTourExpectations(kExamples / (machine + ".expect"), &expected));
  const TourRun run = RunTour(machine);
  ASSERT_EQ(run.status, 0) << "mvxhost on " << machine;
  mvxtest::ExpectTourShows(run.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Machines, Gallery, ::testing::ValuesIn(GalleryMachines()), Name);

// Every machine of the gallery says what it shows and has a tour with what
// its run must show; every tour says how to run it; every such file belongs
// to a machine of the gallery or to the default machine's tour.
TEST(GalleryFiles, EveryMachineHasItsCaseItsTourAndItsComment) {
  const std::vector<std::string> gallery = GalleryMachines();
  for (const std::string& name : gallery) {
    std::ifstream in(kMachines / (name + ".json"));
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
    mvxtest::TourExpectations expected;
    EXPECT_TRUE(mvxtest::ReadTourExpectations(kExamples / (name + ".expect"), &expected));
    EXPECT_FALSE(expected.results.empty()) << name << ": its tour's .expect states the start's result";
  }
  std::set<std::string> owners(gallery.begin(), gallery.end());
  owners.insert("tour");
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    if (entry.path().extension() != ".expect") continue;
    EXPECT_TRUE(owners.contains(entry.path().stem().string())) << entry.path() << " belongs to no tour";
  }
}

}  // namespace
