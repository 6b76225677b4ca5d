#include "util/run_clock.h"

#include <ctime>

#include "util/text.h"

namespace wortsieb {
namespace {

struct ClockTexts {
  RunClock clock;
  std::string date = "01.01.1980";
  std::string time = "00:00:00";
};

ClockTexts& Texts() {
  static ClockTexts texts;
  return texts;
}

}  // namespace

void SetRunClockFrom(const RunClock& clock) {
  ClockTexts& t = Texts();
  t.clock = clock;
  t.date = ZeroPaddedNumber(clock.day, 2) + "." + ZeroPaddedNumber(clock.month, 2) + "." +
           ZeroPaddedNumber(clock.century, 2) + ZeroPaddedNumber(clock.year, 2);
  t.time = ZeroPaddedNumber(clock.hours, 2) + ":" + ZeroPaddedNumber(clock.minutes, 2) + ":" +
           ZeroPaddedNumber(clock.seconds, 2);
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
  clock.day = static_cast<uint8_t>(date.tm_mday);
  clock.month = static_cast<uint8_t>(date.tm_mon + 1);
  clock.century = static_cast<uint8_t>(full_year / 100);
  clock.year = static_cast<uint8_t>(full_year % 100);
  clock.hours = static_cast<uint8_t>(time.tm_hour);
  clock.minutes = static_cast<uint8_t>(time.tm_min);
  clock.seconds = static_cast<uint8_t>(time.tm_sec > 59 ? 59 : time.tm_sec);
  SetRunClockFrom(clock);
}

const RunClock& StartClock() { return Texts().clock; }
const std::string& DateTextLong() { return Texts().date; }
const std::string& TimeText() { return Texts().time; }

}  // namespace wortsieb
