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

#include "exchange/message_block.h"
#include "support/scratch_dir.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;

class ExchangeFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }
  std::string WriteFile(const std::string& bytes, const std::string& name = "in.txt") const {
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
  // Reads every line and writes it back with its own line end.
  std::string CopyThrough(const std::string& bytes) const {
    ExchangeFile in;
    EXPECT_TRUE(in.Open(WriteFile(bytes)));
    ExchangeWriter out;
    EXPECT_TRUE(out.Create(Path("out.txt")));
    ExchangeLine line;
    while (in.ReadLine(line)) out.WriteLine(line);
    EXPECT_TRUE(out.Close());
    return ReadFile("out.txt");
  }

  testing::ScratchDir scratch_{"ws_exchange"};
};

TEST_F(ExchangeFileTest, LineEndsAreReportedAndNeverPartOfTheText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> texts;
    std::vector<LineEnd> ends;
  };
  using E = LineEnd;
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
      {"nul and eof bytes", std::string("a\0b\x1a\r\n\x1a", 7),
       {std::string("a\0b\x1a", 4), "\x1a"}, {E::kCrLf, E::kNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = ReadAll(c.bytes);
    ASSERT_EQ(lines.size(), c.texts.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.texts[i]) << "line " << i;
      EXPECT_EQ(lines[i].end, c.ends[i]) << "line " << i;
    }
    EXPECT_EQ(CopyThrough(c.bytes), c.bytes);
  }
}

TEST_F(ExchangeFileTest, CrLfSplitAcrossTheBufferBoundaryIsOneLineEnd) {
  for (size_t first : {kExchangeBufferSize - 1, kExchangeBufferSize, kExchangeBufferSize - 2}) {
    SCOPED_TRACE(first);
    const std::string bytes = std::string(first, 'x') + "\r\nnext\r";
    const auto lines = ReadAll(bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), first);
    EXPECT_EQ(lines[0].end, LineEnd::kCrLf);
    EXPECT_EQ(lines[1].text, "next");
    EXPECT_EQ(lines[1].end, LineEnd::kCr);
  }
}

TEST_F(ExchangeFileTest, LongLinesAreReadWholeAndCopiedByteForByte) {
  const std::string long_line(3 * 1024 * 1024 + 17, 'L');
  const std::string bytes = "#P\r\n:" + long_line + "\r\n#\r\n";
  const auto lines = ReadAll(bytes);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text.size(), long_line.size() + 1);
  EXPECT_EQ(CopyThrough(bytes), bytes);
}

TEST_F(ExchangeFileTest, RandomBytesSurviveACopy) {
  std::mt19937 random(4711);
  for (int round = 0; round < 20; ++round) {
    std::string bytes(random() % 60000, '\0');
    // Mostly line ends, NUL and 26, so that every combination shows up.
    const char alphabet[] = {'\r', '\n', '\0', 26, '#', 'P', ':', 'V', 'x', '\xff'};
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
  writer.WriteLine("x");
  EXPECT_FALSE(writer.Close());
}

// The reading pattern of the callers: a message is collected from its block
// line on; the line that ends it is looked at again.
std::vector<std::vector<std::string>> Messages(ExchangeFile& file,
                                               std::vector<std::string>* others) {
  std::vector<std::vector<std::string>> messages;
  ExchangeLine line;
  while (file.ReadLine(line)) {
    if (IsPersonalMessage(line.text) || IsGroupMessage(line.text)) {
      MessageBlock block;
      file.CollectMessage(std::move(line), block);
      messages.emplace_back(block.Lines().begin(), block.Lines().end());
    } else if (others != nullptr) {
      others->push_back(line.text);
    }
  }
  return messages;
}

TEST_F(ExchangeFileTest, CollectionPattern) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::vector<std::string>> messages;
    std::vector<std::string> others;
  };
  const std::vector<Case> cases = {
      {"messages follow one another directly",
       "#CMD\r\n:UHANS\r\n#P\r\n#P2\r\nVA\r\n:t\r\n#A1\r\nGG\r\n#\r\n",
       {{"#P"}, {"#P2", "VA", ":t"}, {"#A1", "GG"}},
       {"#CMD", ":UHANS", "#"}},
      {"last message ends at the end of the file", "#Pabc\r\nVX\r\n:text",
       {{"#Pabc", "VX", ":text"}}, {}},
      {"empty line inside a message", "#P\r\n\r\n:x\r\n#\r\n", {{"#P", "", ":x"}}, {"#"}},
      {"lower case and blank do not open", "#p\r\n# P\r\n#O-123456\r\n", {},
       {"#p", "# P", "#O-123456"}},
      {"block line alone ends a message", "#P\r\nVA\r\n#\r\nVB\r\n", {{"#P", "VA"}},
       {"#", "VB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeFile file;
    ASSERT_TRUE(file.Open(WriteFile(c.bytes)));
    std::vector<std::string> others;
    EXPECT_EQ(Messages(file, &others), c.messages);
    EXPECT_EQ(others, c.others);
  }
}

TEST_F(ExchangeFileTest, CollectedMessageIsCopiedByteForByte) {
  const std::string bytes = "#P\nVA\r:a\r\n\n:b#\r\n#A\r\nGX";
  ExchangeFile in;
  ASSERT_TRUE(in.Open(WriteFile(bytes)));
  ExchangeWriter out;
  ASSERT_TRUE(out.Create(Path("out.txt")));
  ExchangeLine line;
  while (in.ReadLine(line)) {
    if (IsBlockLine(line.text)) {
      MessageBlock block;
      in.CollectMessage(std::move(line), block);
      out.WriteBlock(block);
    } else {
      out.WriteLine(line);
    }
  }
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(ReadFile("out.txt"), bytes);
}

TEST(MessageBlockTest, HeaderLookup) {
  MessageBlock block;
  block.Add("#P");
  block.Add("vlower case is not a sender");
  block.Add("VHans Wurst @ QX");
  block.Add("WFirst subject");
  block.Add("WSecond subject");
  block.Add("G");
  block.Add(":Vtext line");
  std::string value;
  EXPECT_TRUE(block.FindHeader('V', value));
  EXPECT_EQ(value, "Hans Wurst @ QX");
  EXPECT_EQ(block.Header('W'), "First subject");
  EXPECT_TRUE(block.FindHeader('G', value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(block.FindHeader('E', value));
  EXPECT_EQ(block.Header('E'), "");
}

TEST(MessageBlockTest, BlockLineKinds) {
  struct Case {
    std::string line;
    bool block, personal, group;
  };
  const std::vector<Case> cases = {
      {"#P", true, true, false},   {"#PX 12", true, true, false}, {"#A", true, false, true},
      {"#p", true, false, false},  {"# P", true, false, false},   {"#", true, false, false},
      {"", false, false, false},   {"P", false, false, false},    {":#P", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsBlockLine(c.line), c.block);
    EXPECT_EQ(IsPersonalMessage(c.line), c.personal);
    EXPECT_EQ(IsGroupMessage(c.line), c.group);
  }
}

TEST(MessageBlockDeathTest, MessageBeyondTheLineLimitStopsWith214) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MessageBlock block;
        for (size_t i = 0; i <= kMaxLineListEntries; ++i) block.Add(":line");
      },
      ::testing::ExitedWithCode(214), "");
}

TEST_F(ExchangeFileTest, WriterEndsLinesWithCrLfAcrossBufferBoundaries) {
  ExchangeWriter out;
  ASSERT_TRUE(out.Create(Path("out.txt")));
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = ":" + std::string(i % 37, 'a' + i % 26);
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
