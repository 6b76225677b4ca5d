// The lines of changes not yet in the table go out whole and in order once
// they are handed over, also when they grow past the part kept as it is
// into the packed part, and none goes out before; lines dropped never go
// out at all.
#include "mail/pending_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "support/console_capture.h"
#include "util/console.h"

namespace wortsieb {
namespace {

// Some 12 MB of lines that tell of rules, some with bytes the packing
// marks and with a line end inside.
std::string AddManyLines(PendingLines& pending, size_t lines) {
  std::string expected;
  for (size_t i = 0; i < lines; ++i) {
    std::string line = "Speichere: USER" + std::to_string(i / 50) + std::string(25, ' ') +
                       "GRUPPE" + std::to_string(i % 7) + std::string(40, ' ') + "MUSTER" +
                       std::to_string(i);
    if (i % 1000 == 3) line += std::string("\0\1\r\n", 4);
    pending.Add(line);
    expected += line + "\r\n";
  }
  return expected;
}

TEST(PendingLinesTest, LinesHandedOverGoOutWholeAndInOrderPastThePartKeptAsItIs) {
  testing::ConsoleCapture console;
  PendingLines pending;
  ConsoleWrite("halb ");
  const std::string told = AddManyLines(pending, 120000);
  const size_t bytes = pending.Bytes();
  // Written after the lines were told, before they are handed over.
  ConsoleLine("vorher");
  pending.HandOver();
  const size_t bytes_after = pending.Bytes();
  ConsoleLine("danach");
  const std::string written = console.Take();
  EXPECT_GT(bytes, kPlainPending);
  EXPECT_LT(bytes, told.size() * 3 / 4) << "the lines beyond the plain part are not packed";
  EXPECT_EQ(bytes_after, 0U);
  EXPECT_TRUE(pending.Empty());
  EXPECT_TRUE(written == "halb vorher\r\n" + told + "danach\r\n")
      << "the lines came out otherwise than told";
}

TEST(PendingLinesTest, LinesDroppedNeverGoOut) {
  testing::ConsoleCapture console;
  ConsoleLine("vorher");
  PendingLines pending;
  for (const size_t lines : {120000, 10}) {
    AddManyLines(pending, lines);
    pending.Drop();
    EXPECT_EQ(pending.Bytes(), 0U);
  }
  const std::string kept = AddManyLines(pending, 100);
  pending.HandOver();
  const std::string written = console.Take();
  EXPECT_TRUE(written == "vorher\r\n" + kept) << written.size() << " bytes written";
}

}  // namespace
}  // namespace wortsieb
