// The next possible key text after a key: used with low = 1 and high = 255
// to step behind every key that begins with a given text. Counts like an
// odometer from the last character; a key of high characters only (or the
// empty key) gets low put in front, cut to 145 characters.
#pragma once

#include <cstdint>
#include <string>

namespace wortsieb {

void KeySuccessor(std::string& key, uint8_t low, uint8_t high);

}  // namespace wortsieb
