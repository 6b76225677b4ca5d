/*
 * Checks that a file read line by line loses nothing: each line comes back as its text and the
 * kind of end it had, and the two joined again give the same bytes. The tests write chosen or
 * random bytes to a scratch file, read them through ExchangeFile, and compare the lines or the
 * rebuilt copy with the input. The writer is tested the other way round, by comparing its closed
 * file with the expected bytes. A table of short lines covers the tests for block lines.
 */
#include "exchange/exchange_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "exchange/block_line.h"
#include "exchange/line_end.h"
#include "support/scratch_dir.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;

class ExchangeFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }
  std::string WriteFile(const std::string& bytes, const std::string& name = "in.txt") const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path. Binary mode keeps the line ends as given, and a second call with
    // the same name replaces the file.
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<ExchangeLine> ReadAll(const std::string& bytes) const {
    ExchangeFile file;
    EXPECT_TRUE(file.Open(WriteFile(bytes)));
    std::vector<ExchangeLine> lines;
    ExchangeLine line;
    while (file.ReadLine(line)) lines.push_back(line);
    EXPECT_TRUE(file.AtEnd());
    return lines;
  }
  // Every line read, followed by the line end reported for it.
  std::string CopyThrough(const std::string& bytes) const {
    std::string copy;
    for (const ExchangeLine& line : ReadAll(bytes)) {
      copy += line.Text;
      copy += LineEndBytes(line.End);
    }
    return copy;
  }

  testing::ScratchDir scratch_{"ws_exchange"};
};

TEST_F(ExchangeFileTest, LineEndsAreReportedAndNeverPartOfTheText) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Texts;
    std::vector<LineEnd> Ends;
  };
  using E = LineEnd;
  // The NUL case gives its length, 7, because a plain literal would end at the NUL. In "a\r\r\n"
  // the first CR ends "a" alone and the second pairs with the LF, which leaves an empty line. With
  // 255 x's the CR is at offset 255 and the LF at 256.
  const std::vector<Case> cases = {
      {"empty file", "", {}, {}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}, {E::kCrLf, E::kCrLf}},
      {"lf", "a\nb\n", {"a", "b"}, {E::kLf, E::kLf}},
      {"lone cr", "a\rb\r", {"a", "b"}, {E::kCr, E::kCr}},
      {"no final end", "a\r\nb", {"a", "b"}, {E::kCrLf, E::kNone}},
      {"lf cr is two ends", "a\n\rb", {"a", "", "b"}, {E::kLf, E::kCr, E::kNone}},
      {"cr cr lf", "a\r\r\n", {"a", ""}, {E::kCr, E::kCrLf}},
      {"empty lines", "\r\n\r\n", {"", ""}, {E::kCrLf, E::kCrLf}},
      {"only cr", "\r", {""}, {E::kCr}},
      {"nul and eof bytes",
       std::string("a\0b\x1a\r\n\x1a", 7),
       {std::string("a\0b\x1a", 4), "\x1a"},
       {E::kCrLf, E::kNone}},
      {"cr lf across a search window",
       std::string(255, 'x') + "\r\ny",
       {std::string(255, 'x'), "y"},
       {E::kCrLf, E::kNone}},
      {"long lines of lone crs",
       std::string(300, 'a') + "\r" + std::string(700, 'b') + "\rc\n",
       {std::string(300, 'a'), std::string(700, 'b'), "c"},
       {E::kCr, E::kCr, E::kLf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto lines = ReadAll(c.Bytes);
    // Stops here on a wrong count, as the loop below indexes Texts and Ends by the lines read.
    ASSERT_EQ(lines.size(), c.Texts.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].Text, c.Texts[i]) << "line " << i;
      EXPECT_EQ(lines[i].End, c.Ends[i]) << "line " << i;
    }
    EXPECT_EQ(CopyThrough(c.Bytes), c.Bytes);
  }
}

