// The parts of answer and warning mails that do not need a table: the
// message number drawn in two steps, the date line from the run's start,
// the headers, and the 255-character cut of collected lines.
#include <string>

#include <gtest/gtest.h>

#include "mail/answer_lines.h"
#include "mail/answer_mail.h"
#include "mail/message_number.h"
#include "util/random_numbers.h"
#include "util/run_clock.h"
#include "util/text.h"

namespace wortsieb {
namespace {

TEST(MessageNumber, OneDigitDrawnBeforeFiveDigits) {
  for (uint32_t seed : {1u, 2u, 99u, 123456u}) {
    SCOPED_TRACE(seed);
    SeedRandom(seed);
    const int32_t first = RandomNumber(9);
    const int32_t rest = RandomNumber(32767);
    SeedRandom(seed);
    const std::string line = MessageNumberLine();
    EXPECT_EQ(line, "#O-" + std::to_string(first) + ZeroPaddedNumber(rest, 5));
    EXPECT_EQ(line.size(), 9u);
  }
}

TEST(DateLine, YearMonthDayHourMinuteOfTheStart) {
  SetRunClockFrom(RunClock{21, 12, 20, 26, 9, 5, 7});
  EXPECT_EQ(DateLine(), "E202612210905");
  SetRunClockFrom(RunClock{1, 2, 19, 97, 23, 59, 59});
  EXPECT_EQ(DateLine(), "E199702012359");
}

TEST(AnswerLines, EntriesHoldAtMost255Characters) {
  AnswerLines lines;
  lines.Add(std::string(300, 'a'));
  lines.Add("b");
  lines.Insert(1, std::string(256, 'c'));
  lines.InsertAll(0, {"x", std::string(400, 'y')});
  ASSERT_EQ(lines.Count(), 5u);
  EXPECT_EQ(lines.At(0), "x");
  EXPECT_EQ(lines.At(1), std::string(255, 'y'));
  EXPECT_EQ(lines.At(2), std::string(255, 'a'));
  EXPECT_EQ(lines.At(3), std::string(255, 'c'));
  EXPECT_EQ(lines.At(4), "b");
}

}  // namespace
}  // namespace wortsieb
