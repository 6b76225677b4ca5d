// The console protocol: every line the program shows goes through here, to
// standard output, one whole line at a time, ended by CR LF, in the order
// written. Texts are CP437 bytes (convert program texts with Cp437()).
// Nothing else in the program writes to standard output or standard error.
//
// On a terminal every line is written as it ends, and shown as glyphs in
// the terminal's character set (TerminalText): no byte of a text, which
// may come from a user, acts as a control character there; only the line
// ends CR LF, and a CR that ends a ConsoleWrite text, do. Into a file or a
// pipe (the box's protocol) the bytes stay code page 437 as they are, and
// whole lines are gathered up to kConsoleBatch bytes, as standard output
// does elsewhere; every way the program ends (StopProgram, the end of the
// main sequence) flushes them first. They go out in writes of whole lines
// that a pipe or a file takes all or nothing (console.cc), so that a process
// killed while it writes leaves no half line.
//
// The console is a plain sink: a line written is a line shown, and no
// line ends the run. Lines that may only be told later (a scan's lines of
// changes not yet in the table) are kept by the job that tells them until
// then.
#pragma once

#include <cstddef>
#include <string_view>

namespace wortsieb {

inline constexpr size_t kConsoleBatch = 16384;

// Writes text followed by CR LF. It only writes: no line ends the run.
void ConsoleLine(std::string_view cp437_text);

// Writes text without a line end; the next ConsoleLine ends the line.
void ConsoleWrite(std::string_view cp437_text);

// Writes text without a line end, a progress line shown in place (ended
// by CR), behind what was gathered before it. On a terminal it goes out at
// once. Into a file or a pipe, where nobody watches it change, such texts
// are gathered and put out together (ProgressGather): at the latest
// kProgressEvery after the first of them, when a write's worth has
// gathered, and before anything else is written or flushed. The bytes and
// their order are those of one write per text.
void ConsoleShowNow(std::string_view cp437_text);

// Puts out at once the texts shown in place that wait (at the end of the
// work they told of).
void ConsoleShowWaiting();

// Forces what was written out to the descriptor (at the end of the run,
// or before standard output is redirected), then looks again whether
// standard output is a terminal.
void ConsoleFlush();

}  // namespace wortsieb
