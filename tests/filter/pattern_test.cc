#include "filter/pattern.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filter/regexp.h"
#include "support/console_capture.h"
#include "util/console.h"

namespace wortsieb {
namespace {

struct MatchCase {
  std::string Pattern, Text;
  int Length;
};

TEST(MatchPatternTest, LengthOfTheFirstMatchAndTheMatchLine) {
  const std::vector<MatchCase> cases = {
      {"HANS", "HANSWURST@QX", 4},
      {"WURST", "HANSWURST@QX", 5},  // anywhere in the text
      {"@QX$", "HANSWURST@QX", 3},
      {"^WURST", "HANSWURST@QX", 0},
      {"MEIER|WURST", "HANSWURST@QX", 5},
      {"A+", "BAAAC", 3},
      {"X*", "ABC", 0},  // the only match is empty
      {"", "ABC", 0},    // empty pattern: empty match
      {"", "", 0},
      {"HANS", "", 0},
      {"[", "HANS[", 0},  // does not compile
      {"(HANS", "HANS", 0},
      {".*", std::string(300, 'A'), 255},  // texts hold at most 255
      {"\x8E", "\x8E\x99\x9A", 1},         // one CP437 byte is one character
      {".", "\x81", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pattern '" + c.Pattern + "' text '" + c.Text.substr(0, 20) + "'");
    testing::ConsoleCapture capture;
    const int length = MatchPattern(c.Pattern, c.Text);
    const std::string shown = capture.Take();
    EXPECT_EQ(length, c.Length);
    if (c.Length > 0) {
      EXPECT_EQ(shown, "Match: \"" + c.Pattern + "\" -> \"" + c.Text.substr(0, 255) + "\"\r\n");
    } else {
      EXPECT_EQ(shown, "");
    }
  }
}

// Patterns arrive upper-cased: \D, \W, \S, \B are the classes the user
// typed as \d, \w, \s, \b; everything else keeps its meaning.
TEST(MatchPatternTest, UpperCaseEscapesAreTheClassesTheUserWrote) {
  const std::vector<MatchCase> cases = {
      {"ANGEBOT\\D", "ANGEBOT2", 8},
      {"ANGEBOT\\D", "ANGEBOTE", 0},
      {"\\D+", "ABC123DEF", 3},
      {"\\W+", "++HANS_1++", 6},
      {"A\\SB", "A\tB", 3},  // white space survives RemoveBlanks as a tab
      {"A\\SB", "AXB", 0},
      {"\\BHANS\\B", "HANS.WURST", 4},
      {"\\BHANS\\B", "HANSWURST", 0},
      {"[\\D]+", "X42Y", 2},  // inside a class
      {"[^\\D]+", "42XY7", 2},
      {"[\\W.]+", "A.B-", 3},
      {"[]\\D]+", "]7]X", 3},  // "]" first is a member, the class goes on
      {"\\\\D", "\\D", 2},     // escaped backslash, then the letter D
      {"\\\\D", "7", 0},
      {R"(\\\D)", "\\7", 2},       // escaped backslash, then a digit
      {R"(\Q\D\E\D)", "\\D7", 3},  // \Q...\E stays literal text
      {"\\Q\\D", "X\\D", 2},       // also without its \E
      {"\\.\\D", ".5", 2},         // other escapes unchanged
      {"\\X{41}", "A", 0},         // \x is not read into \X
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pattern '" + c.Pattern + "' text '" + c.Text + "'");
    testing::ConsoleCapture capture;
    EXPECT_EQ(MatchPattern(c.Pattern, c.Text), c.Length);
    capture.Take();
  }
}

TEST(MatchPatternTest, HostilePatternsGiveAResultQuickly) {
  const std::string text(255, 'A');
  const std::vector<std::string> patterns = {
      "A{1000}{1000}",
      "(A{1000}){1000}",
      "((((((((((((((((((((((((((((((A))))))))))))))))))))))))))))))",
      std::string(50, '('),
      std::string(50, ')'),
      std::string(50, '*'),
      "(A*)*B",
      "(A|A)*B",
      "(A+)+$B",
      ".{0,1000}.{0,1000}.{0,1000}B",
      "[[:ALPHA:]]",
      "\\",
      "(?P<N>A)(?P=N)",
      "\\1",
      std::string("A\0B", 3),
      "[^\\x00-\\xff]",
      "\\X41",
      "(?I)a",
  };
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern);
    testing::ConsoleCapture capture;
    const int length = MatchPattern(pattern, text);
    capture.Take();
    EXPECT_GE(length, 0);
    EXPECT_LE(length, 255);
  }
}

// What the module itself says of the pattern, as MatchPattern hands it over.
bool ModuleCompiles(const std::string& pattern) {
  uint16_t error = 0;
  const RegexpHandle handle = RegexpCompile(pattern.substr(0, 255).c_str(), error);
  RegexpRelease(handle);
  return handle != 0;
}

// The check answers without compiling where it can (plain text, a pattern
// asked before); the answer must be the module's all the same.
TEST(PatternCompilesTest, AnswersAsTheModuleDoes) {
  std::vector<std::string> patterns = {"",
                                       "MEIER",
                                       "^GAST[0-9]",
                                       "GRATIS.*SOFORT",
                                       "@OS$",
                                       "[",
                                       "(",
                                       ")",
                                       "A{",
                                       "A{2",
                                       "A{2}",
                                       "{",
                                       "}",
                                       "]",
                                       "*A",
                                       "+",
                                       "?",
                                       "|",
                                       "A||B",
                                       "\\",
                                       "\\Q",
                                       "\\QA(B",
                                       "\\E",
                                       "\\D",
                                       "\\X41",
                                       "\\P",
                                       "\\PL",
                                       "(?I)A",
                                       "(?P<N>A)",
                                       "[[:ALPHA:]]",
                                       "[[:BOGUS:]]",
                                       std::string("A\0(", 3),
                                       std::string("(\0A", 3),
                                       std::string(255, 'A') + "(",
                                       std::string(254, 'A') + "\\",
                                       std::string(300, 'A'),
                                       "((((((((((A))))))))))",
                                       "(((((((((((A)))))))))))",
                                       "A{1000}",
                                       "A{1001}",
                                       "(A{1000}){1000}",
                                       ".{0,1000}.{0,1000}.{0,1000}B",
                                       "((((A{10}){10}){10}){10})"};
  for (int byte = 1; byte < 256; ++byte) {
    const std::string c(1, static_cast<char>(byte));
    patterns.push_back(c);
    patterns.push_back("AB" + c + "CD");
    patterns.push_back(std::string(254, 'X') + c);
    patterns.push_back(std::string(255, 'X') + c);  // cut behind the 255th character
  }
  // Each twice: the second answer may come from what the check remembers.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& pattern : patterns) {
      SCOPED_TRACE("round " + std::to_string(round) + " pattern '" + pattern.substr(0, 40) + "'");
      EXPECT_EQ(PatternCompiles(pattern), ModuleCompiles(pattern));
    }
  }
}

