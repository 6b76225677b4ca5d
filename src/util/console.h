// The console protocol: every line the program shows goes through here, to
// standard output, one whole line at a time, ended by CR LF, in the order
// written. Texts are CP437 bytes (convert program texts with Cp437()).
// Nothing else in the program writes to standard output or standard error.
#pragma once

#include <string_view>

namespace wortsieb {

// Writes text followed by CR LF.
void ConsoleLine(std::string_view cp437_text);

// Writes text without a line end; the next ConsoleLine ends the line.
void ConsoleWrite(std::string_view cp437_text);

// Forces what was written out to the descriptor (before a stop).
void ConsoleFlush();

}  // namespace wortsieb
