// The text formatter against the C library: the same bytes in the buffer
// (nothing written past the NUL, truncation included) and the same length,
// over generated formats, arguments and buffer sizes.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <variant>

#include "mvxmgmt/common/textfmt.h"

namespace {

using Arg = std::variant<int, unsigned, const char*>;

constexpr size_t kBuffer = 160;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Formats with both and compares. Arguments a format does not take are left
// unread, as the C library leaves them.
template <class... A>
void ExpectSame(const std::string& format, size_t room, A... args) {
  std::array<char, kBuffer> expected, actual;
  expected.fill('\x5A');
  actual.fill('\x5A');
  const int want = std::snprintf(expected.data(), room, format.c_str(), args...);
  const int got = mvx::FormatText(actual.data(), room, format.c_str(), args...);
  ASSERT_EQ(got, want) << "format \"" << format << "\" room " << room;
  ASSERT_EQ(std::string(actual.data(), kBuffer), std::string(expected.data(), kBuffer))
      << "format \"" << format << "\" room " << room;
}
#pragma GCC diagnostic pop

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

  int Int() {
    static constexpr int kEdges[] = {0, 1, -1, 9, 10, -10, 99, 255, 4095, INT_MAX, INT_MIN, 65535};
    if (Below(2) == 0) return kEdges[Below(std::size(kEdges))];
    return static_cast<int>(random_());
  }
  const char* Text() {
    // Texts longer than some precisions and widths, and one that is not
    // ended within a precision's reach but only after it.
    static const char* const kTexts[] = {"",      "A",          "ab",    "Pentium",
                                         "System Memory board", "th", "\t!",
                                         "0123456789012345678901234567890123456789"};
    return kTexts[Below(std::size(kTexts))];
  }

  // One conversion, with its argument appended to `args`.
  std::string Conversion(std::vector<Arg>* args) {
    static constexpr char kKinds[] = {'d', 'i', 'u', 'x', 'X', 'c', 's', '%'};
    const char kind = kKinds[Below(std::size(kKinds))];
    std::string conversion = "%";
    if (kind != '%') {
      for (const char flag : {'-', '0', '+', ' ', '#'}) {
        if (Below(5) != 0) continue;
        if (flag == '0' && (kind == 'c' || kind == 's')) continue;
        if (flag == '#' && kind != 'x' && kind != 'X') continue;
        conversion += flag;
      }
      if (Below(2) == 0) conversion += std::to_string(Below(24));
      const uint32_t precision = Below(20);  // 16 to 19: none; 17: '.' alone, which is 0
      if (precision < 16) conversion += "." + std::to_string(precision);
      if (precision == 17) conversion += ".";
    }
    conversion += kind;
    switch (kind) {
      case 'd': case 'i': args->push_back(Int()); break;
      case 'c': args->push_back(static_cast<int>(Below(256))); break;
      case 'u': case 'x': case 'X': args->push_back(static_cast<unsigned>(Int())); break;
      case 's': args->push_back(Text()); break;
      default: break;
    }
    return conversion;
  }

  // Literal text and up to three conversions.
  std::string Format(std::vector<Arg>* args) {
    static const char* const kLiterals[] = {"", " ", "Slot ", "\t", "/", " (Count = ", "h)"};
    std::string format = kLiterals[Below(std::size(kLiterals))];
    const uint32_t conversions = Below(4);
    for (uint32_t i = 0; i < conversions; ++i) {
      format += Conversion(args);
      format += kLiterals[Below(std::size(kLiterals))];
    }
    return format;
  }

  size_t Room() {
    if (Below(4) == 0) return Below(4);  // 0 to 3: nothing, the NUL alone, a byte or two
    return Below(kBuffer + 1);
  }

 private:
  std::mt19937 random_;
};

// A million generated cases, each of its own format, arguments and room.
TEST(FormatText, SameAsTheCLibraryOverGeneratedFormats) {
  Generator g(20261226);
  for (int i = 0; i < 1000000; ++i) {
    std::vector<Arg> args;
    const std::string format = g.Format(&args);
    while (args.size() < 3) args.push_back(0);
    const size_t room = g.Room();
    std::visit([&](auto a, auto b, auto c) { ExpectSame(format, room, a, b, c); }, args[0],
               args[1], args[2]);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// The agent's own record formats, whole and cut at every length.
TEST(FormatText, TheRecordFormatsCutAtEveryLength) {
  struct Case {
    const char* format;
    Arg a, b, c;
  };
  const Case kCases[] = {
      {"DDR = %04.4xh, Syndrome = %04.4xh (Count = %d)", 0xBEEFu, 0x1u, 12},
      {"%.9s board, %.4s SIMM (Count = %d)", "Processor", "2A-B", 3},
      {"%.19s board, Bank %d (Count = %d)", "System Memory board", -2, INT_MIN},
      {"%s%03X", "Fan", 0xFFFu, 0},
      {"%2d.%02d", 1, 5, 0},
      {"%dth", 11, 0, 0},
      {"Unknown error type %d (%x)", 255, 0xFFFFFFFFu, 0},
  };
  for (size_t room = 0; room <= 64; ++room) {
    for (const Case& c : kCases)
      std::visit([&](auto a, auto b, auto d) { ExpectSame(c.format, room, a, b, d); }, c.a, c.b,
                 c.c);
    ExpectSame("%c\t%c\t%02.2d/%02.2d/%02.2d %d%s\t", room, '!', ' ', 7, 31, 99, 12, "PM");
  }
}

// Conversions it leaves to the C library come out as the C library makes them.
TEST(FormatText, OtherConversionsAreTheCLibrarys) {
  for (const size_t room : {size_t{0}, size_t{3}, kBuffer}) {
    ExpectSame("%ld|%s|%d", room, 42L, "text", 7);
    ExpectSame("%05s%c%d", room, "ab", 'x', 7);
    ExpectSame("%*d|%s", room, 6, -7, "text");
    ExpectSame("%lu %d %d", room, 9UL, 1, 2);
    ExpectSame("%.200000d%d%d", room, 5, 1, 2);
    // Text made before the conversion it hands over is made again, the same.
    ExpectSame("Slot %d, %s (%ld)", room, 5, "board", 7L);
  }
}

}  // namespace
