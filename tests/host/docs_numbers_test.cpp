// The pages give some numbers twice, in hex and in decimal ("0x3A7C51E9
// (981225961)", "`0x84350100` as 2218066176"): both forms name one number.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Scans the documentation pages for numbers written in hex and again in decimal, and requires both
// forms to be equal. Pairs looks for each "0x" in a page and has Digits read the hex and then the
// decimal through one shared cursor, so the matched text can be cut out for the failure message.
// One test runs this over the pages, the other pins down which spellings count as a pair.
struct Pair {
  uint64_t hex, decimal;
  std::string text;
};

// The number of at most `most` digits of `base` at `at`, moving `at` past it.
std::optional<uint64_t> Digits(std::string_view text, size_t& at, int base, size_t most) {
  uint64_t value = 0;
  size_t n = 0;
  for (; at < text.size() && n < most; ++at, ++n) {
    const auto c = static_cast<unsigned char>(text[at]);
    const int digit = std::isdigit(c) ? c - '0' : (base == 16 && std::isxdigit(c)) ? std::tolower(c) - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value * base + static_cast<uint64_t>(digit);
  }
  // A letter or digit directly after the number voids it, so a number longer than `most` digits is
  // refused instead of being cut short.
  if (n == 0 || (at < text.size() && std::isalnum(static_cast<unsigned char>(text[at])))) return std::nullopt;
  return value;
}

// Every "0xHEX (DECIMAL" and "0xHEX` as DECIMAL" of a page.
std::vector<Pair> Pairs(std::string_view page) {
  std::vector<Pair> out;
  for (size_t from = page.find("0x"); from != std::string_view::npos; from = page.find("0x", from + 2)) {
    size_t at = from + 2;
    const std::optional<uint64_t> hex = Digits(page, at, 16, 16);
    if (!hex) continue;
    if (at < page.size() && page[at] == '`') ++at;
    const std::string_view rest = page.substr(at);
    if (rest.starts_with(" (")) {
      at += 2;
    } else if (rest.starts_with(" as ")) {
      at += 4;
    } else {
      continue;
    }
    const size_t start = at;
    // Nineteen decimal digits stay below 2^64, as do sixteen hex digits, so the value cannot
    // overflow.
    const std::optional<uint64_t> decimal = Digits(page, at, 10, 19);
    if (!decimal || std::isalpha(static_cast<unsigned char>(page[start]))) continue;
    out.push_back({*hex, *decimal, std::string(page.substr(from, at - from))});
  }
  return out;
}

TEST(DocsNumbers, EachNumberGivenInHexAndDecimalIsOneNumber) {
  size_t pairs = 0;
  for (const char* folder : {"docs", "docs/man"}) {
    // The iterator does not descend into subfolders, which is why docs/man is listed by itself.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(MVX_SOURCE_DIR) + "/" + folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".md" && ext != ".1") continue;
      std::ifstream in(entry.path());
      std::ostringstream text;
      text << in.rdbuf();
      for (const Pair& p : Pairs(text.str())) {
        EXPECT_EQ(p.hex, p.decimal) << entry.path().filename().string() << ": " << p.text;
        ++pairs;
      }
    }
  }
  // Without this the test would also pass when no pair was found at all.
  EXPECT_GT(pairs, 0u) << "no number given both ways";
}

TEST(DocsNumbers, ThePairsAreReadAsWritten) {
  // The last three are no pairs: "bits" and "such" start with no digit, and the 4 of "4x" runs
  // into a letter.
  const std::vector<Pair> found = Pairs("a 0x2A (42) b `0x10` as 16, c 0x0F (bits), 0x3 (4x), 0xFF as such");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "0x2A (42");
  EXPECT_EQ(found[1].hex, 16u);
  EXPECT_EQ(found[1].decimal, 16u);
}

}  // namespace
