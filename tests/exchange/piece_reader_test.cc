// The piece reader against the line reader: the same messages, lines and
// line ends, whatever the bytes and wherever the buffer ends fall; written
// back one after the other, the pieces are the file.
#include "exchange/piece_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "exchange/block_line.h"
#include "exchange/exchange_file.h"
#include "exchange/line_walk.h"
#include "support/scratch_dir.h"
#include "util/gather_writer.h"
#include "util/line_list.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;

// A message or a line outside messages, as a list of lines with their ends.
struct Part {
  bool message = false;
  std::vector<std::string> texts;
  std::vector<LineEnd> ends;
  bool operator==(const Part&) const = default;
};

LineEnd EndOf(std::string_view text, std::string_view line) {
  const std::string_view end = line.substr(text.size());
  if (end == "\r\n") return LineEnd::kCrLf;
  if (end == "\n") return LineEnd::kLf;
  if (end == "\r") return LineEnd::kCr;
  return LineEnd::kNone;
}

class PieceReaderTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }
  std::string WriteFile(const std::string& bytes) const {
    std::ofstream(Path("in.txt"), std::ios::binary) << bytes;
    return Path("in.txt");
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // What the line reader makes of the file: a message is its opening block
  // line and every line up to the next block line.
  std::vector<Part> ByLines(const std::string& name) const {
    ExchangeFile file;
    EXPECT_TRUE(file.Open(name));
    std::vector<Part> parts;
    ExchangeLine line;
    bool have = file.ReadLine(line);
    while (have) {
      Part part;
      part.message = OpensMessage(line.text);
      do {
        part.texts.push_back(line.text);
        part.ends.push_back(line.end);
        have = file.ReadLine(line);
      } while (part.message && have && !IsBlockLine(line.text));
      parts.push_back(part);
    }
    return parts;
  }

  // The lines of a long piece as LineWalk reports them chunk by chunk.
  struct WalkedLines {
    void Begin(char first) {
      texts.emplace_back();
      ends.push_back(LineEnd::kNone);
      EXPECT_TRUE(!open);
      open = true;
      first_bytes.push_back(first);
    }
    void Bytes(std::string_view bytes) {
      ASSERT_TRUE(open);
      line += bytes;
    }
    void Tail(std::string_view bytes) {
      ASSERT_FALSE(open);
      ASSERT_EQ(bytes, "\n");
      ASSERT_EQ(ends.back(), LineEnd::kCr);
      ends.back() = LineEnd::kCrLf;
    }
    void End() {
      ASSERT_TRUE(open);
      open = false;
      const size_t text = line.find_first_of("\r\n");
      ASSERT_NE(text, std::string::npos);
      texts.back() = line.substr(0, text);
      ends.back() = EndOf(texts.back(), line);
      line.clear();
    }
    void Finish() {
      if (!open) return;
      texts.back() = line;
      open = false;
    }
    std::vector<std::string> texts;
    std::vector<LineEnd> ends;
    std::string line, first_bytes;
    bool open = false;
  };

  // The pieces, and through the gather writer the file they make up again.
  // With most_held, pieces longer than that come in chunks (and are read a
  // second time, to the same bytes).
  std::vector<Part> ByPieces(const std::string& name, size_t buffer_size, std::string& copy,
                             size_t most_held = ExchangePieceReader::kDefaultMostHeld) {
    ExchangePieceReader reader(buffer_size, most_held);
    EXPECT_TRUE(reader.Open(name));
    GatherWriter out;
    EXPECT_TRUE(out.Create(Path("out.txt")));
    std::vector<Part> parts;
    ExchangePiece piece;
    for (;;) {
      const PieceResult got = reader.Next(piece);
      if (got == PieceResult::kEnd) break;
      if (got == PieceResult::kRefill) {
        out.Flush();
        reader.Refill();
        continue;
      }
      if (got == PieceResult::kLong) {
        out.Flush();
        std::string first, again;
        WalkedLines walked;
        LineWalk walk;
        for (std::string_view chunk; reader.NextChunk(chunk);) {
          EXPECT_LE(chunk.size(), std::max(buffer_size, most_held));
          first += chunk;
          walk.Feed(chunk, walked);
          out.Write(chunk);
          out.Flush();
        }
        walked.Finish();
        ++long_pieces_;
        EXPECT_EQ(walk.InLine(), !walked.ends.empty() && walked.ends.back() == LineEnd::kNone);
        EXPECT_TRUE(reader.RewindLong());
        for (std::string_view chunk; reader.NextChunk(chunk);) again += chunk;
        EXPECT_EQ(again, first);
        EXPECT_GT(first.size(), most_held / 2);
        Part part;
        part.message = piece.message;
        part.texts = walked.texts;
        part.ends = walked.ends;
        EXPECT_EQ(walked.first_bytes.size(), part.texts.size());
        if (piece.message) EXPECT_EQ(piece.personal, part.texts[0][1] == 'P');
        EXPECT_TRUE(piece.message || part.texts.size() == 1);
        parts.push_back(part);
        continue;
      }
      out.Write(piece.bytes);
      Part part;
      part.message = piece.message;
      size_t pos = 0;
      std::string_view text, line;
      while (NextLineOf(piece.bytes, pos, text, line)) {
        part.texts.emplace_back(text);
        part.ends.push_back(EndOf(text, line));
      }
      EXPECT_EQ(piece.unended, part.ends.back() == LineEnd::kNone);
      if (piece.message) {
        EXPECT_EQ(piece.personal, part.texts[0][1] == 'P');
      }
      EXPECT_TRUE(piece.message || part.texts.size() == 1);
      parts.push_back(part);
    }
    EXPECT_FALSE(reader.ReadFailed());
    EXPECT_TRUE(out.Close());
    copy = ReadFile("out.txt");
    return parts;
  }

  size_t long_pieces_ = 0;
  testing::ScratchDir scratch_{"ws_pieces"};
};