// Short patterns drawn from the characters of plain expressions and their
// near misses: the checks that answer without the module must agree with
// it on every one.
TEST(PatternCompilesTest, AnswersAsTheModuleDoesForDrawnPatterns) {
  const std::vector<std::string> alphabets = {
      std::string("AB09.^$*+?[]-|(){},\\:") + "\x8E\xFF",  // and what is near them
      "A09.^$*+?[]-",                                      // mostly plain expressions
  };
  std::mt19937 random(20261224);
  std::uniform_int_distribution<size_t> length(1, 12);
  for (const std::string& alphabet : alphabets) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 20000; ++i) {
      std::string pattern;
      for (size_t n = length(random); n > 0; --n) pattern += alphabet[pick(random)];
      SCOPED_TRACE("pattern '" + pattern + "'");
      ASSERT_EQ(PatternCompiles(pattern), ModuleCompiles(pattern));
    }
  }
}

TEST(PatternCompilesTest, RemembersAnswersOfAnyNumberOfPatterns) {
  // More distinct patterns than any memory of answers keeps.
  for (int i = 0; i < 6000; ++i) {
    const std::string good = "(A" + std::to_string(i) + ")";
    const std::string bad = "(A" + std::to_string(i);
    ASSERT_TRUE(PatternCompiles(good)) << good;
    ASSERT_FALSE(PatternCompiles(bad)) << bad;
  }
  EXPECT_TRUE(PatternCompiles("(A0)"));
  EXPECT_FALSE(PatternCompiles("(A0"));
}