TEST_F(ExchangeFileTest, CrLfSplitAcrossTheBufferBoundaryIsOneLineEnd) {
  // With one byte less than the buffer size, the CR is the last byte of the first buffer's worth
  // and the LF the first of the next. The other two lengths put the pair wholly after or wholly
  // before that boundary.
  for (size_t first : {kExchangeBufferSize - 1, kExchangeBufferSize, kExchangeBufferSize - 2}) {
    SCOPED_TRACE(first);
    const std::string bytes = std::string(first, 'x') + "\r\nnext\r";
    const auto lines = ReadAll(bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text.size(), first);
    EXPECT_EQ(lines[0].End, LineEnd::kCrLf);
    EXPECT_EQ(lines[1].Text, "next");
    EXPECT_EQ(lines[1].End, LineEnd::kCr);
  }
}

TEST_F(ExchangeFileTest, LongLinesAreReadWholeAndCopiedByteForByte) {
  const std::string long_line(3 * 1024 * 1024 + 17, 'L');
  const std::string bytes = "#P\r\n:" + long_line + "\r\n#\r\n";
  const auto lines = ReadAll(bytes);
  ASSERT_EQ(lines.size(), 3u);
  // One more than long_line, for the colon that begins the line.
  EXPECT_EQ(lines[1].Text.size(), long_line.size() + 1);
  EXPECT_EQ(CopyThrough(bytes), bytes);
}

TEST_F(ExchangeFileTest, RandomBytesSurviveACopy) {
  std::mt19937 random(4711);
  for (int round = 0; round < 20; ++round) {
    std::string bytes(random() % 60000, '\0');
    // Mostly line ends, NUL and 26, so that every combination shows up.
    const char alphabet[] = {'\r', '\n', '\0', 26, '#', 'P', ':', 'V', 'x', '\xff'};
    // The array is made of single characters, so it has no terminator: sizeof is 10 and the NUL is
    // drawn like the others.
    for (char& b : bytes) b = alphabet[random() % sizeof(alphabet)];
    SCOPED_TRACE(round);
    EXPECT_EQ(CopyThrough(bytes), bytes);
  }
}

TEST_F(ExchangeFileTest, MissingFileDoesNotOpen) {
  ExchangeFile file;
  EXPECT_FALSE(file.Open(Path("missing")));
  EXPECT_TRUE(file.AtEnd());
  ExchangeLine line;
  EXPECT_FALSE(file.ReadLine(line));
  ExchangeWriter writer;
  EXPECT_FALSE(writer.Create(Path("no/such/dir/out")));
  // A line written after a failed Create must do no harm, and Close still has to report the
  // failure.
  writer.WriteLine("x");
  EXPECT_FALSE(writer.Close());
}

TEST(BlockLineTest, Kinds) {
  struct Case {
    std::string Line;
    bool Block, Personal, Group;
  };
  const std::vector<Case> cases = {
      {"#P", true, true, false},  {"#PX 12", true, true, false}, {"#A", true, false, true},
      {"#p", true, false, false}, {"# P", true, false, false},   {"#", true, false, false},
      {"", false, false, false},  {"P", false, false, false},    {":#P", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(IsBlockLine(c.Line), c.Block);
    EXPECT_EQ(IsPersonalMessage(c.Line), c.Personal);
    EXPECT_EQ(IsGroupMessage(c.Line), c.Group);
  }
}

TEST_F(ExchangeFileTest, WriterEndsLinesWithCrLfAcrossBufferBoundaries) {
  ExchangeWriter out;
  ASSERT_TRUE(out.Create(Path("out.txt")));
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 1 to 37 and start again, so line ends fall at shifting offsets over roughly
    // 105,000 bytes.
    const std::string text = ":" + std::string(i % 37, static_cast<char>('a' + i % 26));
    out.WriteLine(text);
    expected += text + "\r\n";
  }
  out.WriteLine("#");
  expected += "#\r\n";
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(ReadFile("out.txt"), expected);
}

}  // namespace
}  // namespace wortsieb
