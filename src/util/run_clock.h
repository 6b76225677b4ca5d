// The date and time of the run: read once from the local clock during
// start-up and held for the whole run, so that the banner and every mail of
// one run carry the moment at which the run started. Until SetRunClock has
// run, the values are those of 1 January 1980, 00:00:00.
#pragma once

#include <cstdint>
#include <string>

namespace wortsieb {

struct RunClock {
  uint8_t Day = 1;
  uint8_t Month = 1;
  uint8_t Century = 19;
  uint8_t Year = 80;  // within the century
  uint8_t Hours = 0;
  uint8_t Minutes = 0;
  uint8_t Seconds = 0;
};

// Start-up step: reads the local date, then the local time, and sets the
// texts below.
void SetRunClock();
// The same from given values (tests, and the start-up step itself).
void SetRunClockFrom(const RunClock& clock);

// The values read at start.
const RunClock& StartClock();
// "DD.MM.YYYY", e.g. "21.12.2026".
const std::string& DateTextLong();
// "HH:MM:SS", e.g. "09:05:07".
const std::string& TimeText();

}  // namespace wortsieb
