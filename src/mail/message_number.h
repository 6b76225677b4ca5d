// The block line of a mail written by "-s": "#O-" and six digits drawn
// from the program's random-number generator, two draws per mail (first a
// digit from 0 to 8, then a number from 0 to 32766 in five digits). The
// numbers keep their form; nothing makes them unique.
#pragma once

#include <string>

namespace wortsieb {

std::string MessageNumberLine();

}  // namespace wortsieb
