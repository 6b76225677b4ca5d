// The console protocol: every line the program shows goes through here, to
// standard output, one whole line at a time, ended by CR LF, in the order
// written. Texts are CP437 bytes (convert program texts with Cp437()).
// Nothing else in the program writes to standard output or standard error.
//
// On a terminal every line is written as it ends. Into a file or a pipe
// (the box's protocol) whole lines are gathered up to kConsoleBatch bytes,
// as standard output does elsewhere; every way the program ends
// (StopProgram, the end of the main sequence) flushes them first.
#pragma once

#include <cstddef>
#include <string_view>

namespace wortsieb {

inline constexpr size_t kConsoleBatch = 16384;

// Writes text followed by CR LF.
void ConsoleLine(std::string_view cp437_text);

// Writes text without a line end; the next ConsoleLine ends the line.
void ConsoleWrite(std::string_view cp437_text);

// Forces what was written out to the descriptor (before a stop).
void ConsoleFlush();

}  // namespace wortsieb
