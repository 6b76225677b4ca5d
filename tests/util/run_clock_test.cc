/*
 * Checks the date and time texts made from the stored start clock, first with fixed values and
 * then with the local time, where only the form and rough ranges can be known.
 */
#include "util/run_clock.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace wortsieb {
namespace {

TEST(RunClockTest, TextsFromValues) {
  struct Case {
    RunClock Clock;
    const char* Date;
    const char* Time;
  };
  // The third and fourth numbers are the two halves of the year, each written with two digits: 20
  // and 0 give "2000".
  const std::vector<Case> cases = {
      {{21, 12, 20, 26, 9, 5, 7}, "21.12.2026", "09:05:07"},
      {{1, 1, 20, 0, 0, 0, 0}, "01.01.2000", "00:00:00"},
      {{31, 12, 19, 99, 23, 59, 59}, "31.12.1999", "23:59:59"},
  };
  for (const auto& c : cases) {
    SetRunClockFrom(c.Clock);
    EXPECT_EQ(DateTextLong(), c.Date);
    EXPECT_EQ(TimeText(), c.Time);
    EXPECT_EQ(StartClock().Day, c.Clock.Day);
  }
}

TEST(RunClockTest, LocalClockGivesTheForm) {
  SetRunClock();
  EXPECT_TRUE(std::regex_match(DateTextLong(), std::regex(R"(\d\d\.\d\d\.\d{4})")))
      << DateTextLong();
  EXPECT_TRUE(std::regex_match(TimeText(), std::regex(R"(\d\d:\d\d:\d\d)"))) << TimeText();
  const RunClock& c = StartClock();
  EXPECT_GE(c.Month, 1);
  EXPECT_LE(c.Month, 12);
  EXPECT_LE(c.Hours, 23);
}

}  // namespace
}  // namespace wortsieb
