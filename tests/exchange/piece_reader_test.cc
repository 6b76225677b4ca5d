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
  bool Message = false;
  std::vector<std::string> Texts;
  std::vector<LineEnd> Ends;
  // Takes the line ends into account as well as the texts, so two parts that differ just in CR
  // against CR LF are unequal.
  bool operator==(const Part&) const = default;
};

// Expects line to begin with text and looks at what is left behind it: for text "VA" and line
// "VA\r\n" the rest is "\r\n", which gives kCrLf. An empty rest gives kNone.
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
  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before the path is returned. A second call in the same test overwrites the first file.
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
    // Reads one line ahead. The block line that ends a message is already in line when the inner
    // loop stops, and the outer loop opens the next part with it.
    bool have = file.ReadLine(line);
    while (have) {
      Part part;
      part.Message = OpensMessage(line.Text);
      // The body runs once before the condition is tested, so a line outside messages becomes a
      // part of its own while the following line is already fetched. A message goes on until a
      // block line or the end of the file.
      do {
        part.Texts.push_back(line.Text);
        part.Ends.push_back(line.End);
        have = file.ReadLine(line);
      } while (part.Message && have && !IsBlockLine(line.Text));
      parts.push_back(part);
    }
    return parts;
  }

  // The lines of a long piece as LineWalk reports them chunk by chunk.
  struct WalkedLines {
    // Enters the line with an empty text and kNone at once. End() fills both in later; a line that
    // is not ended keeps kNone and gets its text from Finish().
    void Begin(char first) {
      Texts.emplace_back();
      Ends.push_back(LineEnd::kNone);
      EXPECT_TRUE(!Open);
      Open = true;
      FirstBytes.push_back(first);
    }
    void Bytes(std::string_view bytes) {
      ASSERT_TRUE(Open);
      Line += bytes;
    }
    // Covers a CR LF that is split between two chunks: the line was closed at the CR as kCr, and
    // the LF that opens the next chunk turns it into kCrLf. No new line may be open at that
    // moment.
    void Tail(std::string_view bytes) {
      ASSERT_FALSE(Open);
      ASSERT_EQ(bytes, "\n");
      ASSERT_EQ(Ends.back(), LineEnd::kCr);
      Ends.back() = LineEnd::kCrLf;
    }
    void End() {
      ASSERT_TRUE(Open);
      Open = false;
      // Line holds the text and its end together here, so the first CR or LF marks where the text
      // stops: "VA\r\n" is cut at 2, and EndOf gets the remaining two bytes.
      const size_t text = Line.find_first_of("\r\n");
      ASSERT_NE(text, std::string::npos);
      Texts.back() = Line.substr(0, text);
      Ends.back() = EndOf(Texts.back(), Line);
      Line.clear();
    }
    // Needed after the last chunk, because a last line without a line end gets no End(). When the
    // last line was ended there is nothing left to do.
    void Finish() {
      if (!Open) return;
      Texts.back() = Line;
      Open = false;
    }
    std::vector<std::string> Texts;
    std::vector<LineEnd> Ends;
    std::string Line, FirstBytes;
    bool Open = false;
  };

  // The pieces, and through the gather writer the file they make up again:
  // as the filter does, the pieces of a buffer are handed to be written
  // while the next one is read, and must keep their bytes until the Refill
  // after that. With most_held, pieces longer than that come in chunks (and
  // are read a second time, to the same bytes).
  std::vector<Part> ByPieces(const std::string& name, size_t buffer_size, std::string& copy,
                             size_t most_held = ExchangePieceReader::kDefaultMostHeld) {
    ExchangePieceReader reader(buffer_size, most_held);
    EXPECT_TRUE(reader.Open(name));
    GatherWriter out;
    EXPECT_TRUE(out.Create(Path("out.txt")));
    std::vector<Part> parts;
    // The pieces handed out since the last Refill, with a copy of their bytes.
    std::vector<std::pair<std::string_view, std::string>> recent;
    ExchangePiece piece;
    for (;;) {
      const PieceResult got = reader.Next(piece);
      if (got == PieceResult::kEnd) break;
      if (got == PieceResult::kRefill) {
        out.Hand();
        reader.Refill();
        for (const auto& [bytes, kept] : recent) EXPECT_EQ(bytes, kept) << "changed by a Refill";
        recent.clear();
        continue;
      }
      if (got == PieceResult::kLong) {
        out.Flush();
        recent.clear();
        std::string first;
        std::string again;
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
        EXPECT_EQ(walk.InLine(), !walked.Ends.empty() && walked.Ends.back() == LineEnd::kNone);
        EXPECT_TRUE(reader.RewindLong());
        for (std::string_view chunk; reader.NextChunk(chunk);) again += chunk;
        EXPECT_EQ(again, first);
        EXPECT_GT(first.size(), most_held / 2);
        Part part;
        part.Message = piece.Message;
        part.Texts = walked.Texts;
        part.Ends = walked.Ends;
        EXPECT_EQ(walked.FirstBytes.size(), part.Texts.size());
        if (piece.Message) {
          EXPECT_EQ(piece.Personal, part.Texts[0][1] == 'P');
        }
        EXPECT_TRUE(piece.Message || part.Texts.size() == 1);
        parts.push_back(part);
        continue;
      }
      out.Write(piece.Bytes);
      recent.emplace_back(piece.Bytes, std::string(piece.Bytes));
      Part part;
      part.Message = piece.Message;
      size_t pos = 0;
      std::string_view text;
      std::string_view line;
      while (NextLineOf(piece.Bytes, pos, text, line)) {
        part.Texts.emplace_back(text);
        part.Ends.push_back(EndOf(text, line));
      }
      EXPECT_EQ(piece.Unended, part.Ends.back() == LineEnd::kNone);
      if (piece.Message) {
        EXPECT_EQ(piece.Personal, part.Texts[0][1] == 'P');
      }
      EXPECT_TRUE(piece.Message || part.Texts.size() == 1);
      parts.push_back(part);
    }
    EXPECT_FALSE(reader.ReadFailed());
    EXPECT_TRUE(out.Close());
    copy = ReadFile("out.txt");
    return parts;
  }

  // Adds up over the ByPieces calls of one test. Both paths return the same parts, so a comparison
  // of results alone would not show whether chunks were ever used.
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
  // The length 15 is given because the text holds a zero byte, which would otherwise end it after
  // 13 characters. CR and LF stand in it twice, so 4 of 15 draws on average are line end bytes.
  const std::string alphabet = std::string("#PAVWG:x \r\n\r\n\x00\xff", 15);
  std::mt19937 random(11);
  std::vector<std::string> inputs = fixed;
  for (int round = 0; round < 150; ++round) {
    std::string bytes;
    const size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    // Gives 30 of the 150 inputs a last line without a line end and with a run of 100 to 299 x,
    // far longer than the small buffers.
    if (round % 5 == 0) bytes += "#P" + std::string(100 + random() % 200, 'x');
    inputs.push_back(bytes);
  }
  for (size_t n = 0; n < inputs.size(); ++n) {
    const std::string name = WriteFile(inputs[n]);
    const std::vector<Part> expected = ByLines(name);
    // The small sizes move the buffer ends to different places in lines and between CR and LF. At
    // 4096 even the longest input, at most 700 bytes, fits in the buffer.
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
  // The expected split is written out by hand here instead of coming from ByLines, so a mistake
  // that both readers share would show as well.
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<std::vector<std::string>> Messages;
    std::vector<std::string> Others;
  };
  const std::vector<Case> cases = {
      {"messages follow one another directly",
       "#CMD\r\n:UHANS\r\n#P\r\n#P2\r\nVA\r\n:t\r\n#A1\r\nGG\r\n#\r\n",
       {{"#P"}, {"#P2", "VA", ":t"}, {"#A1", "GG"}},
       {"#CMD", ":UHANS", "#"}},
      {"last message ends at the end of the file",
       "#Pabc\r\nVX\r\n:text",
       {{"#Pabc", "VX", ":text"}},
       {}},
      {"empty line inside a message", "#P\r\n\r\n:x\r\n#\r\n", {{"#P", "", ":x"}}, {"#"}},
      {"lower case and blank do not open",
       "#p\r\n# P\r\n#O-123456\r\n",
       {},
       {"#p", "# P", "#O-123456"}},
      {"block line alone ends a message", "#P\r\nVA\r\n#\r\nVB\r\n", {{"#P", "VA"}}, {"#", "VB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string copy;
    std::vector<std::vector<std::string>> messages;
    std::vector<std::string> others;
    for (const Part& part : ByPieces(WriteFile(c.Bytes), 4096, copy)) {
      if (part.Message) {
        messages.push_back(part.Texts);
      } else {
        // The first text is the whole part, since ByPieces has checked that a part outside
        // messages has one line.
        others.push_back(part.Texts[0]);
      }
    }
    EXPECT_EQ(messages, c.Messages);
    EXPECT_EQ(others, c.Others);
  }
}

// The limit of every list of lines holds for a message held as one piece,
// also when the message has to grow the buffer.
TEST_F(PieceReaderTest, MessageOfTooManyLinesStops) {
  struct Case {
    size_t Lines;
    const char* Tail;  // after the message's last line
    bool Stops;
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
      SCOPED_TRACE(std::to_string(c.Lines) + " lines, buffer " + std::to_string(buffer_size));
      std::string bytes = "#P1";
      for (size_t i = 1; i < c.Lines; ++i) bytes += "\r\n:";
      bytes += c.Tail;
      const std::string name = WriteFile(bytes);
      // Runs in the child process of the death test, so it reports through exit codes: 2 when the
      // file does not open, 3 when the count of messages is not one, 0 when the message was read.
      auto read_all = [&] {
        ExchangePieceReader reader(buffer_size);
        if (!reader.Open(name)) std::_Exit(2);
        ExchangePiece piece;
        size_t messages = 0;
        for (PieceResult got; (got = reader.Next(piece)) != PieceResult::kEnd;) {
          if (got == PieceResult::kRefill) reader.Refill();
          // A message delivered as kLong is not counted, so exit code 0 also shows that it was
          // held as one piece.
          if (got == PieceResult::kPiece && piece.Message) ++messages;
        }
        std::_Exit(messages == 1 ? 0 : 3);
      };
      EXPECT_EXIT(read_all(), ::testing::ExitedWithCode(c.Stops ? kLineListOverflowExitCode : 0),
                  "");
    }
  }
}

}  // namespace
}  // namespace wortsieb
