#include "util/console.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "util/posix_io.h"
#include "util/stop_signals.h"
#include "util/terminal_text.h"

namespace wortsieb {
namespace {

struct Console {
  Console() { Probe(); }
  // Looks at what standard output is now.
  void Probe() {
    line_by_line = ::isatty(STDOUT_FILENO) == 1;
    if (!line_by_line) {
      terminal.reset();
    } else if (!terminal) {
      terminal = std::make_unique<TerminalText>(TerminalText::LocaleCodeset());
    }
  }
  std::string pending;
  int held = 0;
  size_t held_from = 0;  // where the lines of the outermost hold begin
  bool line_by_line = false;
  std::unique_ptr<TerminalText> terminal;  // set on a terminal only

  void Append(std::string_view text) {
    if (terminal) {
      pending += terminal->Show(text);
    } else {
      pending.append(text);
    }
  }
};

Console& TheConsole() {
  static Console console;
  return console;
}

// A closed console is no reason to stop the job: a failed write is dropped.
void WriteOut(std::string& pending) {
  WriteFully(STDOUT_FILENO, pending.data(), pending.size());
  pending.clear();
}

}  // namespace

void ConsoleWrite(std::string_view cp437_text) {
  Console& console = TheConsole();
  // A CR that ends the text is the program's own: back to the start of
  // the line, for a line that shows progress in place.
  const bool returns = !cp437_text.empty() && cp437_text.back() == '\r';
  if (returns) cp437_text.remove_suffix(1);
  console.Append(cp437_text);
  if (returns) console.pending += '\r';
}

void ConsoleLine(std::string_view cp437_text) {
  // Between two steps of the job: a safe point to stop at. Before the line,
  // not after it, since some steps announce themselves ("Lösche: ") and
  // then act.
  StopIfSignalled();
  Console& console = TheConsole();
  console.Append(cp437_text);
  console.pending.append("\r\n");
  if (console.held == 0 && (console.line_by_line || console.pending.size() >= kConsoleBatch)) {
    WriteOut(console.pending);
  }
}

void ConsoleHold() {
  Console& console = TheConsole();
  if (console.held++ == 0) console.held_from = console.pending.size();
}

void ConsoleRelease(bool keep) {
  Console& console = TheConsole();
  if (console.held == 0) return;
  if (!keep && console.held_from <= console.pending.size()) console.pending.resize(console.held_from);
  --console.held;
  if (console.held == 0 && (console.line_by_line || console.pending.size() >= kConsoleBatch)) {
    WriteOut(console.pending);
  }
  // The changes told are in the table (or were dropped with their lines):
  // a safe point as well.
  if (console.held == 0) StopIfSignalled();
}

void ConsoleShowNow(std::string_view cp437_text) {
  ConsoleWrite(cp437_text);
  WriteOut(TheConsole().pending);
}

void ConsoleFlush() {
  Console& console = TheConsole();
  WriteOut(console.pending);
  console.Probe();
}

}  // namespace wortsieb
