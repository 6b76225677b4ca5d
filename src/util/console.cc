#include "util/console.h"

#include <unistd.h>

#include <algorithm>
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
    LineByLine = ::isatty(STDOUT_FILENO) == 1;
    if (!LineByLine) {
      Terminal.reset();
    } else if (!Terminal) {
      Terminal = std::make_unique<TerminalText>(TerminalText::LocaleCodeset());
    }
  }
  std::string Pending;
  int Held = 0;
  size_t HeldFrom = 0;  // where the lines of the outermost hold begin
  bool LineByLine = false;
  std::unique_ptr<TerminalText> Terminal;  // set on a terminal only

  void Append(std::string_view text) {
    if (Terminal) {
      Pending += Terminal->Show(text);
    } else {
      Pending.append(text);
    }
  }
};

Console& TheConsole() {
  static Console console;
  return console;
}

// Lines held for long go out in pieces of this size: the system takes a
// file's bytes in steady time in pieces like these, while one write of
// many megabytes now and then stalls for many times as long.
constexpr size_t kWritePiece = size_t{1} << 20;

// A closed console is no reason to stop the job: a failed write is dropped.
void WriteOut(std::string& pending) {
  for (size_t at = 0; at < pending.size(); at += kWritePiece) {
    if (!WriteFully(STDOUT_FILENO, pending.data() + at, std::min(kWritePiece, pending.size() - at)))
      break;
  }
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
  if (returns) console.Pending += '\r';
}

void ConsoleLine(std::string_view cp437_text) {
  // Between two steps of the job: a safe point to stop at. Before the line,
  // not after it, since some steps announce themselves ("Lösche: ") and
  // then act.
  StopIfSignalled();
  Console& console = TheConsole();
  console.Append(cp437_text);
  console.Pending.append("\r\n");
  if (console.Held == 0 && (console.LineByLine || console.Pending.size() >= kConsoleBatch)) {
    WriteOut(console.Pending);
  }
}

void ConsoleHold() {
  Console& console = TheConsole();
  if (console.Held++ == 0) console.HeldFrom = console.Pending.size();
}

void ConsoleRelease(bool keep) {
  Console& console = TheConsole();
  if (console.Held == 0) return;
  if (!keep && console.HeldFrom <= console.Pending.size()) console.Pending.resize(console.HeldFrom);
  --console.Held;
  if (console.Held == 0 && (console.LineByLine || console.Pending.size() >= kConsoleBatch)) {
    WriteOut(console.Pending);
  }
  // The changes told are in the table (or were dropped with their lines):
  // a safe point as well.
  if (console.Held == 0) StopIfSignalled();
}

size_t ConsoleHeldBytes() {
  const Console& console = TheConsole();
  if (console.Held == 0 || console.Pending.size() < console.HeldFrom) return 0;
  return console.Pending.size() - console.HeldFrom;
}

void ConsoleReserve(size_t bytes) {
  Console& console = TheConsole();
  console.Pending.reserve(console.Pending.size() + bytes);
}

void ConsoleShowNow(std::string_view cp437_text) {
  ConsoleWrite(cp437_text);
  WriteOut(TheConsole().Pending);
}

void ConsoleFlush() {
  Console& console = TheConsole();
  WriteOut(console.Pending);
  console.Probe();
}

}  // namespace wortsieb
