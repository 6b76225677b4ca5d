// The keyword pass over plain patterns must name exactly the expressions
// whose search by the module (MatchPattern) finds a match longer than 0.
#include "filter/literal_patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/pattern.h"
#include "support/console_capture.h"

namespace wortsieb {
namespace {

// An expression fits when at least one plain character is left once the anchors and each ".*" are
// taken away, "^" stands only at the very start and "$" only at the very end. So "A.*.*B" fits
// with an empty piece in the middle, while "^.*$" leaves nothing to look for.
TEST(LiteralPatternsTest, OnlyPlainTextJoinedByDotStarFits) {
  struct Case {
    const char* Expression;
    bool Fits;
  };
  const std::vector<Case> cases = {
      {"MEIER", true},       {"@QX$", true},   {"^GAST", true}, {"^AB$", true},
      {"MEIER.*@QX", true},  {"A.*.*B", true}, {".*A.*", true}, {"\xff\x01", true},
      {"", false},           {"^", false},     {"$", false},    {"^$", false},
      {".*", false},         {"^.*$", false},  {".*?A", false}, {"A.*+B", false},
      {"A.**B", false},      {"A.B", false},   {"A.", false},   {"A*", false},
      {"^GAST[0-9]", false}, {"A|B", false},   {"(A)", false},  {"A\\$", false},
      {"A$B", false},        {"A^B", false},   {"\\DA", false}, {"A{2}", false},
      {"$A", false},         {"A.*$B", false}, {".*^A", false}, {"A+", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiteralPatterns::Fits(c.Expression), c.Fits) << c.Expression;
  }
}

// Sorted because the cases list their numbers in ascending order; the order in which Search
// reports them is left open.
std::vector<uint32_t> Found(LiteralPatterns& patterns, const std::string& text) {
  std::vector<uint32_t> found;
  patterns.Search(text, found);
  std::sort(found.begin(), found.end());
  return found;
}

TEST(LiteralPatternsTest, PiecesInOrderAtTheirAnchors) {
  // The place in this list is the number a search reports, since the loop below adds them in this
  // order; inserting one shifts the numbers in the cases.
  const std::vector<std::string> expressions = {
      "MEIER", "@QX$", "^KARL", "^KARL$", "MEIER.*@QX", "@QX.*MEIER", "A.*A", "^A.*A$", "AA.*A",
  };
  LiteralPatterns patterns;
  for (const std::string& e : expressions) patterns.Add(e);
  struct Case {
    const char* Text;
    std::vector<uint32_t> Found;
  };
  // In the first text 3 is missing because the text goes on after KARL, and 5 because MEIER stands
  // before @QX, not after it.
  const std::vector<Case> cases = {
      {"KARLMEIER@QX", {0, 1, 2, 4}},
      {"KARL", {2, 3}},
      {"KARLKARL", {2, 6}},
      {"@QXMEIER", {0, 5}},
      {"MEIER@QXY", {0, 4}},
      {"A", {}},  // one A is not two
      {"AA", {6, 7}},
      {"AAA", {6, 7, 8}},
      {"AAB", {6}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Found(patterns, c.Text), c.Found) << c.Text;
  }
}

// An expression is named by its two longest pieces; the others must still
// be there, in order, and a piece that stands twice must be there twice.
TEST(LiteralPatternsTest, PiecesBesideTheTwoLongestCount) {
  // In the first expression KARL and @QX are the two longest, so E is the piece to be checked
  // besides; in the second both are MEIER and X is left over. "EKARL@QX" holds all three pieces,
  // but E comes too early.
  LiteralPatterns patterns;
  patterns.Add("KARL.*E.*@QX");
  patterns.Add("MEIER.*X.*MEIER");
  const std::vector<std::pair<const char*, std::vector<uint32_t>>> cases = {
      {"KARLE@QX", {0}},
      {"KARL@QX", {}},
      {"EKARL@QX", {}},
      {"MEIERXMEIER", {1}},
      {"MEIERMEIERX", {}},
      {"MEIERX", {}},
      {"KARLMEIERXMEIER@QX", {0, 1}},
  };
  for (const auto& [text, found] : cases) {
    EXPECT_EQ(Found(patterns, text), found) << text;
  }
}

// Generated expressions of the plain form and texts over a small alphabet
// (fixed seed), each answer against the module's own search.
TEST(LiteralPatternsTest, AnswersAsTheModuleSearchesOnGeneratedTexts) {
  std::mt19937 random(20270104);
  // Gives 0 to n - 1; n must not be 0, or n - 1 wraps around.
  auto below = [&random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  const std::string alphabet = std::string("AB@\xff\x01", 5);
  auto text = [&](size_t max_length) {
    std::string t;
    for (size_t n = below(max_length + 1); n > 0; --n) t += alphabet[below(alphabet.size())];
    return t;
  };
  for (int round = 0; round < 200; ++round) {
    LiteralPatterns patterns;
    std::vector<std::string> expressions;
    // Draws that do not fit, such as "^$", are thrown away until 12 remain. The same expression
    // may be drawn twice and then counts under both numbers.
    while (expressions.size() < 12) {
      std::string e = below(3) == 0 ? "^" : "";
      for (size_t pieces = 1 + below(3); pieces > 0; --pieces) {
        // A piece may come out empty, which yields neighbouring joiners such as "A.*.*B".
        e += text(3);
        if (pieces > 1) e += ".*";
      }
      if (below(3) == 0) e += "$";
      if (LiteralPatterns::Fits(e)) expressions.push_back(e);
    }
    for (const std::string& e : expressions) patterns.Add(e);
    for (int m = 0; m < 30; ++m) {
      const std::string t = text(8);
      std::vector<uint32_t> expected;
      testing::ConsoleCapture console;
      // Ascending i leaves the expected numbers sorted, as Found returns them.
      for (size_t i = 0; i < expressions.size(); ++i) {
        if (MatchPattern(expressions[i], t) > 0) expected.push_back(static_cast<uint32_t>(i));
      }
      console.Take();
      ASSERT_TRUE(LiteralPatterns::Answers(t));
      EXPECT_EQ(Found(patterns, t), expected) << "round " << round << ", text " << t;
    }
  }
  EXPECT_FALSE(LiteralPatterns::Answers("A\nB"));
}

}  // namespace
}  // namespace wortsieb