TEST(RegexpTest, ProtocolCompileExecuteRelease) {
  uint16_t error = 0;
  const RegexpHandle handle = RegexpCompile("B+", error);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(error, 0);
  RegexpMatch match;
  RegexpExecute(handle, "ABBBC", match);
  EXPECT_EQ(match.Start, 1);
  EXPECT_EQ(match.End, 4);
  RegexpMatch none;
  RegexpExecute(handle, "XYZ", none);
  EXPECT_EQ(none.Start, 0);
  EXPECT_EQ(none.End, 0);
  RegexpRelease(handle);

  const RegexpHandle bad = RegexpCompile("(", error);
  EXPECT_EQ(bad, 0);
  EXPECT_NE(error, 0);
  RegexpExecute(bad, "(", match);  // a failed handle finds nothing
  RegexpRelease(bad);              // and may be released
  RegexpExecute(12345, "A", match);
  RegexpRelease(12345);
}

TEST(RegexpTest, CacheReusesCompiledPatternsAndStaysBounded) {
  uint16_t error = 0;
  const RegexpHandle first = RegexpCompile("REUSED", error);
  RegexpRelease(first);
  const RegexpHandle again = RegexpCompile("REUSED", error);
  EXPECT_EQ(again, first);
  // A handle still in use keeps its pattern while many others pass through.
  for (int i = 0; i < 1000; ++i) {
    const std::string pattern = "P" + std::to_string(i);
    const RegexpHandle h = RegexpCompile(pattern.c_str(), error);
    ASSERT_NE(h, 0);
    ASSERT_NE(h, again);
    RegexpMatch match;
    RegexpExecute(h, ("XP" + std::to_string(i)).c_str(), match);
    EXPECT_EQ(match.Start, 1);
    RegexpRelease(h);
  }
  EXPECT_LE(RegexpCachedCount(), kRegexpCacheSize + 1);
  RegexpMatch match;
  RegexpExecute(again, "XXREUSED", match);
  EXPECT_EQ(match.Start, 2);
  EXPECT_EQ(match.End, 8);
  RegexpRelease(again);
}

// A cache grown past its size by patterns in use comes back to its size
// once they are released.
TEST(RegexpTest, CacheGrownByPatternsInUseShrinksBackWhenTheyAreReleased) {
  uint16_t error = 0;
  std::vector<RegexpHandle> held;
  for (size_t i = 0; i < 2 * kRegexpCacheSize; ++i) {
    held.push_back(RegexpCompile(("HELD" + std::to_string(i)).c_str(), error));
    ASSERT_NE(held.back(), 0);
  }
  EXPECT_GE(RegexpCachedCount(), 2 * kRegexpCacheSize);
  for (const RegexpHandle h : held) RegexpRelease(h);
  const RegexpHandle next = RegexpCompile("AFTER", error);
  EXPECT_LE(RegexpCachedCount(), kRegexpCacheSize);
  RegexpMatch match;
  RegexpExecute(next, "XAFTER", match);
  EXPECT_EQ(match.Start, 1);
  RegexpRelease(next);
}

}  // namespace
}  // namespace wortsieb
