// The program's one random-number generator, seeded from the clock at
// start (answer mail numbers, the station number of network mode). Not
// for anything that needs to be unpredictable.
#pragma once

#include <cstdint>

namespace wortsieb {

// Seeds from the clock.
void SeedRandomFromClock();
// Seeds with a fixed value (tests).
void SeedRandom(uint32_t seed);
// A number from 0 to range - 1; 0 when range is 0 or less.
int32_t RandomNumber(int32_t range);

}  // namespace wortsieb