TEST_F(PieceReaderTest, SameMessagesAndLinesAsTheLineReader) {
  const std::vector<std::string> fixed = {
      "",
      "#",
      "#P",
      "#CMD\r\n:UHANS\r\n#P\r\n#P2\r\nVA\r\n:t\r\n#A1\r\nGG\r\n#\r\n",
      "#Pabc\r\nVX\r\n:text",
      "#P\nVA\r:a\r\n\n:b#\r\n#A\r\nGX",
      "#P\r#A\r\r\n#\r",
      "#p\r\n# P\r\n#O-123456\r\n",
  };
  const std::string alphabet = std::string("#PAVWG:x \r\n\r\n\x00\xff", 15);
  std::mt19937 random(11);
  std::vector<std::string> inputs = fixed;
  for (int round = 0; round < 150; ++round) {
    std::string bytes;
    const size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    if (round % 5 == 0) bytes += "#P" + std::string(100 + random() % 200, 'x');
    inputs.push_back(bytes);
  }
  for (size_t n = 0; n < inputs.size(); ++n) {
    const std::string name = WriteFile(inputs[n]);
    const std::vector<Part> expected = ByLines(name);
    for (size_t buffer_size : {16, 17, 31, 64, 4096}) {
      SCOPED_TRACE("input " + std::to_string(n) + ", buffer " + std::to_string(buffer_size));
      std::string copy;
      EXPECT_EQ(ByPieces(name, buffer_size, copy), expected);
      EXPECT_EQ(copy, inputs[n]);
    }
    // Pieces longer than the reader may hold come in chunks.
    for (auto [buffer_size, most_held] : {std::pair<size_t, size_t>{16, 16}, {17, 40}}) {
      SCOPED_TRACE("input " + std::to_string(n) + ", buffer " + std::to_string(buffer_size) +
                   ", held at most " + std::to_string(most_held));
      std::string copy;
      EXPECT_EQ(ByPieces(name, buffer_size, copy, most_held), expected);
      EXPECT_EQ(copy, inputs[n]);
    }
  }
  EXPECT_GT(long_pieces_, 100u);  // the chunked path was taken
}

TEST_F(PieceReaderTest, MessagesRunToTheNextBlockLine) {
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
    std::string copy;
    std::vector<std::vector<std::string>> messages;
    std::vector<std::string> others;
    for (const Part& part : ByPieces(WriteFile(c.bytes), 4096, copy)) {
      if (part.message) {
        messages.push_back(part.texts);
      } else {
        others.push_back(part.texts[0]);
      }
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(others, c.others);
  }
}

// The limit of every list of lines holds for a message held as one piece,
// also when the message has to grow the buffer.
TEST_F(PieceReaderTest, MessageOfTooManyLinesStops) {
  struct Case {
    size_t lines;
    const char* tail;  // after the message's last line
    bool stops;
  };
  const std::vector<Case> cases = {
      {kMaxLineListEntries, "\r\n#\r\n", false},
      {kMaxLineListEntries, "", false},  // the file ends without a line end
      {kMaxLineListEntries + 1, "\r\n#\r\n", true},
      {kMaxLineListEntries + 1, "\r", true},
      {kMaxLineListEntries + 1, "", true},
  };
  for (const Case& c : cases) {
    for (size_t buffer_size : {size_t{4096}, ExchangePieceReader::kDefaultBufferSize}) {
      SCOPED_TRACE(std::to_string(c.lines) + " lines, buffer " + std::to_string(buffer_size));
      std::string bytes = "#P1";
      for (size_t i = 1; i < c.lines; ++i) bytes += "\r\n:";
      bytes += c.tail;
      const std::string name = WriteFile(bytes);
      auto read_all = [&] {
        ExchangePieceReader reader(buffer_size);
        if (!reader.Open(name)) std::_Exit(2);
        ExchangePiece piece;
        size_t messages = 0;
        for (PieceResult got; (got = reader.Next(piece)) != PieceResult::kEnd;) {
          if (got == PieceResult::kRefill) reader.Refill();
          if (got == PieceResult::kPiece && piece.message) ++messages;
        }
        std::_Exit(messages == 1 ? 0 : 3);
      };
      EXPECT_EXIT(read_all(), ::testing::ExitedWithCode(c.stops ? kLineListOverflowExitCode : 0),
                  "");
    }
  }
}

}  // namespace
}  // namespace wortsieb
