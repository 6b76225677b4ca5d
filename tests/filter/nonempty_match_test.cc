#include "filter/nonempty_match.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "filter/pattern.h"
#include "filter/pattern_syntax.h"
#include "support/console_capture.h"

namespace wortsieb {
namespace {

// Whether the expression occurs in the text at all, an empty match
// included, as a set of expressions answers it.
bool Occurs(const std::string& expression, const std::string& text) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  const RE2 re(ExpressionFromPattern(expression), options);
  return re.ok() && RE2::PartialMatch(text, re);
}

TEST(EveryMatchIsNonEmptyTest, SureOnlyWhereEveryMatchTakesACharacter) {
  struct Case {
    const char* Expression;
    bool Sure;
  };
  const std::vector<Case> cases = {
      {"MEIER", true},
      {"MEIER.*@XY", true},
      {"@XY$", true},
      {"^GAST[0-9]", true},
      {"[0-9][0-9]*DM$", true},
      {"A+", true},
      {"A+?", true},
      {"[]A]", true},   // "]" first is a member
      {"[^]A]", true},  // also after "^"
      {".", true},
      {"", false},
      {"X*", false},
      {"A?B*", false},
      {"A??", false},
      {"^$", false},
      {"^", false},
      {"[AB]*", false},
      {"A|B", false},          // alternatives: left to the module
      {"(A)", false},          // groups
      {"\\D", false},          // escapes
      {"A{2}", false},         // counted repetitions
      {"[[:alpha:]]", false},  // classes of classes
      {"[A", false},           // a class without its end
      {"*A", false},           // nothing to repeat
      {"A**", false},
      {"^*A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EveryMatchIsNonEmpty(c.Expression), c.Sure) << c.Expression;
  }
}

// Where the answer is sure, every text in which the expression occurs at
// all is one in which MatchPattern finds a match of at least one
// character: random expressions over the operators the reading knows,
// against every short text of a small alphabet.
TEST(EveryMatchIsNonEmptyTest, SureAnswersHoldForTheModule) {
  const std::string operators = "AB.*+?^$[]-";
  const std::string alphabet = "AB.\n";
  std::vector<std::string> texts = {""};
  for (size_t begin = 0, length = 1; length <= 3; ++length) {
    const size_t end = texts.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) texts.push_back(texts[i] + c);
    }
    begin = end;
  }
  std::mt19937 random(20261224);
  int sure = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string expression;
    for (size_t n = random() % 7; n > 0; --n) expression += operators[random() % operators.size()];
    if (!EveryMatchIsNonEmpty(expression)) continue;
    ++sure;
    const CompiledPattern compiled(expression);
    testing::ConsoleCapture console;
    for (const std::string& text : texts) {
      EXPECT_TRUE(compiled.Match(text) > 0 || !Occurs(expression, text))
          << "expression '" << expression << "' text '" << text << "'";
    }
    console.Take();
  }
  EXPECT_GT(sure, 100);
}

}  // namespace
}  // namespace wortsieb
