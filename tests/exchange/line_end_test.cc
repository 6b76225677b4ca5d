// SplitLine against the line rule walked byte by byte: the first CR or LF
// ends the text, CR LF is one end, a CR that is the last byte is a lone CR,
// wherever the end falls within or past a block of the scan.
#include "exchange/line_end.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace wortsieb {
namespace {

LineSplit SplitByBytes(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') return {i, LineEnd::kLf};
    if (bytes[i] == '\r') {
      return {i, i + 1 < bytes.size() && bytes[i + 1] == '\n' ? LineEnd::kCrLf : LineEnd::kCr};
    }
  }
  return {bytes.size(), LineEnd::kNone};
}

TEST(LineEndTest, SplitLineFollowsTheLineRuleAtEveryPlace) {
  std::mt19937 random(20270104);
  for (int round = 0; round < 3000; ++round) {
    // Lines of 0 to 70 bytes, their ends of every kind, near bytes that
    // differ from CR and LF in one bit.
    std::string bytes(random() % 200, 'x');
    for (char& c : bytes) {
      const unsigned pick = random() % 64;
      c = pick == 0   ? '\n'
          : pick == 1 ? '\r'
          : pick < 4  ? '\x0C'
          : pick < 6  ? '\x8A'
                      : static_cast<char>('a' + pick % 26);
    }
    for (size_t from = 0; from <= bytes.size(); from += 1 + random() % 7) {
      const std::string_view rest = std::string_view(bytes).substr(from);
      const LineSplit expected = SplitByBytes(rest);
      const LineSplit split = SplitLine(rest);
      ASSERT_EQ(split.TextLength, expected.TextLength) << "round " << round << " from " << from;
      ASSERT_EQ(split.End, expected.End) << "round " << round << " from " << from;
    }
  }
  EXPECT_EQ(SplitLine("").End, LineEnd::kNone);
  EXPECT_EQ(SplitLine(std::string(40, 'a') + "\r").End, LineEnd::kCr);
  EXPECT_EQ(SplitLine(std::string(15, 'a') + "\r\n").TextLength, 15u);
  EXPECT_EQ(SplitLine(std::string(15, 'a') + "\r\n").End, LineEnd::kCrLf);
}

}  // namespace
}  // namespace wortsieb
