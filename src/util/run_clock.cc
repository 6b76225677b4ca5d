/*
 * Keeps one clock value and its two texts in a single static object, which holds the 1980 defaults
 * until it is set. SetRunClock reads the local time and passes the fields to SetRunClockFrom,
 * which stores them and renders both texts. The getters return references into that object, so a
 * reference taken earlier shows the new values after another set.
 */
#include "util/run_clock.h"

#include <ctime>

#include "util/text.h"

namespace wortsieb {
namespace {

struct ClockTexts {
  RunClock Clock;
  std::string Date = "01.01.1980";
  std::string Time = "00:00:00";
};

ClockTexts& Texts() {
  static ClockTexts texts;
  return texts;
}

}  // namespace

void SetRunClockFrom(const RunClock& clock) {
  ClockTexts& t = Texts();
  t.Clock = clock;
  t.Date = ZeroPaddedNumber(clock.Day, 2) + "." + ZeroPaddedNumber(clock.Month, 2) + "." +
           ZeroPaddedNumber(clock.Century, 2) + ZeroPaddedNumber(clock.Year, 2);
  t.Time = ZeroPaddedNumber(clock.Hours, 2) + ":" + ZeroPaddedNumber(clock.Minutes, 2) + ":" +
           ZeroPaddedNumber(clock.Seconds, 2);
}

void SetRunClock() {
  // The date is taken before the time, as two readings of the clock.
  const std::time_t date_now = std::time(nullptr);
  std::tm date{};
  localtime_r(&date_now, &date);
  const std::time_t time_now = std::time(nullptr);
  std::tm time{};
  localtime_r(&time_now, &time);

  const int full_year = date.tm_year + 1900;
  RunClock clock;
  clock.Day = static_cast<uint8_t>(date.tm_mday);
  clock.Month = static_cast<uint8_t>(date.tm_mon + 1);
  // The year is split to fit two bytes: 2026 gives 20 and 26, which the date text joins again.
  clock.Century = static_cast<uint8_t>(full_year / 100);
  clock.Year = static_cast<uint8_t>(full_year % 100);
  clock.Hours = static_cast<uint8_t>(time.tm_hour);
  clock.Minutes = static_cast<uint8_t>(time.tm_min);
  // A leap second can be reported as 60 and is held at 59.
  clock.Seconds = static_cast<uint8_t>(time.tm_sec > 59 ? 59 : time.tm_sec);
  SetRunClockFrom(clock);
}

const RunClock& StartClock() { return Texts().Clock; }
const std::string& DateTextLong() { return Texts().Date; }
const std::string& TimeText() { return Texts().Time; }

}  // namespace wortsieb
