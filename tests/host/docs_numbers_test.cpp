// The pages give some numbers twice, in hex and in decimal ("0x3A7C51E9
// (981225961)", "`0x84350100` as 2218066176"): both forms name one number.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

TEST(DocsNumbers, EachNumberGivenInHexAndDecimalIsOneNumber) {
  const std::regex pair("0x([0-9A-Fa-f]{1,16})`? (?:\\(|as )([0-9]{1,19})\\b");
  size_t pairs = 0;
  for (const char* folder : {"docs", "docs/man"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(MVX_SOURCE_DIR) + "/" + folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".md" && ext != ".1") continue;
      std::ifstream in(entry.path());
      std::ostringstream text;
      text << in.rdbuf();
      const std::string page = text.str();
      for (std::sregex_iterator it(page.begin(), page.end(), pair), end; it != end; ++it) {
        const uint64_t hex = std::stoull((*it)[1].str(), nullptr, 16);
        const uint64_t decimal = std::stoull((*it)[2].str());
        EXPECT_EQ(hex, decimal) << entry.path().filename().string() << ": " << it->str();
        ++pairs;
      }
    }
  }
  EXPECT_GT(pairs, 0u) << "no number given both ways";
}

}  // namespace
