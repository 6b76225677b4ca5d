/*
 * Checks the text helpers on code page 437 bytes: trimming, upper case, number parsing and
 * padding, BCD and cutting. Most tests walk a table of inputs with their expected results.
 * UpperCaseWithoutBlanks is held against UpperCase and RemoveBlanks applied one after the other,
 * both on fixed cases and on random text. Its output buffer is kept from call to call, so
 * leftovers of an earlier text would show.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/cp437.h"

namespace wortsieb {
namespace {

struct TrimCase {
  std::string In, TrimLeft, TrimRight, Trim, NoBlanks;
};

TEST(TextTest, TrimmingAndBlankRemoval) {
  // The space is the one blank here; tab, CR, LF and NUL stay and also stop the trimming. Texts
  // with a NUL are given their length, since a string built from a bare literal would end at the
  // first NUL.
  const std::vector<TrimCase> cases = {
      {"", "", "", "", ""},
      {"   ", "", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b", "ab"},
      {"\ta b\t", "\ta b\t", "\ta b\t", "\ta b\t", "\tab\t"},  // tab is no blank
      {" \r\n ", "\r\n ", " \r\n", "\r\n", "\r\n"},
      {"abc", "abc", "abc", "abc", "abc"},
      {std::string("\0 x\0 ", 5), std::string("\0 x\0 ", 5), std::string("\0 x\0", 4),
       std::string("\0 x\0", 4), std::string("\0x\0", 3)},
      // Runs of blanks that end on, before and past eight-byte steps.
      {std::string(16, ' '), "", "", "", ""},
      {"x" + std::string(16, ' '), "x" + std::string(16, ' '), "x", "x", "x"},
      {"  ab" + std::string(9, ' '), "ab" + std::string(9, ' '), "  ab", "ab", "ab"},
      {"a b c d e f g h " + std::string(7, ' '), "a b c d e f g h " + std::string(7, ' '),
       "a b c d e f g h", "a b c d e f g h", "abcdefgh"},
  };
  // Starts filled because the first case is empty: the call must clear the buffer even when it has
  // nothing to write.
  std::string cleaned = "left from a longer text before";
  for (const auto& c : cases) {
    SCOPED_TRACE("input '" + c.In + "'");
    EXPECT_EQ(TrimLeft(c.In), c.TrimLeft);
    EXPECT_EQ(TrimRight(c.In), c.TrimRight);
    EXPECT_EQ(Trim(c.In), c.Trim);
    EXPECT_EQ(TrimmedView(c.In), c.Trim);
    EXPECT_EQ(RemoveBlanks(c.In), c.NoBlanks);
    // The buffer is reused: a shorter text leaves nothing of the one before.
    EXPECT_EQ(UpperCaseWithoutBlanks(c.In, cleaned), UpperCase(c.NoBlanks));
    // The result is both returned and left in the buffer, and the two must agree.
    EXPECT_EQ(cleaned, UpperCase(c.NoBlanks));
  }
}

TEST(TextTest, UpperCaseMapsAsciiAndLowerUmlautsOnly) {
  EXPECT_EQ(UpperCase(""), "");
  EXPECT_EQ(UpperCase(Cp437("größe")), Cp437("GRÖßE"));
  EXPECT_EQ(UpperCase(Cp437("äöü")), Cp437("ÄÖÜ"));
  EXPECT_EQ(UpperCase(Cp437("é")), Cp437("é"));
  EXPECT_EQ(UpperCase("Hans Wurst @ qx"), "HANS WURST @ QX");
  // Every byte: only a-z and 132/148/129 change, and the length stays.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string up = UpperCase(all);
  ASSERT_EQ(up.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    int expected = b;
    if (b >= 'a' && b <= 'z') expected = b - 32;
    // The umlauts need their own lines, as they share no distance: ä goes up by 10, ö by 5 and ü
    // by 25. The ß (225) has no capital here and stays.
    if (b == 132) expected = 142;
    if (b == 148) expected = 153;
    if (b == 129) expected = 154;
    EXPECT_EQ(static_cast<unsigned char>(up[b]), expected) << "byte " << b;
  }
  std::string cleaned;
  // Of the 256 bytes just the space goes, so 255 remain.
  EXPECT_EQ(UpperCaseWithoutBlanks(all, cleaned), UpperCase(RemoveBlanks(all)));
}

// Eight bytes go at a time where they are ASCII: texts of bytes next to the
// edges of a-z, blanks, umlauts and other high bytes, at every length and
// place within a word, into a buffer kept from text to text.
TEST(TextTest, UpperCaseWithoutBlanksMatchesTheByteWiseForm) {
  // The fixed seed makes a failing round come back the same on the next run.
  std::mt19937 random(20270104);
  // Some high bytes are ASCII ones with the top bit set: 0xE1 is 'a', 0xFA is 'z', 0xE0 is '`' and
  // 0xA0 is the space. Code that looked at the low seven bits alone would change or drop them.
  const unsigned char kOften[] = {' ', '`',  'a',  'm',  'z',  '{',  '@', 'A',
                                  'Z', '[',  0x00, 0x7F, 0x80, 129,  132, 148,
                                  142, 0xE1, 0xFF, 0x9F, 0xA0, 0xE0, 0xFA};
  std::string cleaned;
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = static_cast<char>(kOften[random() % sizeof(kOften)]);
    // Shifts the start so that the piece begins at differing places within a word; a start equal
    // to the size gives an empty piece.
    const size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    const std::string_view piece = std::string_view(text).substr(from);
    const std::string expected = UpperCase(RemoveBlanks(piece));
    ASSERT_EQ(UpperCaseWithoutBlanks(piece, cleaned), expected) << "round " << round;
    ASSERT_EQ(cleaned, expected) << "round " << round;
  }
}

// Index counts from 1 and Count bounds the characters read from there. ErrorPos is 0 on success,
// else the position within that piece where reading stopped, which may be one past its end.
struct NumberCase {
  std::string Text;
  uint8_t Index, Count;
  int32_t Value;
  int16_t ErrorPos;  // -1: any non-zero position
};

TEST(TextTest, NumberFromText) {
  // "76abc" with count 3 is read as "76a" and fails at position 3, while "1000" is read as "100"
  // and gives 100. Leading blanks are skipped, but the trailing one in "42 " is an error at 3. Hex
  // digits fill all 32 bits, so $FFFFFFFF is -1, and a ninth digit fails at position 10.
  const std::vector<NumberCase> cases = {
      {"  42", 1, 255, 42, 0},
      {"42 ", 1, 255, 0, 3},
      {"", 1, 255, 0, 1},
      {"   ", 1, 255, 0, 4},
      {"-", 1, 255, 0, 2},
      {"+7", 1, 255, 7, 0},
      {"-15", 1, 255, -15, 0},
      {"$1F", 1, 255, 31, 0},
      {"$1f", 1, 255, 31, 0},
      {"$", 1, 255, 0, 2},
      {"$FFFFFFFF", 1, 255, -1, 0},
      {"$100000000", 1, 255, 0, 10},
      {"$1G", 1, 255, 0, 3},
      {"2147483647", 1, 255, 2147483647, 0},
      {"2147483648", 1, 255, 0, -1},
      {"-2147483648", 1, 255, INT32_MIN, 0},
      {"-2147483649", 1, 255, 0, -1},
      {"99999999999999999999", 1, 255, 0, -1},
      {"abc12", 4, 2, 12, 0},
      {"abc12", 0, 255, 0, 1},  // index 0 counts as 1
      {"12", 5, 255, 0, 1},     // beyond the end: empty piece
      // The UL rule of the command line: at most three characters.
      {"76abc", 1, 3, 0, 3},
      {"0076", 1, 3, 7, 0},
      {"1000", 1, 3, 100, 0},
      {"76", 1, 3, 76, 0},
      {"4x2", 1, 255, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text '" + c.Text + "' index " + std::to_string(c.Index) + " count " +
                 std::to_string(c.Count));
    // No case expects this value, so a call that succeeds must store the 0 itself.
    int16_t pos = 12345;
    EXPECT_EQ(NumberFromText(c.Text, c.Index, c.Count, pos), c.Value);
    if (c.ErrorPos < 0) {
      EXPECT_NE(pos, 0);
    } else {
      EXPECT_EQ(pos, c.ErrorPos);
    }
  }
}

struct PaddedCase {
  int32_t Value;
  uint8_t Width;
  std::string ZeroPadded, BlankPadded;
};

TEST(TextTest, NumberTexts) {
  // Width is a minimum: 123 at width 2 keeps its three digits. Zeros go in front of the sign as
  // blanks do, so -5 at width 3 becomes "0-5".
  const std::vector<PaddedCase> cases = {
      {7, 2, "07", " 7"},
      {123, 2, "123", "123"},
      {0, 0, "0", "0"},
      {5, 3, "005", "  5"},
      {-5, 3, "0-5", " -5"},
      {5, 20, "0000000000000005", "               5"},  // width at most 16
      {INT32_MIN, 4, "-2147483648", "-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " width " + std::to_string(c.Width));
    EXPECT_EQ(ZeroPaddedNumber(c.Value, c.Width), c.ZeroPadded);
    EXPECT_EQ(NumberText(c.Value, c.Width), c.BlankPadded);
  }
}

TEST(TextTest, BcdToByte) {
  EXPECT_EQ(BcdToByte(0x59), 59);
  // The digits are not checked: the value is high half times 10 plus low half, here 10 + 10 = 20.
  // The largest, 0xFF, gives 150 + 15 = 165 and still fits a byte.
  EXPECT_EQ(BcdToByte(0x1A), 20);
  EXPECT_EQ(BcdToByte(0x00), 0);
  EXPECT_EQ(BcdToByte(0xFF), 165);
}

TEST(TextTest, CutTextKeepsTheFirstCharacters) {
  EXPECT_EQ(CutText("abcdef", 3), "abc");
  // A text shorter than the limit comes back as it is, without padding.
  EXPECT_EQ(CutText("ab", 3), "ab");
  EXPECT_EQ(CutText("", 0), "");
}

}  // namespace
}  // namespace wortsieb
