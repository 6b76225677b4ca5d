// Every write to the console is a run of whole lines that a pipe takes all
// or nothing, so that a process killed while it writes never leaves half a
// line: lines gathered for a file or a pipe, many at once as a batch of a
// scan hands them over, and counts shown in place. Standard output
// goes into a pipe in packet mode, where every read returns what one write
// put in (a longer write comes out as pieces of 4096 bytes).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "util/console.h"

namespace wortsieb {
namespace {

constexpr size_t kPacket = 4096;

class ConsoleWritesTest : public testing::Test {
 protected:
  void SetUp() override {
    ConsoleFlush();
    std::fflush(stdout);
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(fds, O_DIRECT | O_CLOEXEC), 0);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::vector<char> buffer(kPacket * 4);
      for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        writes_.emplace_back(buffer.data(), static_cast<size_t>(n));
      ::close(fd);
    });
  }
  void TearDown() override {
    if (saved_ >= 0) Finish();
  }
  // Every write that reached the pipe, in order.
  const std::vector<std::string>& Finish() {
    ConsoleFlush();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    reader_.join();
    return writes_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::vector<std::string> writes_;
};

// Lines of all lengths, as a long upload tells of its rules.
std::string WriteLines(size_t lines) {
  std::string expected;
  for (size_t i = 0; i < lines; ++i) {
    const std::string line = "Speichere: USER " + std::to_string(i / 40) +
                             std::string(20 + i % 97, ' ') + "MUSTER" + std::to_string(i);
    ConsoleLine(line);
    expected += line + "\r\n";
  }
  return expected;
}

// Each write ends at a line end, but a piece of one line longer than a
// packet, which is a whole packet without a line end.
void ExpectWholeLines(const std::vector<std::string>& writes, const std::string& expected) {
  std::string all;
  size_t cut = 0;
  for (const std::string& write : writes) {
    all += write;
    if (write.back() == '\n' || (write.size() == kPacket && write.find('\n') == std::string::npos))
      continue;
    if (++cut <= 3)
      ADD_FAILURE() << "a write ends inside a line: ..." << write.substr(write.size() - 30);
  }
  EXPECT_EQ(cut, 0U) << "of " << writes.size() << " writes";
  EXPECT_TRUE(all == expected) << "the lines came out otherwise than written";
}

TEST_F(ConsoleWritesTest, GatheredLinesGoOutInWritesOfWholeLines) {
  // As many as a long batch of a scan hands over at once.
  std::string expected = WriteLines(120000);
  const std::string long_line(3 * kPacket + 17, 'L');
  ConsoleLine(long_line);
  expected += long_line + "\r\n";
  expected += WriteLines(500);
  ExpectWholeLines(Finish(), expected);
}

// A count shown in place for every record, as a rebuild shows it, between
// whole lines: the texts go out gathered, in writes that each end with a
// whole text, none split across two writes, in the order written.
TEST_F(ConsoleWritesTest, CountsShownInPlaceGoOutGatheredInWholeTexts) {
  std::string expected = WriteLines(10);
  constexpr int kCounts = 20000;
  for (int n = 1; n <= kCounts; ++n) {
    const std::string number = std::to_string(n);
    const std::string text =
        "Datens\x84tze: " + std::string(6 - number.size(), ' ') + number + "\r";
    ConsoleShowNow(text);
    expected += text;
  }
  expected += WriteLines(10);
  const std::vector<std::string>& writes = Finish();
  std::string all;
  size_t cut = 0;
  for (const std::string& write : writes) {
    all += write;
    if (write.back() != '\r' && write.back() != '\n') ++cut;
  }
  EXPECT_EQ(cut, 0u) << "of " << writes.size() << " writes";
  EXPECT_TRUE(all == expected) << "the texts came out otherwise than written";
  // One write per text would be 20,000; gathered, a write takes about 200.
  EXPECT_LT(writes.size(), 200u);
}

}  // namespace
}  // namespace wortsieb
