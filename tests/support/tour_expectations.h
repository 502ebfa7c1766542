// What a tour's run must show, as its examples/NAME.expect file states it
// beside the script (the format: docs/script.md, Tours), and the check of a
// run's output against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mvxmgmt/mgmtsrvc/event_codes.h"

namespace mvxtest {

// One MemModule record: slot, index, size in KB, type, speed.
using TourModule = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

struct TourExpectations {
  std::vector<std::pair<std::string, std::string>> results;  // command, its result line
  std::vector<std::string> texts;                            // appear in this order
  std::vector<TourModule> modules;                           // the first MemModule listing, whole
};

// The event viewer's text of an event code, as the events command prints it.
inline std::string EventText(uint32_t code) {
  const char* text = mvx::evt::EventMessageText(code);
  return text != nullptr ? text : "(no message for this code)";
}

inline ::testing::AssertionResult ReadTourExpectations(const std::filesystem::path& file,
                                                       TourExpectations* out) {
  std::ifstream in(file);
  if (!in) return ::testing::AssertionFailure() << file << " cannot be read";
  *out = {};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line.starts_with("#")) continue;
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "result" && rest.find(" => ") != std::string::npos) {
      const size_t arrow = rest.find(" => ");
      out->results.emplace_back(rest.substr(0, arrow), rest.substr(arrow + 4));
    } else if (word == "shows" && !rest.empty()) {
      out->texts.push_back(rest);
    } else if (word == "message") {
      out->texts.push_back(EventText(static_cast<uint32_t>(std::stoul(rest, nullptr, 16))));
    } else if (word == "module") {
      std::istringstream fields(rest);
      uint32_t f[5];
      if (!(fields >> f[0] >> f[1] >> f[2] >> f[3] >> f[4]))
        return ::testing::AssertionFailure() << file << ":" << number << ": a module needs five numbers";
      out->modules.emplace_back(f[0], f[1], f[2], f[3], f[4]);
    } else {
      return ::testing::AssertionFailure() << file << ":" << number << ": not an expectation: " << line;
    }
  }
  return ::testing::AssertionSuccess();
}

// Each command's section runs from its echo to the next; its last line is
// its result.
inline std::vector<std::pair<std::string, std::string>> TourResults(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : lines) {
    if (line.starts_with("> ")) out.emplace_back(line.substr(2), "");
    else if (!out.empty()) out.back().second = line;
  }
  return out;
}

// The records of the first listing of the MemModule key.
inline std::vector<TourModule> FirstModuleListing(const std::vector<std::string>& lines) {
  std::vector<TourModule> out;
  bool in = false;
  uint32_t f[5] = {};
  const char* names[5] = {"moduleSlot", "moduleIndex", "moduleSizeKB", "moduleType", "moduleSpeed"};
  for (const std::string& line : lines) {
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

// The output lines of a tour's run against what it must show: no command
// answered with an error, each result, the texts in order, the modules.
inline void ExpectTourShows(const std::vector<std::string>& lines, const TourExpectations& expected) {
  const auto results = TourResults(lines);
  ASSERT_FALSE(results.empty()) << "no command ran";
  for (const auto& [command, result] : results)
    EXPECT_FALSE(result.starts_with("error:")) << command << ": " << result;
  for (const auto& [command, line] : expected.results) {
    size_t i = 0;
    while (i < results.size() && results[i].first != command) ++i;
    ASSERT_LT(i, results.size()) << "the tour has no command " << command;
    EXPECT_EQ(results[i].second, line) << command;
  }
  size_t at = 0;
  for (const std::string& text : expected.texts) {
    while (at < lines.size() && lines[at].find(text) == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << "not found, in this order: " << text;
    ++at;
  }
  EXPECT_EQ(FirstModuleListing(lines), expected.modules);
}

}  // namespace mvxtest
