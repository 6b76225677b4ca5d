#include "filter/required_piece.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace wortsieb {
namespace {

struct PieceCase {
  const char* Expression;
  const char* Piece;  // "" where nothing is known
};

TEST(RequiredPieceTest, LongestRunTakenOnceByEveryMatch) {
  const std::vector<PieceCase> cases = {
      {"^GAST[0-9]", "GAST"},
      {"[0-9][0-9]*DM$", "DM"},
      {"MEIER", "MEIER"},
      {"AB*C", "A"},         // B may be missing; of runs as long, the first
      {"XAB*CDE", "CDE"},    // the run before the repeat ends at it
      {"AB+C", "AB"},        // at least one B follows A; more may come before C
      {"A?B?", ""},          // every character may be missing
      {"A.B", "A"},          // "." breaks the run
      {"[AB]XY[CD]", "XY"},  // so does a class
      {"[]A]BC", "BC"},      // "]" first in a class is a member
      {"A*?BC", "BC"},       // a lazy repeat keeps A optional
      {"AB+?C", "A"},        // a lazy "+" is left out
      {"A$B", "A"},
      {"", ""},
      {".*", ""},
      {"\\.COM", ""},  // escapes are left to the module
      {"(AB)C", ""},
      {"A|B", ""},
      {"A{2}", ""},
      {"*A", ""},            // a repeat without its operand
      {"[[:alpha:]]X", ""},  // a named class is left alone
      {"[AB", ""},           // a class that never ends
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.Expression);
    EXPECT_EQ(RequiredPiece(c.Expression), c.Piece);
  }
}

// What the piece promises, checked against the regular-expression module
// itself: wherever it finds a match, the piece occurs in the text.
TEST(RequiredPieceTest, EveryMatchOfTheModuleHoldsThePiece) {
  const std::vector<std::string> expressions = {
      "^GAST[0-9]", "[0-9][0-9]*DM$", "AB+C", "XAB*CDE", "A*?BC", "Q+R+S", "[]A]BC", "^RE:RE:"};
  const std::vector<std::string> texts = {
      "GAST1", "GAST",  "12DM", "1DMX", "ABBBC",   "AC",   "XACDE",   "XABBCDE", "BC",     "AABC",
      "QQRS",  "QRRRS", "]BC",  "ABC",  "RE:RE:X", "RE:X", "ZZGAST9", "9DM",     "QRSQRS", "ABCC"};
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  for (const std::string& expression : expressions) {
    const std::string piece = RequiredPiece(expression);
    ASSERT_FALSE(piece.empty()) << expression;
    const RE2 re(expression, options);
    ASSERT_TRUE(re.ok()) << expression;
    for (const std::string& text : texts) {
      if (RE2::PartialMatch(text, re)) {
        EXPECT_NE(text.find(piece), std::string::npos) << expression << " in " << text;
      }
    }
  }
}

}  // namespace
}  // namespace wortsieb
