// Lines held on the console go out whole and in order once the hold ends,
// also when the hold grows past the part kept as it is into the packed
// part, and a hold that is given up puts none of its lines out.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "util/console.h"

namespace wortsieb {
namespace {

// Standard output goes into a file from the start of a test until
// Finish, which gives what reached it; the checks come after, so that
// their messages go where the test's output goes.
class ConsoleHoldTest : public testing::Test {
 protected:
  void SetUp() override {
    ConsoleFlush();
    std::fflush(stdout);
    path_ = testing::TempDir() + "console_hold_" + std::to_string(::getpid()) + ".txt";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  void TearDown() override {
    if (saved_ >= 0) Finish();
    std::remove(path_.c_str());
  }
  // What reached the file so far, without a flush.
  std::string FileNow() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string Finish() {
    ConsoleFlush();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    return FileNow();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Some 12 MB of lines that tell of rules, some written in two parts, some
// with bytes the packing marks.
std::string HoldManyLines(size_t lines) {
  std::string expected;
  for (size_t i = 0; i < lines; ++i) {
    std::string line = "Speichere: USER" + std::to_string(i / 50) + std::string(25, ' ') +
                       "GRUPPE" + std::to_string(i % 7) + std::string(40, ' ') + "MUSTER" +
                       std::to_string(i);
    if (i % 1000 == 3) line += std::string("\0\1\r\n", 4);
    if (i % 10 == 5) {
      ConsoleWrite(line.substr(0, 20));
      ConsoleLine(line.substr(20));
    } else {
      ConsoleLine(line);
    }
    expected += line + "\r\n";
  }
  return expected;
}

TEST_F(ConsoleHoldTest, HeldLinesGoOutWholeAndInOrderPastThePartKeptAsItIs) {
  ConsoleLine("vorher");
  ConsoleWrite("halb ");
  ConsoleHold();
  ConsoleHold();  // holds nest
  const std::string held = HoldManyLines(120000);
  ConsoleRelease();
  const bool out_early = FileNow().find("Speichere") != std::string::npos;
  const size_t held_bytes = ConsoleHeldBytes();
  ConsoleRelease();
  const size_t held_after = ConsoleHeldBytes();
  ConsoleLine("danach");
  const std::string written = Finish();
  EXPECT_FALSE(out_early) << "a held line went out before the hold ended";
  EXPECT_GT(held_bytes, 0U);
  EXPECT_LT(held_bytes, held.size() * 3 / 4) << "the lines beyond 8 MB are not packed";
  EXPECT_EQ(held_after, 0U);
  EXPECT_TRUE(written == "vorher\r\nhalb " + held + "danach\r\n")
      << "the lines came out otherwise than written";
}

TEST_F(ConsoleHoldTest, AHoldGivenUpPutsOutNoneOfItsLines) {
  ConsoleLine("vorher");
  for (int round = 0; round < 2; ++round) {
    ConsoleHold();
    HoldManyLines(round == 0 ? 120000 : 10);
    ConsoleWrite("offen");
    ConsoleRelease(false);
  }
  ConsoleHold();
  const std::string kept = HoldManyLines(100);
  ConsoleRelease();
  const std::string written = Finish();
  EXPECT_TRUE(written == "vorher\r\n" + kept) << written.size() << " bytes written";
}

}  // namespace
}  // namespace wortsieb
