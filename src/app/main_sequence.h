// The program's spine: start-up in its fixed order, the banner, the date
// line and the echo of the arguments, the program object, the dispatch on
// the first argument (exact switch, exact argument count, else the usage
// text) and the end of the run through the exit steps, with exit code 0.
// A stop signal ends the job at the head of its next round; the run then
// ends the same way, without the empty line that ends a whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wortsieb {

// Runs one job; returns the exit code (0) after the exit steps have run.
int RunProgram(int argc, char** argv);

// The "UL" argument of "-s": the number formed by at most its first three
// characters, 0 when those are not a number; error_pos receives the
// conversion's error position.
int32_t DefaultLineLengthFrom(const std::string& argument, int16_t& error_pos);

}  // namespace wortsieb
