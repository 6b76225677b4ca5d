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
#pragma once

#include <cstddef>
#include <string_view>

namespace wortsieb {

inline constexpr size_t kConsoleBatch = 16384;

// Writes text followed by CR LF. When a stop signal is pending, it first
// ends the run instead (stop_signals.h): no engine, table or rebuild code
// writes whole lines, so that every line is a safe point.
void ConsoleLine(std::string_view cp437_text);

// Writes text without a line end; the next ConsoleLine ends the line.
void ConsoleWrite(std::string_view cp437_text);

// Writes text without a line end, a progress line shown in place (ended
// by CR), behind what was gathered before it. On a terminal it goes out at
// once. Into a file or a pipe, where nobody watches it change, such texts
// are gathered and put out together (ProgressGather): at the latest
// kProgressEvery after the first of them, when a write's worth has
// gathered, and before anything else is written, held, released or
// flushed. The bytes and their order are those of one write per text.
void ConsoleShowNow(std::string_view cp437_text);

// Puts out at once the texts shown in place that wait (at the end of the
// work they told of).
void ConsoleShowWaiting();

// While held, whole lines are gathered and none is put out, however many
// there are; the release puts them out as usual. Holds nest. A job holds
// the lines that tell of changes until the changes are in the table.
// A release with keep false drops the lines gathered since the outermost
// hold (they told of changes that did not stay). The end of the outermost
// hold is a safe point to stop at, like the start of a line. Held lines
// beyond the first 8 MB are kept packed (HeldLines); a flush, and a text
// shown at once, put them out as well.
void ConsoleHold();
void ConsoleRelease(bool keep = true);

// The room the lines held since the outermost hold began take (0 while
// not held): a job that holds lines for a long stretch keeps them below a
// bound.
size_t ConsoleHeldBytes();

// Makes room for that many more bytes of held lines at once, so that a
// long hold neither copies its lines as they grow nor needs twice their
// room for a moment while it does.
void ConsoleReserve(size_t bytes);

// Forces what was written out to the descriptor (before a stop, or before
// standard output is redirected), then looks again whether standard output
// is a terminal.
void ConsoleFlush();

}  // namespace wortsieb
