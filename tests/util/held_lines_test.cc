#include "util/held_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace wortsieb {
namespace {

using Lines = std::vector<std::string>;

// What the console gets: every line ended by CR LF.
std::string Written(const Lines& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\r\n";
  return all;
}

// The pieces handed out, and what was left in the buffer after them.
struct PutOutResult {
  std::vector<std::string> Pieces;
  std::string Rest;
};

std::vector<std::string>* pieces_seen = nullptr;
void Collect(std::string& out) {
  pieces_seen->push_back(out);
  out.clear();
}

PutOutResult PutOut(HeldLines& held, std::string before, size_t piece) {
  PutOutResult result;
  pieces_seen = &result.Pieces;
  held.PutOut(before, piece, Collect);
  pieces_seen = nullptr;
  result.Rest = before;
  return result;
}

std::string Joined(const PutOutResult& result) {
  std::string all;
  for (const std::string& piece : result.Pieces) all += piece;
  return all + result.Rest;
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int b : bytes) text.push_back(static_cast<char>(b));
  return text;
}

struct HeldCase {
  std::string Name;
  Lines Written;
};

// Lines that the packing must give back byte for byte, whatever they hold.
std::vector<HeldCase> HeldCases() {
  const std::string key = "Speichere: ANNA ALT" + std::string(22, ' ') + "SPORT";
  return {
      {"no lines", {}},
      {"empty lines", {"", "", "x", ""}},
      {"look-alike lines", {key + "MEIER", key + "MEIER", key + "MEI", key + "MEIERHOF", key}},
      {"runs of blanks of every length that matters",
       {" ", "  ", "a   b", std::string(254, ' '), std::string(255, ' '), std::string(256, ' '),
        std::string(257, ' '), std::string(258, ' ') + "x", "x" + std::string(600, ' ') + "y",
        std::string(510, ' '), std::string(512, ' ')}},
      {"mark bytes, line ends and every other byte inside a line",
       {Bytes({0}), Bytes({0, 1}), Bytes({0, 0, 0, 32, 32, 32, 0}), Bytes({1, 2, 3, 255}), "a\r\nb",
        "\r", "\n", Bytes({32, 32, 32, 1}), Bytes({0, 3}), Bytes({255, 0, 255})}},
      {"a shared start longer than a count holds",
       {std::string(300, 'a') + "1", std::string(300, 'a') + "2", std::string(256, 'a'),
        std::string(255, 'a'), std::string(255, 'a') + "b"}},
      {"a line that shares its whole self with a longer one before",
       {"abcdefgh ijkl", "abcdefgh", "abcdefgh ijklmnop", "abc"}},
  };
}

TEST(HeldLinesTest, PutsOutEveryLineAsItWasWritten) {
  for (const HeldCase& c : HeldCases()) {
    SCOPED_TRACE(c.Name);
    for (const size_t piece : {size_t{1}, size_t{37}, size_t{1} << 20}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      HeldLines held;
      for (const std::string& line : c.Written) held.AppendLine(line);
      const PutOutResult result = PutOut(held, "before|", piece);
      EXPECT_EQ(Joined(result), "before|" + Written(c.Written));
      // A piece goes out only at the end of a line.
      for (const std::string& out : result.Pieces) {
        EXPECT_GE(out.size(), piece);
        EXPECT_TRUE(out.ends_with("\r\n"));
      }
      EXPECT_TRUE(held.Empty());
      EXPECT_EQ(held.Bytes(), 0U);
    }
  }
}

// Lines of random bytes from a few that matter, each often the one before
// with a changed end: a fixed seed, and the lines held over several
// stretches, with drops and partial lines between them.
TEST(HeldLinesTest, RandomLinesComeBackOverManyStretches) {
  std::mt19937 random(13);
  const std::string alphabet = Bytes({' ', ' ', ' ', 0, 1, 2, 'A', 'B', '\r', '\n', 255});
  HeldLines held;
  std::string previous;
  for (int stretch = 0; stretch < 40; ++stretch) {
    SCOPED_TRACE("stretch " + std::to_string(stretch));
    std::string expected;
    const int lines = static_cast<int>(random() % 200);
    for (int i = 0; i < lines; ++i) {
      std::string line = previous.substr(0, random() % (previous.size() + 1));
      const size_t more = random() % 4 == 0 ? random() % 700 : random() % 40;
      for (size_t k = 0; k < more; ++k) line.push_back(alphabet[random() % alphabet.size()]);
      if (random() % 5 == 0) {
        // Written in two parts, as a line begun without its end.
        const size_t cut = random() % (line.size() + 1);
        held.Append(std::string_view(line).substr(0, cut));
        held.AppendLine(std::string_view(line).substr(cut));
      } else {
        held.AppendLine(line);
      }
      expected += line + "\r\n";
      previous = line;
    }
    if (random() % 4 == 0) {
      held.Clear();
      expected.clear();
    }
    if (random() % 3 == 0) {
      held.Append("open");
      expected += "open";
    }
    const PutOutResult result = PutOut(held, "", 1 + random() % 5000);
    EXPECT_EQ(Joined(result), expected);
  }
}

// What a bound on the held room admits: lines that tell of one rule after
// another take a small part of their bytes.
TEST(HeldLinesTest, LinesThatTellOfRulesTakeLittleRoom) {
  HeldLines held;
  Lines lines;
  for (int i = 0; i < 1000; ++i) {
    lines.push_back("Speichere: ANNA ALT" + std::string(22, ' ') + "SPORT" + std::string(25, ' ') +
                    "MEIER" + std::to_string(i) + std::string(40, ' ') + "X");
    held.AppendLine(lines.back());
  }
  EXPECT_LT(held.Bytes() * 4, Written(lines).size());
  EXPECT_EQ(Joined(PutOut(held, "", 4096)), Written(lines));
}

TEST(HeldLinesTest, ClearDropsTheHeldLinesAndThePartialOne) {
  HeldLines held;
  held.AppendLine("gone");
  held.Append("half");
  held.Clear();
  EXPECT_TRUE(held.Empty());
  held.AppendLine("gone too");  // shares nothing with a line that was dropped
  EXPECT_EQ(Joined(PutOut(held, "", 100)), "gone too\r\n");
}

}  // namespace
}  // namespace wortsieb
